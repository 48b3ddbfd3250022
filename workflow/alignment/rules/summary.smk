# summary.txt: the reads per code of korva's closing summaries summed over
# the batches, in all and per read group.
rule summary:
    input:
        counts=per_batch("work/counts/{batch}.txt"),
        batches="work/batches",
    output: "summary.txt"
    log: "work/logs/summary.log"
    script: "../scripts/summary.py"
