# The outputs of every chromosome of a run joined in genome order: the
# finder's coverage lines and listing, the junction tables, and
# junctions.bed under one track line (trackstrip). They are written below
# work/results/ and published when the whole run has succeeded.
rule join:
    input: step_tables
    output: "work/results/{run}{name}"
    wildcard_constraints: name="junctions[.]tsv|coverage[.]bedGraph|coverage[.]wig|junction_ref[.]txt"
    log: "{run}work/logs/join/{name}.log"
    benchmark: "{run}work/benchmarks/join/{name}.tsv"
    params:
        script=script_program("join.py"),
        part=lambda wildcards: f"{wildcards.run}{JOINED[wildcards.name][1]}",
    shell: "{params.script:q} --part {params.part:q} --output {output:q} {input:q} 2> {log:q}"


rule junction_bed:
    input: lambda wildcards: step_tables(wildcards, "junctions.bed")
    output: "work/results/{run}junctions.bed"
    log:
        messages="{run}work/logs/junction_bed.log",
        peak="{run}work/peaks/junction_bed.txt",
    benchmark: "{run}work/benchmarks/junction_bed.tsv"
    params:
        script=script_program("join.py"),
        part=lambda wildcards: f"{wildcards.run}{JOINED['junctions.bed'][1]}",
        joined=lambda wildcards: f"{wildcards.run}work/junctions.joined.bed",
        trackstrip=program("trackstrip"),
    shell:
        "{params.script:q} --part {params.part:q} --output {output:q} --trackstrip {params.trackstrip:q} "
        "--joined {params.joined:q} --log {log.messages:q} --peak {log.peak:q} {input:q}"
