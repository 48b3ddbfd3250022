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
        script=step_script(),
        program=program("StitchrCC"),
        mates=len(config["reads"]),
        seed_mismatches=config["seed_mismatches"],
    shell: group_step("find", "--mates {params.mates} --seed-mismatches {params.seed_mismatches}")
