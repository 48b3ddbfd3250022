# One batch aligned by korva on the job's threads into BAM with the batch's
# read group, then sorted by coordinate; korva's closing summary kept apart.
rule align:
    input:
        batches="work/batches",
        genome="work/packed",
    output:
        bam="work/aligned/{batch}.bam",
        counts="work/counts/{batch}.txt",
    log: "work/logs/align/{batch}.log"
    benchmark: "work/benchmarks/align/{batch}.tsv"
    threads: config["threads"]
    resources: mem_mb=config["memory_mb"]["align"]
    params:
        reads=lambda wildcards, input: os.path.join(input.batches, f"{wildcards.batch}.reads"),
        group=lambda wildcards, input: read_group(input.batches, wildcards.batch),
        unsorted=lambda wildcards, output: output.bam + ".unsorted.bam",
        korva=program("korva"),
    # -p comes last: the merge drops it from korva's @PG command line, since
    # the number of threads changes no record.
    shell:
        "{params.korva:q} --rg-id {params.group:q} --rg SM:{params.group:q} {params.reads:q} {input.genome:q} "
        "{params.unsorted:q} -p {threads} 2> {log:q} && "
        "grep '^# reads ' {log:q} > {output.counts:q} && "
        "samtools sort --no-PG -@ {threads} -o {output.bam:q} {params.unsorted:q} 2>> {log:q} && "
        "rm {params.unsorted:q}"
