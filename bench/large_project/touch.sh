#!/usr/bin/env bash
# What a changed file costs: a full reindex of the project (POST /api/reindex)
# against touching PERCENT of its source files and waiting until the watcher
# has written every one of them again, then one file alone; prints both wall
# times, their ratio and the server's CPU seconds per file.
#
#   bench/large_project/touch.sh PROJECT [PERCENT (default 1)]
. "$(dirname "$0")/common.sh"
percent="${2:-1}"

reindex_ms=$(curl -s -X POST "${auth[@]}" "$base/api/reindex" | python3 -c 'import json,sys; print(json.load(sys.stdin)["duration_ms"])')
echo "full reindex: ${reindex_ms} ms (load $(load))"

# Waits until every path in the file $1 shows an index time of at least $2 (UTC text).
wait_written() {
  local list=$1 since=$2 want
  want=$(wc -l < "$list")
  for _ in $(seq 1 6000); do
    got=$(sqlite3 "file:$db?mode=ro" "select count(*) from files where indexed_at >= '$since'")
    [ "$got" -ge "$want" ] && return 0
    sleep 0.05
  done
  echo "the watcher wrote $got of $want files" >&2
  return 1
}

find "$project" -type f \( -name '*.c' -o -name '*.h' -o -name '*.py' -o -name '*.ts' -o -name '*.rs' -o -name '*.go' \) \
  -not -path '*/.git/*' | sort >"$work/sources"
total=$(wc -l < "$work/sources")
step=$(( 100 / percent )); [ "$step" -lt 1 ] && step=1
awk -v s="$step" 'NR % s == 0' "$work/sources" >"$work/touched"
count=$(wc -l < "$work/touched")

sleep 1.1  # index times have whole seconds: start on a fresh one
since=$(date -u '+%Y-%m-%d %H:%M:%S'); cpu0=$(server_cpu); t0=$(now_ms)
xargs touch < "$work/touched"
wait_written "$work/touched" "$since"
t1=$(now_ms); cpu1=$(server_cpu)
touch_ms=$(( t1 - t0 ))
echo "touched $count of $total files: ${touch_ms} ms wall, $(python3 -c "print(f'{($cpu1-$cpu0)/$count*1000:.1f}')") ms CPU per file (load $(load))"
echo "ratio to the full reindex: $(python3 -c "print(f'{100*$touch_ms/$reindex_ms:.1f}%')")"

head -1 "$work/touched" >"$work/one"
sleep 1.1
since=$(date -u '+%Y-%m-%d %H:%M:%S'); cpu0=$(server_cpu); t0=$(now_ms)
xargs touch < "$work/one"
wait_written "$work/one" "$since"
t1=$(now_ms); cpu1=$(server_cpu)
echo "one file: $(( t1 - t0 )) ms wall (with the watcher's 500 ms settling), $(python3 -c "print(f'{($cpu1-$cpu0)*1000:.0f}')") ms server CPU"
