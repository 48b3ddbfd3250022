# One batch aligned by korva on the job's threads (batch_threads) with the
# batch's read group, its SAM put in the merge's terms (scripts/batch_sam.awk:
# @PG named after the batch, YB counted in the whole read file) and sorted by
# coordinate into BAM; korva's closing summary kept apart. With 200 MB a
# thread the sort spills sorted blocks while korva runs, so that little of
# it is left when korva ends; the sorted batch is read once more, by the
# merge, so it is compressed at samtools' fastest level.
rule align:
    input:
        batches="work/batches",
        genome="work/packed",
    output:
        bam="work/aligned/{batch}.bam",
        counts="work/counts/{batch}.txt",
    log: "work/logs/align/{batch}.log"
    benchmark: "work/benchmarks/align/{batch}.tsv"
    threads: batch_threads
    resources: mem_mb=config["memory_mb"]["align"]
    params:
        reads=lambda wildcards, input: os.path.join(input.batches, f"{wildcards.batch}.reads"),
        group=lambda wildcards, input: read_group(input.batches, wildcards.batch),
        offset=lambda wildcards, input: reads_before(input.batches, wildcards.batch),
        sam=os.path.join(workflow.basedir, "scripts", "batch_sam.awk"),
        korva=program("korva"),
    # -p comes last: batch_sam.awk drops it from korva's @PG command line.
    shell:
        "{params.korva:q} --rg-id {params.group:q} --rg SM:{params.group:q} {params.reads:q} {input.genome:q} - "
        "-p {threads} 2> {log:q} | awk -v batch={wildcards.batch} -v offset={params.offset} -f {params.sam:q} | "
        "samtools sort --no-PG -@ {threads} -m 200M -l 1 -o {output.bam:q} - 2>> {log:q} && "
        "grep '^# reads ' {log:q} > {output.counts:q}"
