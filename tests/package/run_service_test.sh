#!/usr/bin/env bash
# scripts/run-service (what `make run` uses): it makes the environment file with two tokens on
# first run, and the curl line it prints adds a link when pasted into a fresh shell as printed.
# Usage: run_service_test.sh RUN_SERVICE STOWLET_BINARY
source "$(dirname "$0")/lib.sh"
script=$1 binary=$2
env_file="$SCRATCH/stowlet test.env"   # a space in the path, as users' paths may have
# The port comes from the environment, as a user's `STOWLET_PORT=... make run` would give it.
port=$(free_port)
env -i PATH="$PATH" STOWLET_PORT="$port" STOWLET_LOG=info \
  bash "$script" "$binary" "$SCRATCH/data/feed.xml" "$env_file" 2> "$SCRATCH/err" &
pid=$!
CLEANUPS+=("kill $pid 2>/dev/null; wait $pid 2>/dev/null")
wait_for_line "$SCRATCH/err" 'HTTP server running on' 20 > /dev/null
expect_eq "mode of the environment file" "$(stat -c %a "$env_file")" 600
grep -Eq '^STOWLET_PRIVATE_TOKEN=[A-Za-z0-9]{32}$' "$env_file" || fail "no private token in $env_file"

line=$(sed -n 's/^Add a link: //p' "$SCRATCH/err")
[[ $line == *"127.0.0.1:$port/add"* ]] || fail "the printed line names another address: $line"
! grep -q "$(sed -n 's/^STOWLET_PRIVATE_TOKEN=//p' "$env_file")" "$SCRATCH/err" || fail "the private token was printed"
# Tests stay on loopback: the example page becomes a URN that the service does not fetch.
answer=$(env -i PATH="$PATH" HOME="$SCRATCH" bash -c "${line//https:\/\/example.org\//urn:stowlet:run-service}" 2> /dev/null)
expect_eq "the printed curl line" "$answer" "Added"
kill -TERM "$pid"
echo "run-service: printed line works: $line"
