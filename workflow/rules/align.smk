# Every half of a batch aligned with korva --multi, on the job's threads
# (align_threads in common.smk).
rule align:
    input:
        halves="{run}work/reads/halves.{batch}.txt",
        genome="work/packed",
        # The chromosomes' names are checked first: nothing is aligned on a
        # genome that the run refuses.
        groups="work/groups.tsv",
    output: "{run}work/hits/halves.{batch}.txt"
    log:
        messages="{run}work/logs/align/{batch}.log",
        peak="{run}work/peaks/align/{batch}.txt",
    benchmark: "{run}work/benchmarks/align/{batch}.tsv"
    threads: align_threads
    resources: mem_mb=config["memory_mb"]["align"]
    params:
        multi=multi_option(),
        korva=program("korva"),
    shell:
        "command time -f %M -o {log.peak:q} {params.korva:q} {input.halves:q} {input.genome:q} {output:q} "
        "{params.multi} -p {threads} 2> {log.messages:q}"
