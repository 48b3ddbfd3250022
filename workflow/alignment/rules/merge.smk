# Every batch's sorted BAM merged in batch order into alignments.bam under
# one header, and its index written beside it in the same pass.
rule merge:
    input: per_batch("work/aligned/{batch}.bam")
    output:
        bam="alignments.bam",
        index="alignments.bam.bai",
    log: "work/logs/merge.log"
    benchmark: "work/benchmarks/merge.tsv"
    threads: config["threads"]
    resources: mem_mb=config["memory_mb"]["merge"]
    params:
        header="work/merge/header.sam",
        inputs="work/merge/inputs.txt",
    script: "../scripts/merge.py"
