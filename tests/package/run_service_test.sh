#!/usr/bin/env bash
# scripts/run-service (what `make run` uses): it makes the environment file with two tokens on
# first run, prints the feed's real address and a curl line that adds a link when pasted into a
# fresh shell as printed, lets the environment win over the file's lines, and refuses a port that
# is in use before it starts the service.
# Usage: run_service_test.sh RUN_SERVICE STOWLET_BINARY
source "$(dirname "$0")/lib.sh"
script=$1 binary=$2
env_file="$SCRATCH/stowlet test.env"   # a space in the path, as users' paths may have

# run_script LOG [VARIABLE=VALUE...]: starts the script in a clean environment with those
# variables, as a user's `VARIABLE=VALUE make run` would give them, and sets pid.
run_script() {
  local log=$1
  shift
  env -i PATH="$PATH" STOWLET_LOG=info "$@" \
    bash "$script" "$binary" "$SCRATCH/data/feed.xml" "$env_file" 2> "$log" &
  pid=$!
  CLEANUPS+=("kill $pid 2>/dev/null; wait $pid 2>/dev/null")
}

# stop_script: SIGTERM, then a bounded wait for the service to exit.
stop_script() {
  kill -TERM "$pid"
  local deadline=$((SECONDS + 20))
  while kill -0 "$pid" 2>/dev/null && ((SECONDS < deadline)); do sleep 0.1; done
  kill -0 "$pid" 2>/dev/null && fail "the service did not stop within 20 s of SIGTERM"
  wait "$pid" || true
}

port=$(free_port)
run_script "$SCRATCH/err" STOWLET_PORT="$port"
wait_for_line "$SCRATCH/err" 'HTTP server running on' 20 > /dev/null
expect_eq "mode of the environment file" "$(stat -c %a "$env_file")" 600
grep -Eq '^STOWLET_PRIVATE_TOKEN=[A-Za-z0-9]{32}$' "$env_file" || fail "no private token in $env_file"

line=$(sed -n 's/^Add a link: //p' "$SCRATCH/err")
[[ $line == *"127.0.0.1:$port/add"* ]] || fail "the printed line names another address: $line"
! grep -q "$(sed -n 's/^STOWLET_PRIVATE_TOKEN=//p' "$env_file")" "$SCRATCH/err" || fail "the private token was printed"
# Tests stay on loopback: the example page becomes a URN that the service does not fetch.
answer=$(env -i PATH="$PATH" HOME="$SCRATCH" bash -c "${line//https:\/\/example.org\//urn:stowlet:run-service}" 2> /dev/null)
expect_eq "the printed curl line" "$answer" "Added"

# The feed's address is printed in full, as a feed reader needs it.
feed_url=$(sed -n 's/^Feed URL: *//p' "$SCRATCH/err")
expect_eq "the printed feed address" "$feed_url" \
  "http://127.0.0.1:$port/feed/$(sed -n 's/^STOWLET_FEED_TOKEN=//p' "$env_file")"
fetch -o "$SCRATCH/feed.xml" "$feed_url"
grep -q 'urn:stowlet:run-service' "$SCRATCH/feed.xml" || fail "the printed feed address serves no feed with the link"

# A second run on the port in use stops before the service starts and names a free way out.
status=0
env -i PATH="$PATH" STOWLET_PORT="$port" timeout 20 \
  bash "$script" "$binary" "$SCRATCH/data/feed.xml" "$env_file" 2> "$SCRATCH/busy" || status=$?
expect_eq "exit status on a port in use" "$status" 1
grep -q "already listens on 127.0.0.1:$port" "$SCRATCH/busy" || fail "no port message: $(cat "$SCRATCH/busy")"
grep -qF "STOWLET_PORT=$((port + 1)) make run" "$SCRATCH/busy" || fail "no other port offered: $(cat "$SCRATCH/busy")"
stop_script

# A STOWLET_PORT line in the file counts, unless the environment sets the variable.
expect_serving_on() {
  wait_for_line "$1" 'HTTP server running on' 20 | grep -q "http://127.0.0.1:$2\$" ||
    fail "not serving on port $2: $(cat "$1")"
}
file_port=$(free_port)
echo "STOWLET_PORT=$file_port" >> "$env_file"
run_script "$SCRATCH/environment-wins" STOWLET_PORT="$port"
expect_serving_on "$SCRATCH/environment-wins" "$port"
stop_script
run_script "$SCRATCH/file-counts"
expect_serving_on "$SCRATCH/file-counts" "$file_port"
stop_script
echo "run-service: printed lines work: $line"
