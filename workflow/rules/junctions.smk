# Every chromosome's junctions.tsv and junctions.bed from the finder's BED
# file (halfhits junctions), a group of chromosomes per job.
rule junctions:
    input:
        groups="work/groups.tsv",
        fasta="work/groups/{group}/split.tsv",
        finder="{run}work/groups/{group}/find.tsv",
    output: "{run}work/groups/{group}/junctions.tsv"
    log:
        messages="{run}work/logs/junctions/{group}.log",
        peak="{run}work/peaks/junctions/{group}.txt",
    benchmark: "{run}work/benchmarks/junctions/{group}.tsv"
    resources: mem_mb=config["memory_mb"]["tables"]
    params:
        script=step_script(),
        program=program("halfhits"),
    shell: group_step("junctions")
