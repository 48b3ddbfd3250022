# Every chromosome's coverage.bedGraph from the reads' alignments: the
# aligned blocks of every read placed on the chromosome by its half hits and
# the chromosome's junctions (halfhits blocks, blocks.tsv in the chromosome's
# folder), then the reads covering each position (halfhits depth), a group
# of chromosomes per job.
rule bedgraph:
    input:
        groups="work/groups.tsv",
        fasta="work/groups/{group}/split.tsv",
        reads="{run}work/reads",
        junctions="{run}work/groups/{group}/junctions.tsv",
    output: "{run}work/groups/{group}/bedgraph.tsv"
    log:
        messages="{run}work/logs/bedgraph/{group}.log",
        peak="{run}work/peaks/bedgraph/{group}.txt",
    benchmark: "{run}work/benchmarks/bedgraph/{group}.tsv"
    resources: mem_mb=config["memory_mb"]["tables"]
    params:
        script=step_script(),
        program=program("halfhits"),
    shell: group_step("bedgraph", "--reads {input.reads:q}")
