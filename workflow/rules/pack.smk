# The genome, packed into work/packed (packRef).
rule pack:
    input: config["genome"]
    output: directory("work/packed")
    log:
        messages="work/logs/pack.log",
        peak="work/peaks/pack.txt",
    benchmark: "work/benchmarks/pack.tsv"
    resources: mem_mb=config["memory_mb"]["pack"]
    params:
        link=genome_link(),
        packref=program("packRef"),
    shell:
        "ln -sfnr {input:q} {params.link:q} && mkdir -p {output:q} && "
        "command time -f %M -o {log.peak:q} {params.packref:q} {output:q} {params.link:q} 2> {log.messages:q}"
