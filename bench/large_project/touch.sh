#!/usr/bin/env bash
# What a changed file costs: a full reindex of the project (POST /api/reindex)
# against changing PERCENT of its source files and waiting until the watcher
# has written every one of them again, then one file alone; prints the wall
# times, their ratio to the reindex (as measured, and less the watcher's 500
# ms settling, which stays), the server's CPU seconds per file and the
# processor time of its watcher thread, which writes (the figure that moves
# least with the machine's load).
# Kinds of change, each measured on its own, in this order:
#   touch   a new modification time, the bytes as they were (`touch`);
#   edit    a real edit: a comment line appended to each file;
#   add     a new function appended to each file (its own name in each);
#   call    a new function that calls a function many files define (up_udelay);
#   rename  the function added by `call` given another name;
#   remove  the function taken out again (the file as it was);
#   delete  the files deleted (put back afterwards, outside the measurement
#           unless `back` follows);
#   back    the deleted files put back (after `delete`);
#   switch  a branch switch: SWITCH_FILES (default 1649) other source files
#           each given a new function and a changed comment at once;
#   appear  a branch switch that brings files: a copy of each file under a
#           new name beside it (taken away again afterwards).
# Every changed file is put back to its own bytes and modification time at
# exit.
#
#   bench/large_project/touch.sh PROJECT [PERCENT (default 1)] [KINDS (default "touch edit add remove switch")]
#   (every kind, in an order that works: "touch edit add remove call rename remove delete back switch appear")
#
# QV_BENCH_PROFILE=FILE records `perf record` of the server over each change of
# the PERCENT files into FILE.<kind>, with the options in QV_BENCH_PERF_OPTS
# (-g when unset; `--call-graph dwarf` for whole stacks), and prints the
# watcher thread's id: `perf script --tid` takes its samples alone (the pool's
# workers that run its parse are named parallel-<n>: `perf report --sort comm`
# shows theirs apart).
. "$(dirname "$0")/common.sh"
percent="${2:-1}"
kinds="${3:-touch edit add remove switch}"
switch_files="${SWITCH_FILES:-1649}"

reindex_ms=$(curl -s -X POST "${auth[@]}" "$base/api/reindex" | python3 -c 'import json,sys; print(json.load(sys.stdin)["duration_ms"])')
echo "full reindex: ${reindex_ms} ms (load $(load))"

# Waits (one process, a read every 20 ms) until every path in the file $2
# shows an index time of at least $3 (UTC text) -- mode "written" -- or until
# none of them has a row -- mode "deleted".
wait_rows() {
  python3 - "$db" "$@" <<'EOF'
import sqlite3, sys, time
db, mode, listed = sys.argv[1:4]
since = sys.argv[4] if len(sys.argv) > 4 else ""
paths = [p for p in open(listed).read().split("\n") if p]
conn = sqlite3.connect(f"file:{db}?mode=ro", uri=True, timeout=10, isolation_level=None)  # each read its own
conn.execute("CREATE TEMP TABLE wanted (path TEXT PRIMARY KEY)")
conn.executemany("INSERT INTO wanted VALUES (?)", [(p,) for p in paths])
if mode == "written":
    query, done = "SELECT COUNT(*) FROM files WHERE indexed_at >= ? AND path IN (SELECT path FROM wanted)", len(paths)
    args = (since,)
else:
    query, done = "SELECT COUNT(*) FROM files WHERE path IN (SELECT path FROM wanted)", 0
    args = ()
deadline = time.monotonic() + 600
while True:
    got = conn.execute(query, args).fetchall()[0][0]  # whole, so the read ends
    if got == done:
        sys.exit(0)
    if time.monotonic() > deadline:
        print(f"the watcher left {got} of {len(paths)} files ({mode})", file=sys.stderr)
        sys.exit(1)
    time.sleep(0.02)
EOF
}
wait_written() { wait_rows written "$1" "$2"; }
wait_deleted() { wait_rows deleted "$1"; }

find "$project" -type f \( -name '*.c' -o -name '*.h' -o -name '*.py' -o -name '*.ts' -o -name '*.rs' -o -name '*.go' \) \
  -not -path '*/.git/*' | sort >"$work/sources"
total=$(wc -l < "$work/sources")
step=$(( 100 / percent )); [ "$step" -lt 1 ] && step=1
awk -v s="$step" 'NR % s == 0' "$work/sources" >"$work/touched"
count=$(wc -l < "$work/touched")
# The branch switch takes other files: those the percent left out, spread over the tree.
awk -v s="$step" 'NR % s != 0' "$work/sources" | awk -v n="$switch_files" -v t="$total" \
  'BEGIN { k = int(t / n); if (k < 1) k = 1 } NR % k == 0 && c < n { print; c++ }' >"$work/switched"

# Each changed file's size and modification time, to put it back.
cat "$work/touched" "$work/switched" | while IFS= read -r f; do
  printf '%s\t%s\t%s\n' "$(stat -c %s "$f")" "$(stat -c %Y "$f")" "$f"
done >"$work/originals"
restore_files() {
  while IFS=$'\t' read -r size mtime f; do truncate -s "$size" "$f"; touch -d "@$mtime" "$f"; done <"$work/originals"
}
extra_cleanup=restore_files

touch_files() { xargs -d '\n' touch < "$1"; }
# One process for all the edits, so that they take about as long as the touch.
edit_files() { xargs -d '\n' sh -c 'for f; do printf "/* edited by the benchmark */\\n" >>"$f"; done' sh < "$1"; }
# A function of the file's language, named after its place in the list.
add_files() {
  python3 - "$1" <<'EOF'
import sys, os
for n, path in enumerate(open(sys.argv[1]).read().split("\n")):
    if not path:
        continue
    name = f"qv_bench_added_{n}"
    ext = os.path.splitext(path)[1]
    text = {".py": f"\n\ndef {name}(value):\n    return value + 1\n",
            ".rs": f"\nfn {name}(value: u64) -> u64 {{ value + 1 }}\n",
            ".go": f"\nfunc {name}(value int) int {{ return value + 1 }}\n",
            ".ts": f"\nexport function {name}(value: number): number {{ return value + 1; }}\n"}.get(
        ext, f"\nint {name}(int value)\n{{\n  return value + 1;\n}}\n")
    with open(path, "a", encoding="utf-8") as out:
        out.write(text)
EOF
}
# A function that calls one of the names each architecture defines again.
call_files() {
  python3 - "$1" <<'EOF'
import sys, os
for n, path in enumerate(open(sys.argv[1]).read().split("\n")):
    if not path:
        continue
    name = f"qv_bench_caller_{n}"
    ext = os.path.splitext(path)[1]
    text = {".py": f"\n\ndef {name}(value):\n    return up_udelay(value)\n",
            ".rs": f"\nfn {name}(value: u64) -> u64 {{ up_udelay(value) }}\n",
            ".go": f"\nfunc {name}(value int) int {{ return up_udelay(value) }}\n",
            ".ts": f"\nexport function {name}(value: number): number {{ return up_udelay(value); }}\n"}.get(
        ext, f"\nint {name}(int value)\n{{\n  return up_udelay(value);\n}}\n")
    with open(path, "a", encoding="utf-8") as out:
        out.write(text)
EOF
}
# The function `call` added, under another name.
rename_files() {
  python3 - "$1" <<'EOF'
import sys
for path in open(sys.argv[1]).read().split("\n"):
    if not path:
        continue
    text = open(path, encoding="utf-8").read()
    with open(path, "w", encoding="utf-8") as out:
        out.write(text.replace("qv_bench_caller_", "qv_bench_renamed_"))
EOF
}
# The files deleted; they come back (and are indexed again) after the measurement.
delete_files() {
  sed 's|^/||' "$1" | tar -C / -cf "$work/deleted.tar" -T -
  xargs -d '\n' rm -f < "$1"
}
undelete_files() { tar -C / -xpf "$work/deleted.tar"; }
back_files() { undelete_files; }
appeared_list() { sed -E 's/(\.[^./]+)$/_qvb\1/' "$1"; }
# The copies from one process, so that their events come within a few ms
# of the edit's end (the settling counts from each path's last event).
appear_files() {
  paste -d '\t' "$1" <(appeared_list "$1") | python3 -c '
import shutil, sys
for line in sys.stdin.read().splitlines():
    source, copy = line.split("\t")
    shutil.copyfile(source, copy)'
}
# Each file back to its bytes before the function went in (a new modification
# time), from one process.
remove_files() {
  grep -F -f "$1" "$work/originals" | python3 -c '
import os, sys
for line in sys.stdin.read().splitlines():
    size, _, path = line.split("\t", 2)
    os.truncate(path, int(size))'
}
switch_files() { add_files "$1"; edit_files "$1"; }

# change KIND LIST LABEL: changes the files of LIST and waits until the
# watcher has written them; prints the wall and CPU times.
change() {
  local kind=$1 list=$2 label=$3 perf_pid=""
  local n; n=$(wc -l < "$list")
  sleep 1.1  # index times have whole seconds: start on a fresh one
  if [ -n "${QV_BENCH_PROFILE:-}" ] && [ "$n" -gt 1 ]; then
    # shellcheck disable=SC2086
    perf record ${QV_BENCH_PERF_OPTS:--g} -q -o "$QV_BENCH_PROFILE.$kind" -p "$server_pid" 2>/dev/null & perf_pid=$!
    echo "profile of $kind: $QV_BENCH_PROFILE.$kind, the watcher thread $(watcher_tid)"
    sleep 0.5
  fi
  since=$(date -u '+%Y-%m-%d %H:%M:%S'); cpu0=$(server_cpu); wcpu0=$(watcher_cpu); t0=$(now_ms)
  "${kind}_files" "$list"
  t_edit=$(now_ms)
  case "$kind" in
    delete) wait_deleted "$list" ;;
    appear) appeared_list "$list" >"$work/appeared"; wait_written "$work/appeared" "$since" ;;
    *) wait_written "$list" "$since" ;;
  esac
  t1=$(now_ms); cpu1=$(server_cpu); wcpu1=$(watcher_cpu)
  [ -n "$perf_pid" ] && { kill -INT "$perf_pid"; wait "$perf_pid" || true; }
  change_ms=$(( t1 - t0 )); edit_ms=$(( t_edit - t0 )); after_ms=$(( t1 - t_edit ))
  echo "$label ($kind): ${change_ms} ms wall (the edit ${edit_ms} ms, then ${after_ms} ms), $(python3 -c "print(f'{($cpu1-$cpu0)/$n*1000:.1f}')") ms server CPU per file, the watcher thread's $(python3 -c "print(f'{($wcpu1-$wcpu0)*1000:.0f}')") ms (load $(load))"
}

# The wall from the first edit less the settling, and from the end of the
# edit (the settling counts from the last event) less the settling.
ratios() {
  python3 -c "print(f'  ratio to the full reindex: {100*$change_ms/$reindex_ms:.1f}%, less the 500 ms settling {100*max($change_ms-500,0)/$reindex_ms:.1f}%; after the edit, less the settling {100*max($after_ms-500,0)/$reindex_ms:.1f}%')"
}

for kind in $kinds; do
  if [ "$kind" = switch ]; then
    change switch "$work/switched" "$(wc -l < "$work/switched") of $total files (a branch switch)"
  else
    change "$kind" "$work/touched" "$count of $total files"
  fi
  ratios
  if [ "$kind" = delete ] && [[ " $kinds " != *" back "* ]]; then
    sleep 1.1; since=$(date -u '+%Y-%m-%d %H:%M:%S'); undelete_files; wait_written "$work/touched" "$since"
  fi
  if [ "$kind" = appear ]; then xargs -d '\n' rm -f < "$work/appeared"; wait_deleted "$work/appeared"; fi
done

head -1 "$work/touched" >"$work/one"
for kind in touch edit add remove; do
  case " $kinds " in *" $kind "*) ;; *) continue ;; esac
  change "$kind" "$work/one" "one file, with the watcher's 500 ms settling"
done
