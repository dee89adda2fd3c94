# Sourced by the wrk benchmarks that drive quorvane_server (bench/*/run.sh).
# Expects $work (the run's temporary folder), $token and $server_bin.
#
#   free_port                 prints a free port on 127.0.0.1
#   start_server PROJECT      starts the server on a free port with HOME in
#                             $work/home, waits until it answers and opens
#                             PROJECT; sets server_pid, port, base and auth
#                             (the curl arguments of the token header)

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

start_server() {
  local project="$1"
  port="$(free_port)"
  mkdir -p "$work/home"
  HOME="$work/home" QUORVANE_LOCAL_TOKEN="$token" "$server_bin" --port "$port" >"$work/server.out" 2>"$work/server.err" &
  server_pid=$!
  base="http://127.0.0.1:$port"
  auth=(-H "x-quorvane-token: $token")
  for _ in $(seq 1 100); do
    curl -s -o /dev/null "${auth[@]}" "$base/api/stats" && break
    sleep 0.1
  done
  curl -s -f -o /dev/null "${auth[@]}" -H 'content-type: application/json' \
    -d "{\"path\":\"$project\"}" "$base/api/projects/open"
}
