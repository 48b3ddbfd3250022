# The junction finder on every chromosome of a group (halfhits find: the
# finder's phases over the 50-base windows of the reads, a read counted once
# per junction), in the chromosome's folder, its messages in the folder's
# stitchr.log.
rule find:
    input:
        groups="work/groups.tsv",
        fasta="work/groups/{group}/split.tsv",
        halfhits="{run}chromosomes/halfhits.tsv",
    output: "{run}work/groups/{group}/find.tsv"
    log:
        messages="{run}work/logs/find/{group}.log",
        peak="{run}work/peaks/find/{group}.txt",
    benchmark: "{run}work/benchmarks/find/{group}.tsv"
    resources: mem_mb=config["memory_mb"]["find"]
    params:
        script=step_script(),
        program=program("halfhits"),
        mates=lambda wildcards: len(run_reads(wildcards)),
        seed_mismatches=config["seed_mismatches"],
    shell: group_step("find", "--mates {params.mates} --seed-mismatches {params.seed_mismatches}")
