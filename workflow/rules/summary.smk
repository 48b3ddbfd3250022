# summary.txt: reads, halves aligned, half hits and junctions per
# chromosome, time and peak memory per step.
rule summary:
    input:
        cut="work/reads",
        halfhits="chromosomes/halfhits.tsv",
        chromosomes="work/chromosomes.tsv",
        junctions="junctions.tsv",
        others=["junctions.bed", "coverage.bedGraph", "coverage.wig", "junction_ref.txt"],
        finder=per_group("work/groups/{group}/find.tsv"),
    output: "summary.txt"
    log: "work/logs/summary.log"
    params:
        seed_mismatches=config["seed_mismatches"],
        benchmarks="work/benchmarks",
        peaks="work/peaks",
    script: "../scripts/summary.py"
