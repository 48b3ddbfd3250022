# Every chromosome as a one-record FASTA file in its folder (packRef --fasta),
# a group of chromosomes per job.
rule split:
    input: groups="work/groups.tsv"
    output: "work/groups/{group}/split.tsv"
    log:
        messages="work/logs/split/{group}.log",
        peak="work/peaks/split/{group}.txt",
    benchmark: "work/benchmarks/split/{group}.tsv"
    resources: mem_mb=config["memory_mb"]["split"]
    params:
        script=step_script(),
        program=program("packRef"),
    shell: group_step("split", shared=True)
