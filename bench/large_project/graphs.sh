#!/usr/bin/env bash
# What the page pulls at start: GET /api/graph/overview (whole, and held to
# the 1,500 nodes the root tab draws) and the root GET /api/graph/directory,
# plain and gzip-coded: the first call of each (the plain one computes the
# answer, the gzip one codes it), the first after a write of the user's
# state (a tab's or a UI key's, as the page makes them all the time: the
# index did not change, so the kept answer serves) and kept; bytes on the
# wire and server time of each.
#
#   bench/large_project/graphs.sh PROJECT [ROUNDS (default 5)]
. "$(dirname "$0")/common.sh"
rounds="${2:-5}"
for path in "/api/graph/overview" "/api/graph/overview?limit=1500" "/api/graph/directory?path="; do
  for coding in identity gzip; do
    first=$(curl -s -o /dev/null -w '%{size_download} %{time_total}' -H "Accept-Encoding: $coding" "${auth[@]}" "$base$path")
    curl -s -X PUT "${auth[@]}" -H 'content-type: application/json' -d "\"$RANDOM\"" "$base/api/ui-state/bench" >/dev/null
    state=$(curl -s -o /dev/null -w '%{time_total}' -H "Accept-Encoding: $coding" "${auth[@]}" "$base$path")
    kept=$(for _ in $(seq 1 "$rounds"); do curl -s -o /dev/null -w '%{time_total}\n' -H "Accept-Encoding: $coding" "${auth[@]}" "$base$path"; done | percentile 0.5)
    read -r bytes secs <<<"$first"
    python3 -c "print(f'$path {\"$coding\":8} {int($bytes)/1e6:7.2f} MB  first {1000*$secs:7.1f} ms  after a UI write {1000*$state:7.1f} ms  kept p50 {1000*$kept:6.1f} ms')"
  done
done
echo "(load $(load))"
