# Every chromosome's junctions.tsv and junctions.bed from the finder's BED
# file (halfhits junctions), a group of chromosomes per job.
rule junctions:
    input:
        groups="work/groups.tsv",
        fasta="work/groups/{group}/split.tsv",
        finder="work/groups/{group}/find.tsv",
    output: "work/groups/{group}/junctions.tsv"
    log:
        messages="work/logs/junctions/{group}.log",
        peak="work/peaks/junctions/{group}.txt",
    benchmark: "work/benchmarks/junctions/{group}.tsv"
    resources: mem_mb=config["memory_mb"]["tables"]
    params:
        script=step_script(),
        program=program("halfhits"),
    shell: group_step("junctions")
