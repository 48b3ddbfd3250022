# The finder's read files and korva's batches of halves (halfhits cut).
checkpoint cut:
    input: run_reads
    output: directory("{run}work/reads")
    log:
        messages="{run}work/logs/cut.log",
        peak="{run}work/peaks/cut.txt",
    benchmark: "{run}work/benchmarks/cut.tsv"
    resources: mem_mb=config["memory_mb"]["cut"]
    params:
        batch_size=config["batch_size"],
        min_batches=config["min_batches"],
        halfhits=program("halfhits"),
    shell:
        "command time -f %M -o {log.peak:q} {params.halfhits:q} cut {output:q} {params.batch_size} "
        "{params.min_batches} {input:q} 2> {log.messages:q}"
