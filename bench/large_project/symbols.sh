#!/usr/bin/env bash
# Symbol lookup beside readtags: the names with at least MIN definitions,
# each asked of GET /api/graph/symbol/{name} (plain, and gzip-coded as the
# page's browser asks) and of `readtags` over a tags file universal-ctags
# wrote for the same tree, interleaved; p50 and p95 of each and the ratio to
# readtags (above 1: ours is faster). MIN may be a comma-separated list
# (each measured on the same index).
#
#   bench/large_project/symbols.sh PROJECT [MIN (default 100)] [ROUNDS (default 20)]
. "$(dirname "$0")/common.sh"
mins="${2:-100}"; rounds="${3:-20}"
ctags -R --languages=C,C++,Python,JavaScript,TypeScript,Go,Rust,C# -f "$work/tags" "$project" 2>/dev/null
for min in ${mins//,/ }; do
  # Names a path segment can carry as they are (no imports, no punctuation).
  sqlite3 "file:$db?mode=ro" "select name from symbols where kind != 'import' and name not glob '*[^A-Za-z0-9_]*'
    group by name having count(*) >= $min order by count(*) desc limit 20" >"$work/names"
  echo "$(wc -l < "$work/names") names with $min+ definitions"
  : >"$work/ours"; : >"$work/gzip"; : >"$work/peer"
  for _ in $(seq 1 "$rounds"); do
    while read -r name; do
      curl -s -f -o /dev/null -w '%{time_total}\n' "${auth[@]}" "$base/api/graph/symbol/$name" >>"$work/ours" ||
        { echo "GET /api/graph/symbol/$name failed" >&2; exit 1; }
      curl -s -f -o /dev/null --compressed -w '%{time_total}\n' "${auth[@]}" "$base/api/graph/symbol/$name" >>"$work/gzip"
      t0=$(date +%s%N); readtags -t "$work/tags" "$name" >/dev/null; t1=$(date +%s%N)
      python3 -c "print(($t1-$t0)/1e9)" >>"$work/peer"
    done <"$work/names"
  done
  o50=$(percentile 0.5 <"$work/ours"); o95=$(percentile 0.95 <"$work/ours")
  g50=$(percentile 0.5 <"$work/gzip"); g95=$(percentile 0.95 <"$work/gzip")
  p50=$(percentile 0.5 <"$work/peer"); p95=$(percentile 0.95 <"$work/peer")
  python3 -c "print(f'$min+: ours p50 {1000*$o50:.1f} ms p95 {1000*$o95:.1f} ms (x {$p50/$o50:.2f}, x {$p95/$o95:.2f}) | gzip p50 {1000*$g50:.1f} ms p95 {1000*$g95:.1f} ms (x {$p50/$g50:.2f}, x {$p95/$g95:.2f}) | readtags p50 {1000*$p50:.1f} ms p95 {1000*$p95:.1f} ms (load $(load))')"
done
