# The outputs of every chromosome joined in genome order: the finder's
# coverage lines and listing, the junction tables, and junctions.bed under
# one track line (trackstrip).
rule join:
    input: step_tables
    output: "{name}"
    wildcard_constraints: name="junctions[.]tsv|coverage[.]bedGraph|coverage[.]wig|junction_ref[.]txt"
    log: "work/logs/join/{name}.log"
    benchmark: "work/benchmarks/join/{name}.tsv"
    params: part=lambda wildcards: JOINED[wildcards.name][1]
    script: "../scripts/join.py"


rule junction_bed:
    input: lambda wildcards: step_tables(wildcards, "junctions.bed")
    output: "junctions.bed"
    log:
        messages="work/logs/junction_bed.log",
        peak="work/peaks/junction_bed.txt",
    benchmark: "work/benchmarks/junction_bed.tsv"
    params:
        part=lambda wildcards: JOINED["junctions.bed"][1],
        joined="work/junctions.joined.bed",
        trackstrip=program("trackstrip"),
    script: "../scripts/join.py"
