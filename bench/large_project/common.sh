# Sourced by the large-project benchmarks: starts our server on PROJECT with a
# fresh HOME in a temporary folder, opens the project and waits until its
# index is built. Sets work, token, server_bin, server_pid, port, base, auth,
# project, db (the index database) and stops everything at exit. With
# QV_KEEP_ERR=FILE the server's standard error is copied there at exit.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
project="$(cd "${1:?usage: $0 PROJECT-FOLDER [...]}" && pwd)"
server_bin="${QV_SERVER:-$repo/build/bin/quorvane_server}"
[ -x "$server_bin" ] || { echo "no server at $server_bin (build quorvane_server)" >&2; exit 1; }
work="$(mktemp -d /tmp/qv-bench-large.XXXXXX)"
token="bench-large-$(head -c 16 /dev/urandom | od -An -tx1 | tr -d ' \n')"
server_pid=""
cleanup_large() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true
  [ -n "${extra_cleanup:-}" ] && eval "$extra_cleanup"
  [ -n "${QV_KEEP_ERR:-}" ] && cp "$work/server.err" "$QV_KEEP_ERR" 2>/dev/null; rm -rf "$work"
}
trap cleanup_large EXIT
. "$here/../server.sh"

now_ms() { date +%s%3N; }
load() { cut -d' ' -f1 /proc/loadavg; }
# The CPU seconds the server process has used (user + system).
server_cpu() { awk -v hz="$(getconf CLK_TCK)" '{print ($14 + $15) / hz}' "/proc/$server_pid/stat"; }
# The server's watcher thread, which writes the index: the first started of
# the threads named file-watcher (by start time: thread ids wrap around). A
# thread takes the name of the thread that starts it, so each run's inotify
# reader is named so too, and so is a pool worker whose start the watcher's
# parse asked for until it joins that parse (it is then parallel-<n>); all of
# them start after it.
watcher_tid() {
  local task first="" first_start=""
  for task in /proc/"$server_pid"/task/*; do
    [ "$(cat "$task/comm" 2>/dev/null)" = file-watcher ] || continue
    local start; start=$(awk '{print $22}' "$task/stat" 2>/dev/null) || continue
    if [ -z "$first" ] || [ "$start" -lt "$first_start" ]; then first=${task##*/}; first_start=$start; fi
  done
  echo "$first"
}
# The same CPU seconds of the watcher thread alone: the writer's own work,
# without what the pool parses and reads ahead meanwhile.
watcher_cpu() {
  local tid; tid=$(watcher_tid)
  if [ -z "$tid" ]; then echo 0; return; fi
  awk -v hz="$(getconf CLK_TCK)" '{print ($14 + $15) / hz}' "/proc/$server_pid/task/$tid/stat" 2>/dev/null || echo 0
}
# Prints the p-th percentile (0..1) of the numbers on standard input.
percentile() { sort -n | awk -v p="$1" '{a[NR]=$1} END {i=int(p*(NR-1)+0.5)+1; print a[i]}'; }

echo "project: $project ($(find "$project" -type f -not -path '*/.git/*' | wc -l) files), load $(load)"
start_server "$project"
db=$(ls -d "$work"/home/.quorvane/WORKSPACE/*/index/quorvane.db)
# The open route indexes in the background: wait for the build to finish.
for _ in $(seq 1 3600); do
  if curl -s "${auth[@]}" "$base/api/projects" | python3 -c 'import json,sys; sys.exit(0 if any(p.get("active") and p.get("indexed") for p in json.load(sys.stdin)) else 1)' 2>/dev/null; then break; fi
  sleep 0.5
done
echo "indexed: $(curl -s "${auth[@]}" "$base/api/stats")"
