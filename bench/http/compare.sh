#!/usr/bin/env bash
# wrk against stowlet and against nginx (one worker process, sendfile on, access_log off)
# serving the same bytes. Variants: GET of a 20 KB and of a 2 MB feed, each also as a 304
# (If-Modified-Since echoing Last-Modified), and GET of "/"; the 20 KB, a 500 KB and the 2 MB
# feed with Accept-Encoding: gzip (nginx with gzip_static serving a precompressed copy, the
# bytes stowlet sends), and the 20 KB feed polled with If-None-Match alone; each at two loads, wrk threads x
# connections 2x4 and 4x50. The runs alternate between the two servers, round after round; the
# medians of the rounds are compared.
#
#   bench/http/compare.sh BUILD_DIR [SECONDS_PER_RUN] [ROUNDS]
#
# Defaults: 5-second runs, 3 rounds. Printed per variant and load: the req/s ratio, the p99
# ratio and the CPU ratio (user + system time of the server process per 1,000 answered
# requests), each stowlet over nginx; the targets are req/s >= 1 and p99, CPU <= 1.
#
# BUILD_DIR holds bench/http/http_bench_server (the bench preset builds it), which runs the
# real Server on a feed file. Needs wrk, nginx (Debian packages wrk and nginx-light or nginx)
# and python3. The ports derive from the checkout's folder name, so that checkouts side by
# side do not clash; nginx runs from a temporary prefix. Both servers stop at the end.
#
# VARIANTS and LOADS (space-separated lists) narrow the run, e.g. VARIANTS=small-304 LOADS=2x4.
# Variants: small small-304 large large-304 index small-gzip mid-gzip large-gzip small-etag.
#
# On a shared machine, pin both servers and wrk to fixed cores (taskset(1) lists), the same
# cores for either server: SERVER_CPUS=13 WRK_CPUS=14 bench/http/compare.sh build/bench
set -euo pipefail

build_dir=${1:?usage: compare.sh BUILD_DIR [SECONDS_PER_RUN] [ROUNDS]}
seconds=${2:-5}
rounds=${3:-3}
server_binary=$build_dir/bench/http/http_bench_server
nginx_binary=$(command -v nginx || echo /usr/sbin/nginx)
server_pin=() wrk_pin=()
[[ -n ${SERVER_CPUS:-} ]] && server_pin=(taskset -c "$SERVER_CPUS")
[[ -n ${WRK_CPUS:-} ]] && wrk_pin=(taskset -c "$WRK_CPUS")
for tool in wrk "$nginx_binary" "$server_binary"; do
  command -v "$tool" > /dev/null || { echo "missing: $tool" >&2; exit 1; }
done

checkout=$(basename "$(cd "$(dirname "$0")/../.." && pwd)")
base_port=$((20000 + $(echo "$checkout" | cksum | cut -d' ' -f1) % 20000))
small_port=$base_port large_port=$((base_port + 1)) nginx_port=$((base_port + 2)) mid_port=$((base_port + 3))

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

# Atom documents of about 20 KB, 500 KB and 2 MB, written once and served by both. The titles
# and summaries are words drawn at random (always the same draw) from a fixed list, so that they
# compress about as well as prose does (3:1), not as well as one sentence repeated would.
python3 - "$work/small.xml" 20480 "$work/mid.xml" 512000 "$work/large.xml" 2097152 << 'PY'
import random, sys
words = ('the of and to in is that for it as was with be by on not he this are or his from at which but have an '
         'they you were her she there been one all we their has would when if so no what up out about who them '
         'reading later article video recipe story news science music travel history review guide notes week '
         'garden kitchen river mountain station library market winter summer evening morning letter report '
         'people country city water light sound system program question number example problem service').split()
rng = random.Random(29)
text = lambda count: ' '.join(rng.choice(words) for _ in range(count))
entry = ('<entry><title>{title}</title><link href="https://example.org/{n}/{slug}"/>'
         '<id>tag:example.org,2024:{n}</id><updated>2024-03-09T10:11:12+00:00</updated>'
         '<summary>{summary}</summary></entry>\n')
head = ('<?xml version="1.0" encoding="utf-8"?>\n<feed xmlns="http://www.w3.org/2005/Atom">'
        '<title>stowlet</title>\n')
for path, size in zip(sys.argv[1::2], map(int, sys.argv[2::2])):
    body, n = head, 0
    while len(body) < size - 8:
        body += entry.format(n=n, title=text(6), slug=text(3).replace(' ', '-'), summary=text(rng.randint(20, 60)))
        n += 1
    open(path, 'w').write(body[:size - 8] + '</feed>\n')
PY

for size in small mid large; do
  port_var=${size}_port
  "${server_pin[@]}" "$server_binary" "$work/$size.xml" "${!port_var}" > "$work/$size.out" 2> "$work/$size.err" &
  pids+=($!)
  eval "${size}_pid=$!"
  for _ in $(seq 100); do grep -q listening "$work/$size.out" 2> /dev/null && break; sleep 0.05; done
  grep -q listening "$work/$size.out" || { echo "stowlet did not start: $(cat "$work/$size.err")" >&2; exit 1; }
done

# The index page exactly as stowlet sends it to wrk (which names stowlet's port in Host).
mkdir -p "$work/www"
python3 - "$small_port" "$work/www/index.html" << 'PY'
import socket, sys
port = int(sys.argv[1])
s = socket.create_connection(("127.0.0.1", port))
s.sendall(f"GET / HTTP/1.0\r\nHost: 127.0.0.1:{port}\r\n\r\n".encode())
data = b""
while chunk := s.recv(65536):
    data += chunk
open(sys.argv[2], "wb").write(data.split(b"\r\n\r\n", 1)[1])
PY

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
    location = /small/$token { default_type application/atom+xml; alias $work/small.xml; }
    location = /large/$token { default_type application/atom+xml; alias $work/large.xml; }
    # small.xml.gz, mid.xml.gz and large.xml.gz beside them hold the bytes stowlet sends compressed.
    location = /small-gzip/$token { default_type application/atom+xml; gzip_static on; gzip_vary on; gzip_http_version 1.0; alias $work/small.xml; }
    location = /mid-gzip/$token { default_type application/atom+xml; gzip_static on; gzip_vary on; gzip_http_version 1.0; alias $work/mid.xml; }
    location = /large-gzip/$token { default_type application/atom+xml; gzip_static on; gzip_vary on; gzip_http_version 1.0; alias $work/large.xml; }
  }
}
CONF
# Started as root, nginx's worker drops to an unprivileged user that must read the files.
chmod -R a+rX "$work"
"${server_pin[@]}" "$nginx_binary" -p "$work/nginx" -c "$work/nginx/nginx.conf" 2> "$work/nginx.err" &
pids+=($!)
nginx_master=$!
nginx_pid=
for _ in $(seq 100); do
  nginx_pid=$(cat "/proc/$nginx_master/task/$nginx_master/children" 2> /dev/null | awk '{ print $1 }')
  [[ -n $nginx_pid ]] && break
  sleep 0.05
done
[[ -n $nginx_pid ]] || { echo "nginx did not start: $(cat "$work/nginx.err")" >&2; exit 1; }
sleep 0.3

# Status line, Last-Modified, ETag, Content-Encoding, body length and hash of one GET, with the
# header line given as the third argument if any.
fetch() { python3 - "$1" "$2" "${3:-}" << 'PY'
import hashlib, socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
extra = sys.argv[3] + "\r\n" if sys.argv[3] else ""
s.sendall(f"GET {sys.argv[2]} HTTP/1.0\r\nHost: 127.0.0.1:{sys.argv[1]}\r\n{extra}\r\n".encode())
data = b""
while chunk := s.recv(65536):
    data += chunk
head, body = data.split(b"\r\n\r\n", 1)
lines = head.decode().split("\r\n")
field = lambda name: next((l.split(":", 1)[1].strip() for l in lines[1:] if l.lower().startswith(name + ":")), "-")
print(lines[0].split(" ")[1], len(body), hashlib.sha256(body).hexdigest(), field("last-modified"), field("etag"),
      field("content-encoding"), sep="|")
PY
}
# nginx's precompressed copies are the bytes stowlet sends, once it has made them (its first
# gzip request has them made).
for size in small mid large; do
  port_var=${size}_port
  for _ in $(seq 100); do
    IFS='|' read -r status length hash last tag coding <<< "$(fetch "${!port_var}" "/feed/$token" "Accept-Encoding: gzip")"
    [[ $coding == gzip ]] && break
    sleep 0.05
  done
  [[ $coding == gzip ]] || { echo "$size: stowlet sent no gzip" >&2; exit 1; }
  python3 - "${!port_var}" "/feed/$token" "$work/$size.xml.gz" << 'PY'
import socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
s.sendall(f"GET {sys.argv[2]} HTTP/1.0\r\nHost: x\r\nAccept-Encoding: gzip\r\n\r\n".encode())
data = b""
while chunk := s.recv(65536):
    data += chunk
open(sys.argv[3], "wb").write(data.split(b"\r\n\r\n", 1)[1])
PY
  chmod a+r "$work/$size.xml.gz"
  echo "$size feed: $(stat -c %s "$work/$size.xml") bytes plain, $(stat -c %s "$work/$size.xml.gz") gzip"
done

# Both must serve the same bytes before anything is measured.
declare -A modified tags
for variant in small large index small-gzip mid-gzip large-gzip; do
  size=${variant%-gzip}
  port_var=${size}_port
  stowlet_port=${!port_var:-$small_port}
  stowlet_path=/feed/$token nginx_path=/$variant/$token
  [[ $size == index ]] && stowlet_path=/ nginx_path=/
  accept=
  [[ $variant == *-gzip ]] && accept="Accept-Encoding: gzip"
  IFS='|' read -r status length hash last tag coding <<< "$(fetch "$stowlet_port" "$stowlet_path" "$accept")"
  IFS='|' read -r n_status n_length n_hash n_last n_tag n_coding <<< "$(fetch "$nginx_port" "$nginx_path" "$accept")"
  [[ $status == 200 && $n_status == 200 ]] || { echo "$variant: status $status / $n_status" >&2; exit 1; }
  [[ $hash == "$n_hash" ]] || { echo "$variant: different bodies ($length / $n_length bytes)" >&2; exit 1; }
  [[ $coding == "$n_coding" ]] || { echo "$variant: Content-Encoding $coding / $n_coding" >&2; exit 1; }
  [[ $variant == *-gzip ]] && continue
  modified[$size]=$last
  tags[stowlet-$size]=$tag tags[nginx-$size]=$n_tag
done

to_ms() {  # wrk prints 850.00us, 1.20ms or 1.02s
  awk -v v="$1" 'BEGIN { if (v ~ /us$/) print v / 1000; else if (v ~ /ms$/) print v + 0; else if (v ~ /s$/) print v * 1000; }'
}
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
ticks_per_second=$(getconf CLK_TCK)

results=$work/results
: > "$results"
read -r -a variants <<< "${VARIANTS:-small small-304 large large-304 index small-gzip mid-gzip large-gzip small-etag}"
read -r -a loads <<< "${LOADS:-2x4 4x50}"
for round in $(seq "$rounds"); do
  for variant in "${variants[@]}"; do
    size=${variant%%-*} kind=${variant#"${variant%%-*}"}
    for load in "${loads[@]}"; do
      for server in stowlet nginx; do
        if [[ $server == stowlet ]]; then
          port_var=${size}_port pid_var=${size}_pid
          port=${!port_var:-$small_port} pid=${!pid_var:-$small_pid} path=/feed/$token
        else
          port=$nginx_port pid=$nginx_pid path=/$size/$token
          [[ $kind == -gzip ]] && path=/$size-gzip/$token
        fi
        [[ $size == index ]] && path=/
        headers=()
        case $kind in
          -304) headers=(-H "If-Modified-Since: ${modified[$size]}") ;;
          -gzip) headers=(-H "Accept-Encoding: gzip") ;;
          -etag) headers=(-H "If-None-Match: ${tags[$server-$size]}") ;;
        esac
        before=$(cpu_ticks "$pid")
        out=$("${wrk_pin[@]}" wrk -t"${load%x*}" -c"${load#*x}" -d"${seconds}s" --latency "${headers[@]}" "http://127.0.0.1:$port$path")
        after=$(cpu_ticks "$pid")
        requests=$(awk '/requests in/ { print $1 }' <<< "$out")
        rps=$(awk '/^Requests\/sec:/ { print $2 }' <<< "$out")
        p99=$(awk '$1 == "99%" { print $2 }' <<< "$out")
        errors=$(awk '/Non-2xx|Socket errors/' <<< "$out")
        [[ -z $errors || $kind == -304 || $kind == -etag ]] || echo "$server $variant $load: $errors" >&2
        cpu=$(awk -v t=$((after - before)) -v r="$requests" -v hz="$ticks_per_second" 'BEGIN { print t / hz * 1000 / r * 1000 }')
        echo "$variant $load $server $rps $(to_ms "$p99") $cpu" >> "$results"
        echo "round $round: $variant $load $server ${rps} req/s, p99 ${p99}, ${cpu} ms CPU per 1000"
      done
    done
  done
done

python3 - "$results" << 'PY'
import statistics, sys
rows = [line.split() for line in open(sys.argv[1])]
def median(variant, load, server, column):
    return statistics.median(float(r[column]) for r in rows if r[:3] == [variant, load, server])
print()
print(f"{'variant':10} {'load':5} {'stowlet req/s':>13} {'nginx req/s':>11} {'req/s':>6} "
      f"{'p99 ms':>13} {'p99':>5} {'CPU ms/1000':>13} {'CPU':>5}")
order = lambda key: list(dict.fromkeys(r[key] for r in rows))
for variant in order(0):
    for load in order(1):
        s = [median(variant, load, "stowlet", c) for c in (3, 4, 5)]
        n = [median(variant, load, "nginx", c) for c in (3, 4, 5)]
        print(f"{variant:10} {load:5} {s[0]:13.0f} {n[0]:11.0f} {s[0] / n[0]:6.2f} "
              f"{s[1]:6.2f}/{n[1]:<6.2f} {s[1] / n[1]:5.2f} {s[2]:6.1f}/{n[2]:<6.1f} {s[2] / n[2]:5.2f}")
PY
