#!/usr/bin/env bash
# A folder renamed through the file routes (POST /api/files/rename) and back,
# ROUNDS times: the rename's answer time, and the slowest of UI-state writes
# (PUT /api/ui-state/{key}, as the page writes tabs and preferences) sent every
# 0.1 s while it runs, which wait for the store lock the rename holds.
#
#   bench/large_project/rename.sh PROJECT FOLDER [ROUNDS (default 2)]
#   (FOLDER project-relative, e.g. arch/arm; put back at exit)
. "$(dirname "$0")/common.sh"
folder="${2:?usage: $0 PROJECT FOLDER [ROUNDS]}"
rounds="${3:-2}"
files=$(find "$project/$folder" -type f | wc -l)
extra_cleanup='[ -e "$project/$folder.renamed" ] && [ ! -e "$project/$folder" ] && mv "$project/$folder.renamed" "$project/$folder"'

rename() {  # FROM NAME: prints the answer's status and seconds
  curl -s "${auth[@]}" -H 'content-type: application/json' -o /dev/null -w "%{http_code} %{time_total}" \
    -d "{\"src\":\"$1\",\"name\":\"$2\"}" "$base/api/files/rename"
}
writes() {  # until the file $1 exists: one UI-state write every 0.1 s, each time on a line
  while [ ! -e "$1" ]; do
    curl -s "${auth[@]}" -X PUT -H 'content-type: application/json' -o /dev/null -w "%{time_total}\n" \
      -d '{"value":1}' "$base/api/ui-state/bench-rename"
    sleep 0.1
  done
}
base_name=$(basename "$folder")
for round in $(seq 1 "$rounds"); do
  for way in there back; do
    # The watcher sees the rename too, after its settling: let it finish the one before.
    sleep 3
    if [ "$way" = there ]; then from="$folder"; to="$base_name.renamed"; else from="$folder.renamed"; to="$base_name"; fi
    rm -f "$work/done" "$work/writes"
    writes "$work/done" >"$work/writes" &
    writer=$!
    answer=$(rename "$from" "$to")
    touch "$work/done"; wait "$writer"
    slowest=$(sort -n "$work/writes" | tail -1)
    echo "round $round, $way ($files files): answer ${answer#* } s (status ${answer%% *}), slowest of $(wc -l <"$work/writes") UI-state writes ${slowest} s (load $(load))"
  done
done
