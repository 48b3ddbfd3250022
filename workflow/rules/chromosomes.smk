# The packed genome's chromosomes with their lengths, and their groups for
# the finder's jobs.
rule chromosomes:
    input: "work/packed"
    output: "work/chromosomes.tsv"
    log:
        messages="work/logs/chromosomes.log",
        peak="work/peaks/chromosomes.txt",
    benchmark: "work/benchmarks/chromosomes.tsv"
    params: halfhits=program("halfhits")
    shell: "command time -f %M -o {log.peak:q} {params.halfhits:q} chromosomes {input:q} {output:q} 2> {log.messages:q}"


rule sizes:
    input: "work/packed"
    output: "work/sizes.tsv"
    log:
        messages="work/logs/sizes.log",
        peak="work/peaks/sizes.txt",
    benchmark: "work/benchmarks/sizes.tsv"
    params: packref=program("packRef")
    shell: "command time -f %M -o {log.peak:q} {params.packref:q} --sizes {input:q} > {output:q} 2> {log.messages:q}"


checkpoint groups:
    input:
        chromosomes="work/chromosomes.tsv",
        sizes="work/sizes.tsv",
    output: "work/groups.tsv"
    log: "work/logs/groups.log"
    benchmark: "work/benchmarks/groups.tsv"
    params: bases=config["finder_group_bases"]
    script: "../scripts/groups.py"
