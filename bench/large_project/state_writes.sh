#!/usr/bin/env bash
# The user's state written while the first index build runs: opens PROJECT
# on a fresh server (with HOME in a temporary folder) and, from the moment
# the open answers until the build has ended, writes a tab
# (POST /api/channels) and a UI-state key (PUT /api/ui-state/{key}) every
# 0.3 s, as the page does when it starts on a project just opened. Prints
# each write's status and time, then p50 and the slowest of each kind.
#
#   bench/large_project/state_writes.sh PROJECT
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
project="$(cd "${1:?usage: $0 PROJECT-FOLDER}" && pwd)"
server_bin="${QV_SERVER:-$repo/build/bin/quorvane_server}"
work="$(mktemp -d /tmp/qv-bench-writes.XXXXXX)"
token="bench-writes-$(head -c 16 /dev/urandom | od -An -tx1 | tr -d ' \n')"
server_pid=""
trap '[ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null; rm -rf "$work"' EXIT
. "$here/../server.sh"

start_server "$project"
indexed() {
  curl -s "${auth[@]}" "$base/api/projects" |
    python3 -c 'import json,sys; sys.exit(0 if any(p.get("active") and p.get("indexed") for p in json.load(sys.stdin)) else 1)'
}
i=0
while ! indexed; do
  i=$((i + 1))
  curl -s "${auth[@]}" -H 'content-type: application/json' -o /dev/null -w "tab %{http_code} %{time_total}\n" \
    -d "{\"id\":\"bench-$i\",\"label\":\"Bench $i\",\"icon\":\"file\",\"target_type\":\"file\",\"target_path\":\"bench-$i\",\"view_mode\":\"visual\"}" \
    "$base/api/channels" | tee -a "$work/times"
  curl -s "${auth[@]}" -X PUT -H 'content-type: application/json' -o /dev/null -w "ui-state %{http_code} %{time_total}\n" \
    -d "{\"value\":$i}" "$base/api/ui-state/bench-key" | tee -a "$work/times"
  sleep 0.3
done
for kind in tab ui-state; do
  awk -v k="$kind" '$1 == k {print $3}' "$work/times" | sort -n |
    awk -v k="$kind" '{a[NR]=$1} END {if (NR) printf "%s: %d writes, p50 %.3fs, slowest %.3fs\n", k, NR, a[int((NR+1)/2)], a[NR]}'
done
echo "refused: $(awk '$2 != 200' "$work/times" | wc -l)"
