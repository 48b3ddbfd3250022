# summary.txt of a run: reads, halves aligned, half hits and junctions per
# chromosome, time and peak memory per step (the genome's steps, shared by
# the samples, included).
rule summary:
    input:
        cut="{run}work/reads",
        halfhits="{run}chromosomes/halfhits.tsv",
        chromosomes="work/chromosomes.tsv",
        junctions="work/results/{run}junctions.tsv",
        others=expand("work/results/{{run}}{name}", name=["junctions.bed", "coverage.bedGraph", "coverage.wig",
                                                       "junction_ref.txt"]),
        finder=per_group("{run}work/groups/{group}/find.tsv"),
    output: "work/results/{run}summary.txt"
    log: "{run}work/logs/summary.log"
    params:
        script=script_program("summary.py"),
        seed_mismatches=config["seed_mismatches"],
        benchmarks=lambda wildcards: sorted({"work/benchmarks", f"{wildcards.run}work/benchmarks"}),
        peaks=lambda wildcards: sorted({"work/peaks", f"{wildcards.run}work/peaks"}),
    shell:
        "{params.script:q} --cut {input.cut:q} --halfhits {input.halfhits:q} --chromosomes {input.chromosomes:q} "
        "--junctions {input.junctions:q} --finder {input.finder:q} --seed-mismatches {params.seed_mismatches} "
        "--benchmarks {params.benchmarks:q} --peaks {params.peaks:q} --output {output:q} 2> {log:q}"
