#!/usr/bin/env bash
# wrk against stowlet and against nginx (one worker process, sendfile on, access_log off)
# serving the same bytes: GET of a 20 KB feed and GET of "/". The runs alternate between the
# two servers, round after round, and the median of the rounds is compared.
#
#   bench/http/compare.sh BUILD_DIR [SECONDS_PER_RUN] [ROUNDS] [CONNECTIONS] [WRK_THREADS]
#
# Defaults: 5-second runs, 3 rounds, 50 connections, 2 wrk threads.
#
# BUILD_DIR holds bench/http/http_bench_server (the bench preset builds it), which runs the
# real Server on the feed. Needs wrk, nginx (Debian packages wrk and nginx-light or nginx)
# and python3. nginx runs from a temporary prefix (its worker drops to an unprivileged user
# when started as root) and both servers are stopped at the end.
set -euo pipefail

build_dir=${1:?usage: compare.sh BUILD_DIR [SECONDS_PER_RUN] [ROUNDS] [CONNECTIONS] [WRK_THREADS]}
seconds=${2:-5}
rounds=${3:-3}
connections=${4:-50}
threads=${5:-2}
server_binary=$build_dir/bench/http/http_bench_server
nginx_binary=$(command -v nginx || echo /usr/sbin/nginx)
for tool in wrk "$nginx_binary" "$server_binary"; do
  command -v "$tool" > /dev/null || { echo "missing: $tool" >&2; exit 1; }
done

token=benchbenchbenchbenchbenchbenchbench
token=${token:0:35}
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2> /dev/null || true; done
  wait 2> /dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# A 20 KB Atom document, written once and served by both.
python3 - "$work/feed.xml" << 'PY'
import sys
entry = ('<entry><title>Entry {n}</title><link href="https://example.org/{n}"/>'
         '<id>tag:example.org,2024:{n}</id><updated>2024-03-09T10:11:12+00:00</updated>'
         '<summary>Something worth reading later, number {n}.</summary></entry>\n')
head = ('<?xml version="1.0" encoding="utf-8"?>\n<feed xmlns="http://www.w3.org/2005/Atom">'
        '<title>stowlet</title>\n')
body, n = head, 0
while len(body) < 20480 - 8:
    body += entry.format(n=n)
    n += 1
body = body[:20480 - 8] + '</feed>\n'
open(sys.argv[1], 'w').write(body)
PY

stowlet_port=$(free_port)
"$server_binary" "$work/feed.xml" "$stowlet_port" > "$work/stowlet.out" 2> "$work/stowlet.err" &
pids+=($!)
for _ in $(seq 100); do grep -q listening "$work/stowlet.out" 2> /dev/null && break; sleep 0.05; done

# The index page exactly as stowlet sends it to wrk (which names stowlet's port in Host).
mkdir -p "$work/www"
python3 - "$stowlet_port" "$work/www/index.html" << 'PY'
import socket, sys
port = int(sys.argv[1])
s = socket.create_connection(("127.0.0.1", port))
s.sendall(f"GET / HTTP/1.0\r\nHost: 127.0.0.1:{port}\r\n\r\n".encode())
data = b""
while chunk := s.recv(65536):
    data += chunk
open(sys.argv[2], "wb").write(data.split(b"\r\n\r\n", 1)[1])
PY

nginx_port=$(free_port)
mkdir -p "$work/nginx/logs"
cat > "$work/nginx/nginx.conf" << CONF
worker_processes 1;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  sendfile on;
  keepalive_requests 1000000;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server {
    listen 127.0.0.1:$nginx_port;
    location = / { default_type "text/html; charset=utf-8"; root $work/www; try_files /index.html =404; }
    location = /feed/$token { default_type application/atom+xml; alias $work/feed.xml; }
  }
}
CONF
# Started as root, nginx's worker drops to an unprivileged user that must read the files.
chmod -R a+rX "$work"
"$nginx_binary" -p "$work/nginx" -c "$work/nginx/nginx.conf" 2> "$work/nginx.err" &
pids+=($!)
sleep 0.5

# Both must serve the same bytes before anything is measured.
fetch() { python3 - "$1" "$2" << 'PY'
import hashlib, socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
s.sendall(f"GET {sys.argv[2]} HTTP/1.0\r\nHost: 127.0.0.1:{sys.argv[1]}\r\n\r\n".encode())
data = b""
while chunk := s.recv(65536):
    data += chunk
head, body = data.split(b"\r\n\r\n", 1)
print(head.split(b"\r\n")[0].decode(), len(body), hashlib.sha256(body).hexdigest())
PY
}
for target in /feed/$token /; do
  a=$(fetch "$stowlet_port" "$target" | cut -d' ' -f2-)
  b=$(fetch "$nginx_port" "$target" | cut -d' ' -f2-)
  [[ ${a%% *} == 200 ]] || { echo "stowlet answered $a for $target" >&2; exit 1; }
  [[ $(echo "$a" | cut -d' ' -f3-) == $(echo "$b" | cut -d' ' -f3-) ]] ||
    { echo "different bodies for $target: $a / $b" >&2; exit 1; }
done

to_ms() {  # wrk prints 850.00us, 1.20ms or 1.02s
  awk -v v="$1" 'BEGIN { if (v ~ /us$/) print v / 1000; else if (v ~ /ms$/) print v + 0; else if (v ~ /s$/) print v * 1000; }'
}
results=$work/results
: > "$results"
for round in $(seq "$rounds"); do
  for target in feed index; do
    path=/feed/$token
    [[ $target == index ]] && path=/
    for server in stowlet nginx; do
      port=$stowlet_port
      [[ $server == nginx ]] && port=$nginx_port
      out=$(wrk -t"$threads" -c"$connections" -d"${seconds}s" --latency "http://127.0.0.1:$port$path")
      rps=$(awk '/^Requests\/sec:/ { print $2 }' <<< "$out")
      p99=$(awk '$1 == "99%" { print $2 }' <<< "$out")
      errors=$(awk '/Non-2xx|Socket errors/' <<< "$out")
      [[ -z $errors ]] || echo "$server $target: $errors" >&2
      echo "$target $server $rps $(to_ms "$p99")" >> "$results"
      echo "round $round: $target $server ${rps} req/s, p99 ${p99}"
    done
  done
done

python3 - "$results" << 'PY'
import statistics, sys
rows = [line.split() for line in open(sys.argv[1])]
def median(target, server, column):
    return statistics.median(float(r[column]) for r in rows if r[0] == target and r[1] == server)
print()
print(f"{'target':8} {'stowlet req/s':>14} {'nginx req/s':>12} {'ratio':>6}   {'stowlet p99':>11} {'nginx p99':>10} {'ratio':>6}")
for target in ("feed", "index"):
    s_rps, n_rps = median(target, "stowlet", 2), median(target, "nginx", 2)
    s_p99, n_p99 = median(target, "stowlet", 3), median(target, "nginx", 3)
    print(f"{target:8} {s_rps:14.0f} {n_rps:12.0f} {s_rps / n_rps:6.2f}   {s_p99:9.2f}ms {n_p99:8.2f}ms {s_p99 / n_p99:6.2f}")
PY
