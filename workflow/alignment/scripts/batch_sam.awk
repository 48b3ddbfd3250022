# korva's SAM of one batch as the merge takes it (awk -v batch=B -v offset=N):
# its @PG line named korva.B and without the -p that ends korva's command
# line (the number of threads changes no record), so that the batches'
# headers are the merged file's header lines; and YB, the number of the
# earlier read of the same query, counted in the whole read file: the
# batch's first read is read N + 1 of its file. Every other line as it was.
BEGIN { FS = OFS = "\t" }
/^@PG\tID:korva\t/ {
  sub(/^@PG\tID:korva\t/, "@PG\tID:korva." batch "\t")
  sub(/ -p [0-9]+$/, "")
}
offset && /\tYB:i:/ && !/^@/ {
  for (i = 12; i <= NF; i++)
    if ($i ~ /^YB:i:/)
      $i = "YB:i:" (substr($i, 6) + offset)
}
{ print }
