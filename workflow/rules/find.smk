# The junction finder on every chromosome of a group (StitchrCC), in the
# chromosome's folder, its messages in the folder's stitchr.log.
rule find:
    input:
        groups="work/groups.tsv",
        fasta="work/groups/{group}/split.tsv",
        halfhits="chromosomes/halfhits.tsv",
    output: "work/groups/{group}/find.tsv"
    log:
        messages="work/logs/find/{group}.log",
        peak="work/peaks/find/{group}.txt",
    benchmark: "work/benchmarks/find/{group}.tsv"
    resources: mem_mb=config["memory_mb"]["find"]
    params:
        chromosomes=group_chromosomes,
        stitchr=program("StitchrCC"),
    script: "../scripts/each_chromosome.py"
