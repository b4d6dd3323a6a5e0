#!/usr/bin/env bash
# The feed's latency while adds wait on a slow page: wrk polls the feed (20 KB, 2 threads x 4
# connections) with no add running, then while adds of a page that accepts and never answers
# run back to back, one per request worker, each to the fetch deadline (15 s) and a save.
# Rounds alternate between the two; the medians of the p99 latencies and their ratio (busy
# over quiet) are printed.
#
#   bench/http/slow_add.sh STOWLET_BINARY [SECONDS_PER_RUN] [ROUNDS]
#
# Defaults: 20-second runs (longer than the fetch deadline, so that the adds' saves fall inside
# them), 3 rounds. Needs wrk, curl and python3. Pin with SERVER_CPUS and
# WRK_CPUS (taskset(1) lists) on a shared machine, as for compare.sh.
set -euo pipefail

binary=$(realpath "${1:?usage: slow_add.sh STOWLET_BINARY [SECONDS_PER_RUN] [ROUNDS]}")
seconds=${2:-20}
rounds=${3:-3}
server_pin=() wrk_pin=()
[[ -n ${SERVER_CPUS:-} ]] && server_pin=(taskset -c "$SERVER_CPUS")
[[ -n ${WRK_CPUS:-} ]] && wrk_pin=(taskset -c "$WRK_CPUS")
for tool in wrk curl python3; do command -v "$tool" > /dev/null || { echo "missing: $tool" >&2; exit 1; }; done

checkout=$(basename "$(cd "$(dirname "$0")/../.." && pwd)")
port=$((20000 + ($(echo "$checkout" | cksum | cut -d' ' -f1) + 7) % 20000))
silent_port=$((port + 1))
workers=4
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2> /dev/null || true; done
  wait 2> /dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A page that takes every connection and never answers.
python3 - "$silent_port" > /dev/null 2>&1 << 'PY' &
import socket, sys
server = socket.socket()
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(("127.0.0.1", int(sys.argv[1])))
server.listen(64)
held = []
while True:
    held.append(server.accept()[0])
PY
pids+=($!)

export STOWLET_PRIVATE_TOKEN=slowaddslowaddslowaddslowaddslow STOWLET_FEED_TOKEN=feedfeedfeedfeedfeedfeedfeedfeed
export STOWLET_PORT=$port STOWLET_LOG=warn
# A feed of about 20 KB: the first run creates the file, then entries are appended by hand.
"${server_pin[@]}" "$binary" "$work/feed.xml" 2> "$work/stowlet.err" &
pids+=($!)
for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$port/" && break; sleep 0.05; done
for i in $(seq 60); do
  curl -s -o /dev/null -d "token=$STOWLET_PRIVATE_TOKEN" -d "url=urn:bench:$i" \
    -d "title=Something worth reading later, number $i" "http://127.0.0.1:$port/add"
done
feed_url=http://127.0.0.1:$port/feed/$STOWLET_FEED_TOKEN
echo "feed: $(curl -s "$feed_url" | wc -c) bytes"

to_ms() {
  awk -v v="$1" 'BEGIN { if (v ~ /us$/) print v / 1000; else if (v ~ /ms$/) print v + 0; else if (v ~ /s$/) print v * 1000; }'
}
adds=0
add_loop() {  # adds of the silent page, one after another
  local worker=$1 n=0
  while :; do
    curl -s -o /dev/null -d "token=$STOWLET_PRIVATE_TOKEN" \
      -d "url=http://127.0.0.1:$silent_port/$worker/$n/$RANDOM" "http://127.0.0.1:$port/add" || true
    n=$((n + 1))
  done
}

results=$work/results
: > "$results"
for round in $(seq "$rounds"); do
  for mode in quiet busy; do
    loop_pids=()
    if [[ $mode == busy ]]; then
      for w in $(seq "$workers"); do add_loop "$w" & loop_pids+=($!); done
      sleep 1  # every worker is waiting on the page
    fi
    out=$("${wrk_pin[@]}" wrk -t2 -c4 -d"${seconds}s" --latency "$feed_url")
    for pid in "${loop_pids[@]}"; do kill "$pid" 2> /dev/null || true; done
    p99=$(awk '$1 == "99%" { print $2 }' <<< "$out")
    rps=$(awk '/^Requests\/sec:/ { print $2 }' <<< "$out")
    echo "$mode $(to_ms "$p99") $rps" >> "$results"
    echo "round $round: $mode p99 $p99, $rps req/s"
    # Adds cut off by the kill above still finish inside the service; let them go.
    [[ $mode == busy ]] && sleep 16
  done
done

python3 - "$results" << 'PY'
import statistics, sys
rows = [line.split() for line in open(sys.argv[1])]
med = lambda mode, col: statistics.median(float(r[col]) for r in rows if r[0] == mode)
quiet, busy = med("quiet", 1), med("busy", 1)
print(f"\nfeed p99: {quiet:.3f} ms with no add, {busy:.3f} ms while {4} adds wait on a silent page: "
      f"{busy / quiet:.2f}x (req/s {med('quiet', 2):.0f} / {med('busy', 2):.0f})")
PY
