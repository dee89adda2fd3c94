#!/usr/bin/env bash
# The server's cold index beside universal-ctags, in turns: each round runs
# `ctags -R` over the project (its wall and maximum resident size), then a
# full reindex of the server (POST /api/reindex: a first build into a staging
# file, as the automatic index of a new project is), and prints both walls,
# their ratio and the server's peak resident size so far (VmHWM: the largest
# of its first index and every round's) against ctags's. The first line is the
# peak of the server's automatic first index alone (the project opened on a
# fresh HOME), before any reindex: a reindex builds beside the live index and
# what the server keeps for it. A last line gives the medians.
#
#   bench/large_project/cold.sh PROJECT [ROUNDS (default 3)]
. "$(dirname "$0")/common.sh"
rounds="${2:-3}"
languages="--languages=C,C++,C#,Python,Go,Rust,JavaScript,TypeScript,CSS,HTML"

: >"$work/rounds"
first_hwm_kb=$(awk '/VmHWM/ {print $2}' "/proc/$server_pid/status")
echo "{\"first_index_vmhwm_kb\": $first_hwm_kb}"
for round in $(seq 1 "$rounds"); do
  start_load=$(load)
  # ctags's wall and maximum resident size (KiB), as its parent sees them.
  read -r ctags_s ctags_kb < <(python3 -c '
import resource, subprocess, sys, time
started = time.monotonic()
subprocess.run(["ctags", "-R", sys.argv[1], "-f", sys.argv[2], sys.argv[3]], check=True, stderr=subprocess.DEVNULL)
print(round(time.monotonic() - started, 3), resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)
' "$languages" "$work/tags" "$project")
  rm -f "$work/tags"
  reindex_ms=$(curl -s -X POST "${auth[@]}" "$base/api/reindex" |
    python3 -c 'import json,sys; print(json.load(sys.stdin)["duration_ms"])')
  hwm_kb=$(awk '/VmHWM/ {print $2}' "/proc/$server_pid/status")
  python3 - "$round" "$start_load" "$ctags_s" "$ctags_kb" "$reindex_ms" "$hwm_kb" <<'EOF' | tee -a "$work/rounds"
import json, sys
round_, load, ctags_s, ctags_kb, reindex_ms, hwm_kb = sys.argv[1:]
wall = float(reindex_ms) / 1000
print(json.dumps({"round": int(round_), "load": float(load), "ctags_wall_s": float(ctags_s),
                  "ctags_peak_rss_kb": int(ctags_kb), "reindex_wall_s": round(wall, 3),
                  "wall_ratio": round(wall / float(ctags_s), 3), "server_vmhwm_kb": int(hwm_kb),
                  "memory_ratio": round(int(hwm_kb) / int(ctags_kb), 3)}))
EOF
done
python3 - "$work/rounds" <<'EOF'
import json, statistics, sys
rows = [json.loads(line) for line in open(sys.argv[1])]
print(json.dumps({"rounds": len(rows),
                  "median_wall_ratio": round(statistics.median(r["wall_ratio"] for r in rows), 3),
                  "median_memory_ratio": round(statistics.median(r["memory_ratio"] for r in rows), 3)}))
EOF
