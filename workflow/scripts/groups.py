"""The finder's groups: consecutive chromosomes, in genome order, share a
group up to the configured number of bases; a longer chromosome has a group
of its own. Run by the workflow's groups rule (halfhits chromosomes has
already refused names that the run cannot give a folder of their own)."""
from programs import fail, write_table

def chromosomes(path):
    with open(path) as lines:
        return [line.rstrip("\n").split("\t") for line in lines]


def grouped(sizes, bases):
    """Group numbers from 1, one per chromosome: a chromosome joins the open
    group while the group's bases stay within bases."""
    numbers, group, filled = [], 0, 0
    for size in sizes:
        if group == 0 or filled + size > bases:
            group, filled = group + 1, 0
        numbers.append(group)
        filled += size
    return numbers


def main(inputs, output, bases, log):
    records = chromosomes(inputs.chromosomes)
    sizes = {name: int(size) for name, size in chromosomes(inputs.sizes)}
    for name, _ in records:
        if name not in sizes:
            fail(f'packRef --sizes lists no record "{name}" of {inputs.chromosomes}', log)
    numbers = grouped([sizes[name] for name, _ in records], bases)
    write_table(output, [(number, name, packed) for number, (name, packed) in zip(numbers, records)])


main(snakemake.input, snakemake.output[0], snakemake.params.bases, snakemake.log[0])  # noqa: F821 (set by Snakemake)
