# The junction finder on every chromosome of a group (halfhits find: the
# finder's phases over the 50-base windows of the reads, a read counted once
# per junction), in the chromosome's folder, its messages in the folder's
# stitchr.log.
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
        program=program("halfhits"),
        mates=len(config["reads"]),
        seed_mismatches=config["seed_mismatches"],
    shell: group_step("find", "--mates {params.mates} --seed-mismatches {params.seed_mismatches}")
