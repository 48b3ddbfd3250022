# One batch aligned by korva on the job's threads with the batch's read
# group, YB counted in the whole read file, sorted by coordinate into BAM;
# korva's closing summary kept apart.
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
        offset=lambda wildcards, input: reads_before(input.batches, wildcards.batch),
        numbers=os.path.join(workflow.basedir, "scripts", "whole_file_numbers.awk"),
        korva=program("korva"),
    # -p comes last: the merge drops it from korva's @PG command line, since
    # the number of threads changes no record.
    shell:
        "{params.korva:q} --rg-id {params.group:q} --rg SM:{params.group:q} {params.reads:q} {input.genome:q} - "
        "-p {threads} 2> {log:q} | awk -v offset={params.offset} -f {params.numbers:q} | "
        "samtools sort --no-PG -@ {threads} -o {output.bam:q} - 2>> {log:q} && "
        "grep '^# reads ' {log:q} > {output.counts:q}"
