#!/bin/sh
# A sample plugin for scripts/run-local: prints ten numeric values as the JSON array
# a plugin of report type 0 writes on its standard output. The agent stamps them
# with the plugin's metric name, its own address and the time of the run.
set -eu
read -r load1 _ </proc/loadavg
printf '['
i=0
while [ "$i" -lt 10 ]; do
  [ "$i" -gt 0 ] && printf ','
  printf '{"Tags":"slot=%d","Value":%s}' "$i" "$(awk -v l="$load1" -v i="$i" 'BEGIN{print l + i}')"
  i=$((i + 1))
done
printf ']\n'
