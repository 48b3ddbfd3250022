# Every chromosome as a one-record FASTA file in its folder (packRef --fasta),
# a group of chromosomes per job.
rule split:
    input: "work/groups.tsv"
    output: "work/groups/{group}/split.tsv"
    log:
        messages="work/logs/split/{group}.log",
        peak="work/peaks/split/{group}.txt",
    benchmark: "work/benchmarks/split/{group}.tsv"
    resources: mem_mb=config["memory_mb"]["split"]
    params:
        chromosomes=group_chromosomes,
        packref=program("packRef"),
    script: "../scripts/each_chromosome.py"
