#!/usr/bin/env bash
# Read throughput of quorvane_server under many clients, measured with wrk.
#
#   bench/reads/run.sh [seconds per measurement (default 10)]
#
# 1. Side by side, in the same run: nginx serving a 10 KB file, and the
#    server's GET /api/files/raw, /api/file-content and /api/preferences on
#    the same file (64 connections each); prints each rate and its ratio to
#    nginx's.
# 2. A mixed read load (search, file content, file tree, graphs) on a
#    generated 5,000-file project: first alone, then while reindexes run one
#    after another and 100 event-stream subscribers listen; prints
#    requests/s, p50, p99 and the server's peak resident memory. The mixed
#    load asks for gzip-coded answers, as the page's browser does; after each
#    load the server's resident memory 10 s later is printed, and its peak
#    (VmHWM) at the end.
#
# READS_MIXED_ONLY=1 leaves out the one-route comparison with nginx.
#
# Everything binds 127.0.0.1 on free ports and lives in a temporary folder
# that is removed at the end. Needs wrk and nginx (scripts/setup installs
# them) and a built server (QV_SERVER, default build/bin/quorvane_server).
# Other work on the machine moves the figures: compare within one run.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
seconds="${1:-10}"
server_bin="${QV_SERVER:-$repo/build/bin/quorvane_server}"
connections=64
threads=4

for tool in wrk nginx python3 curl; do
  command -v "$tool" >/dev/null || { echo "run.sh: $tool is missing (scripts/setup installs it)" >&2; exit 1; }
done
[ -x "$server_bin" ] || { echo "run.sh: no server at $server_bin (build quorvane_server)" >&2; exit 1; }

work="$(mktemp -d /tmp/qv-bench-reads.XXXXXX)"
token="bench-reads-$(head -c 16 /dev/urandom | od -An -tx1 | tr -d ' \n')"
server_pid=""
subscribers_pid=""
reindex_pid=""
sampler_pid=""

cleanup() {
  touch "$work/stop"
  for pid in $reindex_pid $subscribers_pid $sampler_pid; do kill "$pid" 2>/dev/null || true; done
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true
  [ -f "$work/nginx/nginx.pid" ] && kill "$(cat "$work/nginx/nginx.pid")" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

. "$here/../server.sh"

# ---- the project: 5,000 generated source files and one 10 KB file ----
echo "generating a 5,000-file project..."
python3 "$repo/bench/index_build/gen_tree.py" "$work/project" 5000 >/dev/null
head -c 7680 /dev/urandom | base64 -w 100 | head -c 10240 >"$work/project/ten_kb.txt"

# ---- nginx on the same file ----
nginx_port="$(free_port)"
mkdir -p "$work/nginx/www" "$work/nginx/tmp"
cp "$work/project/ten_kb.txt" "$work/nginx/www/"
cat >"$work/nginx/nginx.conf" <<EOF
worker_processes auto;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
daemon on;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $work/nginx/tmp;
  proxy_temp_path $work/nginx/tmp;
  fastcgi_temp_path $work/nginx/tmp;
  uwsgi_temp_path $work/nginx/tmp;
  scgi_temp_path $work/nginx/tmp;
  keepalive_requests 1000000;
  server { listen 127.0.0.1:$nginx_port; root $work/nginx/www; }
}
EOF
# nginx's workers run as nobody: they must be able to read the file (a
# mktemp folder is 0700, and a 403 is no file served).
chmod 755 "$work" "$work/nginx" "$work/nginx/www"; chmod 644 "$work/nginx/www/ten_kb.txt"
nginx -c "$work/nginx/nginx.conf" -p "$work/nginx"

# ---- the server, with the project open and indexed ----
start_server "$work/project"
echo "indexing..."
for _ in $(seq 1 600); do
  files="$(curl -s "${auth[@]}" "$base/api/stats" | python3 -c 'import json,sys; print(json.load(sys.stdin).get("file_count",0))' 2>/dev/null || echo 0)"
  [ "$files" -ge 5000 ] && break
  sleep 0.5
done
[ "$files" -ge 5000 ] || { echo "run.sh: the project was not indexed" >&2; exit 1; }
curl -s -f -o /dev/null -X PUT "${auth[@]}" -H 'content-type: application/json' \
  -d '{"editor.fontSize":14,"editor.wordWrap":true,"theme.name":"dark","graph.layout":"radial","chat.sendKey":"enter"}' \
  "$base/api/preferences"

# requests/s of one wrk run
rate() { wrk -t"$threads" -c"$connections" -d"${seconds}s" "$@" | awk '/^Requests\/sec/ {print $2}'; }

echo
echo "machine load average at the start: $(cut -d' ' -f1-3 /proc/loadavg) ($(nproc) cores)"
if [ -z "${READS_MIXED_ONLY:-}" ]; then
echo "== one route at a time: $connections connections, ${seconds}s each, 10 KB file =="
nginx_rate="$(rate "http://127.0.0.1:$nginx_port/ten_kb.txt")"
printf "%-34s %10.0f req/s\n" "nginx (static file)" "$nginx_rate"
for route in "/api/files/raw?path=ten_kb.txt" "/api/file-content/ten_kb.txt" "/api/preferences"; do
  r="$(rate -H "x-quorvane-token: $token" "$base$route")"
  printf "%-34s %10.0f req/s   %.2f x nginx\n" "GET $route" "$r" "$(awk -v a="$r" -v b="$nginx_rate" 'BEGIN {print a / b}')"
done
fi

# ---- the mixed read load ----
python3 - "$work/project" >"$work/paths.txt" <<'EOF'
import os, random, sys, urllib.parse
root = sys.argv[1]
rng = random.Random(1217)
files, folders = [], set()
for folder, dirs, names in os.walk(root):
    rel = os.path.relpath(folder, root)
    if rel != ".":
        folders.add(rel)
    files += [os.path.join(rel, n) if rel != "." else n for n in names]
files.sort()
folders = sorted(folders)
q = lambda s: urllib.parse.quote(s, safe="")
words = ["load", "save", "parse", "render", "index", "tree", "node", "cache", "query", "token", "store", "path"]
paths = []
for _ in range(300): paths.append("/api/file-content/" + q(rng.choice(files)))
for _ in range(250):
    a = rng.choice(words)
    paths.append("/api/search?q=" + (a if rng.random() < 0.5 else a + "_" + rng.choice(words)))
for _ in range(100): paths.append("/api/file-tree")
for _ in range(100): paths.append("/api/graph/overview")
for _ in range(150): paths.append("/api/graph/directory?path=" + q(rng.choice(folders)))
for _ in range(100): paths.append("/api/graph/file/" + q(rng.choice(files)))
rng.shuffle(paths)
print("\n".join(paths))
EOF

# Samples the server's resident memory into $work/rss.<phase>, largest last.
sample_rss() {
  local phase="$1"
  (
    peak=0
    while [ ! -f "$work/stop.$phase" ]; do
      kb="$(awk '/^VmRSS/ {print $2}' "/proc/$server_pid/status" 2>/dev/null || echo 0)"
      [ "${kb:-0}" -gt "$peak" ] && peak="$kb" && echo "$peak" >"$work/rss.$phase"
      sleep 0.1
    done
  ) &
  sampler_pid=$!
}

mixed() {
  local phase="$1" label="$2"
  sample_rss "$phase"
  MIXED_PATHS="$work/paths.txt" QV_TOKEN="$token" \
    wrk -t"$threads" -c"$connections" -d"${seconds}s" --latency -s "$here/mixed.lua" "$base" >"$work/wrk.$phase"
  touch "$work/stop.$phase"
  wait "$sampler_pid" 2>/dev/null || true
  sampler_pid=""
  local req p50 p99 errors
  req="$(awk '/^Requests\/sec/ {print $2}' "$work/wrk.$phase")"
  p50="$(awk '$1 == "50%" {print $2}' "$work/wrk.$phase")"
  p99="$(awk '$1 == "99%" {print $2}' "$work/wrk.$phase")"
  errors="$(awk '/Non-2xx/ {print $5} /Socket errors/ {print}' "$work/wrk.$phase" | tr '\n' ' ')"
  printf "%-44s %8.0f req/s   p50 %-8s p99 %-8s peak RSS %4d MB%s\n" "$label" "$req" "$p50" "$p99" \
    "$(($(cat "$work/rss.$phase" 2>/dev/null || echo 0) / 1024))" "${errors:+   non-2xx/errors: $errors}"
}

# The server's resident memory 10 s after a load ended.
rss_later() {
  sleep 10
  local status="/proc/$server_pid/status"
  echo "  resident 10 s after the $1 load: $(($(awk '/^VmRSS/ {print $2}' "$status") / 1024)) MB" \
    "(anonymous $(($(awk '/^RssAnon/ {print $2}' "$status") / 1024)) MB, mapped files" \
    "$(($(awk '/^RssFile/ {print $2}' "$status") / 1024)) MB; peak so far, VmHWM:" \
    "$(($(awk '/^VmHWM/ {print $2}' "$status") / 1024)) MB)"
}

echo
echo "== mixed reads (search, file content, file tree, graphs): $connections connections, ${seconds}s =="
# Unmeasured: the first reads after a start or a write build what later
# reads share (graph data, the names matched by the search).
MIXED_PATHS="$work/paths.txt" QV_TOKEN="$token" \
  wrk -t"$threads" -c"$connections" -d3s -s "$here/mixed.lua" "$base" >/dev/null
mixed alone "alone (after a 3 s warm-up)"
rss_later alone

python3 "$here/subscribers.py" "$port" "$token" 100 "$work/stop" >"$work/subscribers.out" &
subscribers_pid=$!
# Reindexes back to back for as long as the run lasts; each line of
# $work/reindexes is the wall time of one that finished.
: >"$work/reindexes"
(
  while [ ! -f "$work/stop" ]; do
    curl -s -o /dev/null -w '%{time_total}\n' -X POST "${auth[@]}" "$base/api/reindex" >>"$work/reindexes"
  done
) &
reindex_pid=$!
sleep 1
mixed reindex "while reindexing, 100 event subscribers"
touch "$work/stop"
wait "$subscribers_pid" 2>/dev/null || true
subscribers_pid=""
kill "$reindex_pid" 2>/dev/null || true
reindex_pid=""
rss_later reindex
echo "reindexes finished during the run: $(wc -l <"$work/reindexes")" \
  "(seconds each: $(tr '\n' ' ' <"$work/reindexes")), started back to back"
cat "$work/subscribers.out"
echo "server peak resident memory over the whole run: $(($(awk '/^VmHWM/ {print $2}' "/proc/$server_pid/status") / 1024)) MB"
echo "machine load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
