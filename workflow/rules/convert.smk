# korva's hits as the finder's half-hit files in every chromosome's folder
# (halfhits convert).
rule convert:
    input:
        hits=korva_outputs,
        reads="{run}work/reads",
        genome="work/packed",
        chromosomes="work/chromosomes.tsv",
        groups="work/groups.tsv",
    output: "{run}chromosomes/halfhits.tsv"
    log:
        messages="{run}work/logs/convert.log",
        peak="{run}work/peaks/convert.txt",
    benchmark: "{run}work/benchmarks/convert.tsv"
    resources: mem_mb=config["memory_mb"]["convert"]
    params:
        folders=lambda wildcards, output: os.path.dirname(output[0]),
        halfhits=program("halfhits"),
    shell:
        "command time -f %M -o {log.peak:q} {params.halfhits:q} convert {input.reads:q} {input.genome:q} "
        "{params.folders:q} {input.hits:q} 2> {log.messages:q}"
