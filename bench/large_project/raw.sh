#!/usr/bin/env bash
# Raw files beside nginx: a 10 KB file of the project through
# GET /api/files/raw and GET /api/file-content/{path}, and nginx serving the
# same file, under `wrk -t4 -c32`, in PAIRS interleaved pairs; each pair's
# ratios, the CPU each server spent a request, and the medians.
#
#   bench/large_project/raw.sh PROJECT [PAIRS (default 6)] [SECONDS (default 5)]
. "$(dirname "$0")/common.sh"
pairs="${2:-6}"; seconds="${3:-5}"
head -c 7680 /dev/urandom | base64 -w 100 | head -c 10240 >"$project/.qv-bench-ten-kb.txt"
extra_cleanup='rm -f "$project/.qv-bench-ten-kb.txt"; [ -f "$work/nginx/nginx.pid" ] && kill "$(cat "$work/nginx/nginx.pid")" 2>/dev/null || true'
nginx_port="$(free_port)"
mkdir -p "$work/nginx/www" "$work/nginx/tmp"
cp "$project/.qv-bench-ten-kb.txt" "$work/nginx/www/ten_kb.txt"
cat >"$work/nginx/nginx.conf" <<CONF
worker_processes auto; pid $work/nginx/nginx.pid; error_log $work/nginx/error.log; daemon on;
events { worker_connections 1024; }
http { access_log off; client_body_temp_path $work/nginx/tmp; proxy_temp_path $work/nginx/tmp;
  fastcgi_temp_path $work/nginx/tmp; uwsgi_temp_path $work/nginx/tmp; scgi_temp_path $work/nginx/tmp;
  keepalive_requests 1000000; server { listen 127.0.0.1:$nginx_port; root $work/nginx/www; } }
CONF
nginx -c "$work/nginx/nginx.conf" -p "$work/nginx"
for _ in $(seq 1 100); do [ -s "$work/nginx/nginx.pid" ] && break; sleep 0.05; done
# CPU seconds (user + system) of nginx's master and its workers.
nginx_cpu() {
  local master; master="$(cat "$work/nginx/nginx.pid")"
  local pids="$master $(cat /proc/"$master"/task/*/children 2>/dev/null)"
  local hz; hz="$(getconf CLK_TCK)"
  for p in $pids; do cat "/proc/$p/stat" 2>/dev/null; done | awk -v hz="$hz" '{s += $14 + $15} END {print s / hz}'
}
# One wrk run: "requests/s requests CPU-µs-a-request" for the server whose CPU `cpu` reads.
run() {
  local cpu="$1"; shift
  local before after out
  before="$($cpu)"
  out="$(wrk -t4 -c32 -d"${seconds}s" "$@")"
  after="$($cpu)"
  local rps n
  rps="$(awk '/Requests\/sec/ {print $2}' <<<"$out")"
  n="$(awk '/requests in/ {print $1}' <<<"$out")"
  python3 -c "print($rps, $n, ($after - $before) * 1e6 / max($n, 1))"
}
hdr=(-H "x-quorvane-token: $token")
: >"$work/raw"; : >"$work/content"; : >"$work/cpu"
for i in $(seq 1 "$pairs"); do
  read -r n _ nc < <(run nginx_cpu "http://127.0.0.1:$nginx_port/ten_kb.txt")
  read -r r _ rc < <(run server_cpu "${hdr[@]}" "$base/api/files/raw?path=.qv-bench-ten-kb.txt")
  read -r c _ cc < <(run server_cpu "${hdr[@]}" "$base/api/file-content/.qv-bench-ten-kb.txt")
  python3 -c "print(f'pair $i (load $(load)): nginx {$n:.0f}/s {$nc:.1f} µs  raw {$r:.0f}/s ({$r/$n:.2f}x) {$rc:.1f} µs  file-content {$c:.0f}/s ({$c/$n:.2f}x) {$cc:.1f} µs')"
  python3 -c "print($r/$n)" >>"$work/raw"; python3 -c "print($c/$n)" >>"$work/content"
  echo "$nc $rc $cc" >>"$work/cpu"
done
echo "median: raw $(percentile 0.5 <"$work/raw")x nginx, file-content $(percentile 0.5 <"$work/content")x nginx (load $(load))"
echo "median CPU a request: nginx $(cut -d' ' -f1 "$work/cpu" | percentile 0.5) µs, raw $(cut -d' ' -f2 "$work/cpu" | percentile 0.5) µs, file-content $(cut -d' ' -f3 "$work/cpu" | percentile 0.5) µs"
