#!/usr/bin/env bash
# Reads of a project's own API under many clients, measured with wrk.
#
#   bench/api_reads/run.sh [seconds per measurement (default 20)]
#
# Starts quorvane_server on a project whose API has one collection of 10,000
# records (made through the API itself), then, side by side in one run and
# with the same load (32 connections, 4 threads):
#   - the server's own GET /api/stats, for scale;
#   - GET /data/posts?perPage=30, the first list page (newest first);
#   - GET /data/posts?perPage=30&page=<1..50>, list pages further in;
#   - GET /data/posts/<id>, records by id, walking all 10,000 ids;
#   - the first list page again while a writer adds records back to back.
# Prints requests/s, p50, p99, the server's CPU time per request and wrk's
# errors for each.
#
# Everything binds 127.0.0.1 on free ports and lives in a temporary folder
# that is removed at the end. Needs wrk (scripts/setup installs it), python3,
# curl and a built server (QV_SERVER, default build/bin/quorvane_server).
# Other work on the machine moves the figures: compare within one run.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
seconds="${1:-20}"
server_bin="${QV_SERVER:-$repo/build/bin/quorvane_server}"
connections=32
threads=4
records=10000

for tool in wrk python3 curl; do
  command -v "$tool" >/dev/null || { echo "run.sh: $tool is missing (scripts/setup installs it)" >&2; exit 1; }
done
[ -x "$server_bin" ] || { echo "run.sh: no server at $server_bin (build quorvane_server)" >&2; exit 1; }

work="$(mktemp -d /tmp/qv-bench-api-reads.XXXXXX)"
token="bench-api-$(head -c 16 /dev/urandom | od -An -tx1 | tr -d ' \n')"
server_pid=""
writer_pid=""

cleanup() {
  touch "$work/stop"
  [ -n "$writer_pid" ] && kill "$writer_pid" 2>/dev/null || true
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

. "$here/../server.sh"

# ---- the project: an API with one collection ----
api_port="$(free_port)"
mkdir -p "$work/project/api/collections" "$work/home"
printf '{"port": %s, "origins": []}\n' "$api_port" >"$work/project/api/quorvane-api.json"
cat >"$work/project/api/collections/posts.json" <<'JSON'
{"fields": [{"name": "title", "type": "text", "required": true},
            {"name": "body", "type": "text"},
            {"name": "views", "type": "number"}]}
JSON
echo "# A project's API, measured by bench/api_reads/run.sh" >"$work/project/README.md"

# ---- the server, with the project open and its API running ----
start_server "$work/project"
api=""
for _ in $(seq 1 100); do
  api="$(curl -s "${auth[@]}" "$base/api/project-api" |
    python3 -c 'import json,sys; s=json.load(sys.stdin); print(s["url"] if s.get("running") else "")' 2>/dev/null || true)"
  [ -n "$api" ] && break
  sleep 0.1
done
[ -n "$api" ] || { echo "run.sh: the project's API did not start" >&2; cat "$work/server.err" >&2; exit 1; }

# ---- 10,000 records through the API, over one keep-alive connection ----
echo "making $records records..."
python3 - "$api_port" "$records" "$work/ids.txt" <<'PY'
import http.client, json, random, sys
port, count, ids_file = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
rng = random.Random(114)
words = "load save parse render index tree node cache query token store path".split()
conn = http.client.HTTPConnection("127.0.0.1", port)
ids = []
for i in range(count):
    body = {"title": f"Post {i}: " + " ".join(rng.choice(words) for _ in range(4)),
            "body": " ".join(rng.choice(words) for _ in range(60)),
            "views": rng.randrange(10000)}
    conn.request("POST", "/data/posts", json.dumps(body), {"Content-Type": "application/json"})
    answer = conn.getresponse()
    data = answer.read()
    if answer.status != 201:
        sys.exit(f"run.sh: POST /data/posts answered {answer.status}: {data[:200]!r}")
    ids.append(json.loads(data)["id"])
rng.shuffle(ids)
open(ids_file, "w").write("\n".join(ids) + "\n")
PY

cat >"$work/pages.lua" <<'LUA'
local page = 0
function request()
  page = page % 50 + 1
  return wrk.format("GET", "/data/posts?perPage=30&page=" .. page)
end
LUA

# The server's CPU time so far, in clock ticks (user + system).
cpu_ticks() { awk '{print $14 + $15}' "/proc/$server_pid/stat"; }
ticks_per_second="$(getconf CLK_TCK)"

# One wrk run: requests/s, p50, p99, the server's CPU time per request (which
# other work on the machine moves far less than the rates) and errors.
measure() {
  local label="$1"
  shift
  local before after
  before="$(cpu_ticks)"
  wrk -t"$threads" -c"$connections" -d"${seconds}s" --latency "$@" >"$work/wrk.out"
  after="$(cpu_ticks)"
  local req total p50 p99 cpu errors
  req="$(awk '/^Requests\/sec/ {print $2}' "$work/wrk.out")"
  total="$(awk '/requests in/ {print $1}' "$work/wrk.out")"
  p50="$(awk '$1 == "50%" {print $2}' "$work/wrk.out")"
  p99="$(awk '$1 == "99%" {print $2}' "$work/wrk.out")"
  cpu="$(awk -v t=$((after - before)) -v n="$total" -v hz="$ticks_per_second" 'BEGIN {printf "%.0f", n ? t / hz / n * 1e6 : 0}')"
  errors="$(awk '/Non-2xx/ {printf "non-2xx %s ", $5} /Socket errors/ {print}' "$work/wrk.out" | tr '\n' ' ')"
  printf "%-44s %8.0f req/s   p50 %-9s p99 %-9s cpu %5s us/req%s\n" "$label" "$req" "$p50" "$p99" "$cpu" \
    "${errors:+   $errors}"
}

echo
echo "machine load average at the start: $(cut -d' ' -f1-3 /proc/loadavg) ($(nproc) cores)"
echo "== $records records, $connections connections, ${seconds}s each =="
# Unmeasured: the first reads warm the page cache and the prepared statements.
wrk -t"$threads" -c"$connections" -d2s "$api/data/posts?perPage=30" >/dev/null
measure "GET /api/stats (the server's own)" -H "x-quorvane-token: $token" "$base/api/stats"
measure "GET /data/posts?perPage=30" "$api/data/posts?perPage=30"
measure "GET /data/posts?perPage=30&page=1..50" -s "$work/pages.lua" "$api"
RECORD_IDS="$work/ids.txt" measure "GET /data/posts/<id>" -s "$here/by_id.lua" "$api"

# A writer adding records back to back, one connection, for the whole run.
python3 - "$api_port" "$work/stop" "$work/writes" <<'PY' &
import http.client, json, os, sys
port, stop, out = int(sys.argv[1]), sys.argv[2], sys.argv[3]
conn = http.client.HTTPConnection("127.0.0.1", port)
n = 0
while not os.path.exists(stop):
    conn.request("POST", "/data/posts", json.dumps({"title": f"Written meanwhile {n}", "views": n}),
                 {"Content-Type": "application/json"})
    conn.getresponse().read()
    n += 1
    if n % 100 == 0:
        open(out, "w").write(str(n))
open(out, "w").write(str(n))
PY
writer_pid=$!
measure "GET /data/posts?perPage=30, writer running" "$api/data/posts?perPage=30"
touch "$work/stop"
wait "$writer_pid" 2>/dev/null || true
writer_pid=""
echo "records the writer added meanwhile: $(cat "$work/writes" 2>/dev/null || echo 0)"
echo "server peak resident memory: $(($(awk '/^VmHWM/ {print $2}' "/proc/$server_pid/status") / 1024)) MB"
echo "machine load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
