# The outputs of every chromosome joined in genome order: the finder's
# coverage lines and listing, the junction tables, and junctions.bed under
# one track line (trackstrip).
JOINED = {  # output: the step that writes each chromosome's part, and the part
    "junctions.tsv": ("junctions", "chromosomes/{chrom}/junctions.tsv"),
    "coverage.bedGraph": ("bedgraph", "chromosomes/{chrom}/coverage.bedGraph"),
    "coverage.wig": ("find", "chromosomes/{chrom}/temp/{chrom}coverage.wig"),
    "junction_ref.txt": ("find", "chromosomes/{chrom}/temp/{chrom}junction_ref.txt"),
    "junctions.bed": ("junctions", "chromosomes/{chrom}/junctions.bed"),
}


def step_tables(wildcards, name=None):
    """The step tables of every group that list the parts of an output."""
    return per_group("work/groups/{group}/" + JOINED[name or wildcards.name][0] + ".tsv")(wildcards)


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
