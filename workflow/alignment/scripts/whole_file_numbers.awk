# korva's SAM of one batch with YB, the number of the earlier read of the
# same query, counted in the whole read file: the batch's first read is
# read offset + 1 of its file (awk -v offset=N). Every other line as it was.
BEGIN { FS = OFS = "\t" }
/\tYB:i:/ && !/^@/ {
  for (i = 12; i <= NF; i++)
    if ($i ~ /^YB:i:/)
      $i = "YB:i:" (substr($i, 6) + offset)
}
{ print }
