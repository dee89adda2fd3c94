#!/usr/bin/env bash
# The first symbol lookup of each name beside readtags: the names with at
# least MIN definitions, each asked once of GET /api/graph/symbol/{name}
# (plain, then gzip-coded as the page's browser asks) and of `readtags`,
# interleaved, on a server that has just built the index, then again on a
# freshly started server on the same, indexed home. Before each set the
# server is given SETTLE seconds (default 2) to answer ahead. p50 and p95 of
# each and the ratio to readtags (above 1: ours is faster).
#
#   bench/large_project/first_lookups.sh PROJECT [MIN (default 30,100)] [NAMES (default 40)]
. "$(dirname "$0")/common.sh"
mins="${2:-30,100}"; count="${3:-40}"; settle="${SETTLE:-2}"
ctags -R --languages=C,C++,Python,JavaScript,TypeScript,Go,Rust,C# -f "$work/tags" "$project" 2>/dev/null

first_lookups() {  # $1: the case's label
  for min in ${mins//,/ }; do
    sqlite3 "file:$db?mode=ro" "select name from symbols where kind != 'import' and name not glob '*[^A-Za-z0-9_]*'
      group by name having count(*) >= $min order by random() limit $count" >"$work/names.$min"
  done
  sleep "$settle"
  for min in ${mins//,/ }; do
    : >"$work/ours"; : >"$work/gzip"; : >"$work/peer"
    while read -r name; do
      curl -s -f -o /dev/null -w '%{time_total}\n' "${auth[@]}" "$base/api/graph/symbol/$name" >>"$work/ours" ||
        { echo "GET /api/graph/symbol/$name failed" >&2; exit 1; }
      t0=$(date +%s%N); readtags -t "$work/tags" "$name" >/dev/null; t1=$(date +%s%N)
      python3 -c "print(($t1-$t0)/1e9)" >>"$work/peer"
    done <"$work/names.$min"
    # The gzip set asks each name first coded (the plain answers above are
    # kept, so this is the first coding of each).
    while read -r name; do
      curl -s -f -o /dev/null --compressed -w '%{time_total}\n' "${auth[@]}" "$base/api/graph/symbol/$name" >>"$work/gzip"
    done <"$work/names.$min"
    o50=$(percentile 0.5 <"$work/ours"); o95=$(percentile 0.95 <"$work/ours")
    g50=$(percentile 0.5 <"$work/gzip"); g95=$(percentile 0.95 <"$work/gzip")
    p50=$(percentile 0.5 <"$work/peer"); p95=$(percentile 0.95 <"$work/peer")
    python3 -c "print(f'$1, $min+ ($(wc -l <"$work/names.$min") names): first plain p50 {1000*$o50:.1f} ms p95 {1000*$o95:.1f} ms (x {$p50/$o50:.2f}, x {$p95/$o95:.2f}) | first gzip p50 {1000*$g50:.1f} ms p95 {1000*$g95:.1f} ms (x {$p50/$g50:.2f}, x {$p95/$g95:.2f}) | readtags p50 {1000*$p50:.1f} ms p95 {1000*$p95:.1f} ms (load $(load))')"
  done
}

for min in ${mins//,/ }; do
  echo "$(sqlite3 "file:$db?mode=ro" "select count(*) from (select name from symbols where kind != 'import' group by name having count(*) >= $min)") names with $min+ definitions in all (imports aside)"
done
first_lookups "just built"
kill "$server_pid"; wait "$server_pid" 2>/dev/null || true; server_pid=""
start_server "$project"
for _ in $(seq 1 600); do
  curl -s "${auth[@]}" "$base/api/projects" | python3 -c 'import json,sys; sys.exit(0 if any(p.get("active") and p.get("indexed") for p in json.load(sys.stdin)) else 1)' 2>/dev/null && break
  sleep 0.1
done
first_lookups "restarted"
