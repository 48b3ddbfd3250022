# Every chromosome's coverage.bedGraph from the finder's coverage lines
# (halfhits bedgraph), a group of chromosomes per job.
rule bedgraph:
    input:
        groups="work/groups.tsv",
        finder="work/groups/{group}/find.tsv",
    output: "work/groups/{group}/bedgraph.tsv"
    log:
        messages="work/logs/bedgraph/{group}.log",
        peak="work/peaks/bedgraph/{group}.txt",
    benchmark: "work/benchmarks/bedgraph/{group}.tsv"
    resources: mem_mb=config["memory_mb"]["tables"]
    params:
        script=step_script(),
        program=program("halfhits"),
    shell: group_step("bedgraph")
