#!/usr/bin/env bash
# Raw files beside nginx: a 10 KB file of the project through
# GET /api/files/raw and GET /api/file-content/{path}, and nginx serving the
# same file, under `wrk -t4 -c32`, in PAIRS interleaved pairs; each pair's
# ratio and the medians.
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
rate() { wrk -t4 -c32 -d"${seconds}s" "$@" | awk '/Requests\/sec/ {print $2}'; }
hdr=(-H "x-quorvane-token: $token")
: >"$work/raw"; : >"$work/content"
for i in $(seq 1 "$pairs"); do
  n=$(rate "http://127.0.0.1:$nginx_port/ten_kb.txt")
  r=$(rate "${hdr[@]}" "$base/api/files/raw?path=.qv-bench-ten-kb.txt")
  c=$(rate "${hdr[@]}" "$base/api/file-content/.qv-bench-ten-kb.txt")
  python3 -c "print(f'pair $i: nginx {$n:.0f}/s  raw {$r:.0f}/s ({$r/$n:.2f}x)  file-content {$c:.0f}/s ({$c/$n:.2f}x)')"
  python3 -c "print($r/$n)" >>"$work/raw"; python3 -c "print($c/$n)" >>"$work/content"
done
echo "median: raw $(percentile 0.5 <"$work/raw")x nginx, file-content $(percentile 0.5 <"$work/content")x nginx (load $(load))"
