#!/usr/bin/env bash
# Raw files beside nginx: a 10 KB and a 1 MB file of the project through
# GET /api/files/raw (the 10 KB one also through GET /api/file-content/{path}),
# and nginx serving the same files, under `wrk -t4 -c32`, in PAIRS interleaved
# pairs per case, without and with `Accept-Encoding: gzip` (nginx then with
# `gzip on` at its defaults); each pair's ratios, the CPU each server spent a
# request, the load, and the medians per case.
#
#   bench/large_project/raw.sh PROJECT [PAIRS (default 6)] [SECONDS (default 5)]
. "$(dirname "$0")/common.sh"
pairs="${2:-6}"; seconds="${3:-5}"
head -c 7680 /dev/urandom | base64 -w 100 | head -c 10240 >"$project/.qv-bench-ten-kb.txt"
head -c 786432 /dev/urandom | base64 -w 100 | head -c 1048576 >"$project/.qv-bench-one-mb.txt"
extra_cleanup='rm -f "$project/.qv-bench-ten-kb.txt" "$project/.qv-bench-one-mb.txt"; [ -f "$work/nginx/nginx.pid" ] && kill "$(cat "$work/nginx/nginx.pid")" 2>/dev/null || true'
nginx_port="$(free_port)"
nginx_gzip_port="$(free_port)"
mkdir -p "$work/nginx/www" "$work/nginx/tmp"
cp "$project/.qv-bench-ten-kb.txt" "$work/nginx/www/ten_kb.txt"
cp "$project/.qv-bench-one-mb.txt" "$work/nginx/www/one_mb.txt"
cat >"$work/nginx/nginx.conf" <<CONF
worker_processes auto; pid $work/nginx/nginx.pid; error_log $work/nginx/error.log; daemon on;
events { worker_connections 1024; }
http { access_log off; client_body_temp_path $work/nginx/tmp; proxy_temp_path $work/nginx/tmp;
  fastcgi_temp_path $work/nginx/tmp; uwsgi_temp_path $work/nginx/tmp; scgi_temp_path $work/nginx/tmp;
  keepalive_requests 1000000; sendfile on;
  server { listen 127.0.0.1:$nginx_port; root $work/nginx/www; }
  server { listen 127.0.0.1:$nginx_gzip_port; root $work/nginx/www; gzip on; } }
CONF
# nginx's workers run as nobody: they must be able to read the files (a
# mktemp folder is 0700, and a 403 is no file served).
chmod 755 "$work" "$work/nginx" "$work/nginx/www"; chmod 644 "$work/nginx/www/"*
nginx -c "$work/nginx/nginx.conf" -p "$work/nginx"
for _ in $(seq 1 100); do [ -s "$work/nginx/nginx.pid" ] && break; sleep 0.05; done
for f in ten_kb.txt one_mb.txt; do
  want="200 $(stat -c %s "$work/nginx/www/$f")"
  for _ in $(seq 1 100); do
    got="$(curl -s -o /dev/null -w '%{http_code} %{size_download}' "http://127.0.0.1:$nginx_port/$f" || true)"
    [ "$got" = "$want" ] && break; sleep 0.05
  done
  [ "$got" = "$want" ] || { echo "nginx does not serve $f ($got)" >&2; exit 1; }
done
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
gz=(-H "Accept-Encoding: gzip")
# One case: NAME, FILE (as nginx names it), PROJECT-FILE, GZIP (0/1), CONTENT (0/1: file-content too).
bench_case() {
  local name="$1" file="$2" own="$3" gzip="$4" content="$5"
  local nport="$nginx_port" extra=()
  if [ "$gzip" = 1 ]; then nport="$nginx_gzip_port"; extra=("${gz[@]}"); fi
  : >"$work/raw"; : >"$work/content"; : >"$work/cpu"
  for i in $(seq 1 "$pairs"); do
    read -r n _ nc < <(run nginx_cpu "${extra[@]}" "http://127.0.0.1:$nport/$file")
    read -r r _ rc < <(run server_cpu "${hdr[@]}" "${extra[@]}" "$base/api/files/raw?path=$own")
    local c=0 cc=0
    if [ "$content" = 1 ]; then read -r c _ cc < <(run server_cpu "${hdr[@]}" "${extra[@]}" "$base/api/file-content/$own"); fi
    python3 -c "print(f'$name pair $i (load $(load)): nginx {$n:.0f}/s {$nc:.1f} µs  raw {$r:.0f}/s ({$r/$n:.2f}x) {$rc:.1f} µs' + ('  file-content {:.0f}/s ({:.2f}x) {:.1f} µs'.format($c, $c/$n, $cc) if $content else ''))"
    python3 -c "print($r/$n)" >>"$work/raw"; python3 -c "print($c/$n)" >>"$work/content"
    echo "$nc $rc $cc" >>"$work/cpu"
  done
  local line="$name median: raw $(percentile 0.5 <"$work/raw")x nginx"
  [ "$content" = 1 ] && line="$line, file-content $(percentile 0.5 <"$work/content")x nginx"
  echo "$line (load $(load)); CPU a request: nginx $(cut -d' ' -f1 "$work/cpu" | percentile 0.5) µs, raw $(cut -d' ' -f2 "$work/cpu" | percentile 0.5) µs"
}
bench_case "10 KB" ten_kb.txt .qv-bench-ten-kb.txt 0 1
bench_case "10 KB gzip" ten_kb.txt .qv-bench-ten-kb.txt 1 0
bench_case "1 MB" one_mb.txt .qv-bench-one-mb.txt 0 0
bench_case "1 MB gzip" one_mb.txt .qv-bench-one-mb.txt 1 0
