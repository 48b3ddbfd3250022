# Several samples: every junction of any sample with its reads in each
# (junctions.tsv, a column per sample in the samples' order) and the same
# junctions as BED12 (junctions.bed), from the samples' junction tables and
# the introns of their reads' aligned blocks.
if SAMPLE_RUNS:

    rule samples_table:
        input:
            chromosomes="work/chromosomes.tsv",
            junctions=[f"work/results/{run}junctions.tsv" for run in run_names()],
            introns=lambda wildcards: [table for run in run_names()
                                      for table in per_group(f"{run}work/groups/{{group}}/bedgraph.tsv")(wildcards)],
        output:
            table="work/results/junctions.tsv",
            bed="work/results/junctions.bed",
        log: "work/logs/samples_table.log"
        benchmark: "work/benchmarks/samples_table.tsv"
        params: names=[sample["name"] for sample in config["samples"]]
        script: "../scripts/samples_table.py"
