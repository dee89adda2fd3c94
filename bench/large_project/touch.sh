#!/usr/bin/env bash
# What a changed file costs: a full reindex of the project (POST /api/reindex)
# against changing PERCENT of its source files and waiting until the watcher
# has written every one of them again, then one file alone; prints the wall
# times, their ratio to the reindex and the server's CPU seconds per file.
# Two kinds of change, each measured on its own:
#   touch  a new modification time, the bytes as they were (`touch`);
#   edit   a real edit: a comment line appended to each file. The files are
#          cut back to their own bytes and modification times at exit.
#
#   bench/large_project/touch.sh PROJECT [PERCENT (default 1)]
#
# QV_BENCH_PROFILE=FILE records `perf record` of the server over each change of
# the PERCENT files into FILE.touch and FILE.edit, with the options in
# QV_BENCH_PERF_OPTS (-g when unset; `--call-graph dwarf` for whole stacks).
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

# Each touched file's size and modification time, to put the edited ones back.
while IFS= read -r f; do printf '%s\t%s\t%s\n' "$(stat -c %s "$f")" "$(stat -c %Y "$f")" "$f"; done \
  <"$work/touched" >"$work/originals"
restore_edited() {
  while IFS=$'\t' read -r size mtime f; do truncate -s "$size" "$f"; touch -d "@$mtime" "$f"; done <"$work/originals"
}
extra_cleanup=restore_edited

touch_files() { xargs touch < "$1"; }
# One process for all the edits, so that they take about as long as the touch.
edit_files() { xargs -d '\n' sh -c 'for f; do printf "/* edited by the benchmark */\\n" >>"$f"; done' sh < "$1"; }

# change KIND LIST: changes the files of LIST (touch_files or edit_files) and
# waits until the watcher has written them; prints the wall and CPU times.
change() {
  local kind=$1 list=$2 label=$3 perf_pid=""
  local n; n=$(wc -l < "$list")
  sleep 1.1  # index times have whole seconds: start on a fresh one
  if [ -n "${QV_BENCH_PROFILE:-}" ] && [ "$n" -gt 1 ]; then
    # shellcheck disable=SC2086
    perf record ${QV_BENCH_PERF_OPTS:--g} -q -o "$QV_BENCH_PROFILE.$kind" -p "$server_pid" 2>/dev/null & perf_pid=$!
    sleep 0.5
  fi
  since=$(date -u '+%Y-%m-%d %H:%M:%S'); cpu0=$(server_cpu); t0=$(now_ms)
  "${kind}_files" "$list"
  wait_written "$list" "$since"
  t1=$(now_ms); cpu1=$(server_cpu)
  [ -n "$perf_pid" ] && { kill -INT "$perf_pid"; wait "$perf_pid" || true; }
  change_ms=$(( t1 - t0 ))
  echo "$label ($kind): ${change_ms} ms wall, $(python3 -c "print(f'{($cpu1-$cpu0)/$n*1000:.1f}')") ms server CPU per file (load $(load))"
}

for kind in touch edit; do
  change "$kind" "$work/touched" "$count of $total files"
  echo "  ratio to the full reindex: $(python3 -c "print(f'{100*$change_ms/$reindex_ms:.1f}%')")"
done

head -1 "$work/touched" >"$work/one"
for kind in touch edit; do
  change "$kind" "$work/one" "one file, with the watcher's 500 ms settling"
done
