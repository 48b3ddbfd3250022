# The reads in batches of at most batch_size reads, every read kept, in read
# order; a batch holds reads of one read file, whose read group it gets.
checkpoint split:
    input: config["reads"]
    output: directory("work/batches")
    log: "work/logs/split.log"
    benchmark: "work/benchmarks/split.tsv"
    threads: config["threads"]
    resources: mem_mb=config["memory_mb"]["split"]
    params: batch_size=config["batch_size"]
    script: "../scripts/split_reads.py"
