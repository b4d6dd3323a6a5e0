# Shared by the package tests: failure reporting, a scratch directory removed on exit, and a
# stowlet started on a free loopback port. Every wait is bounded.
set -euo pipefail

SCRATCH=$(mktemp -d "${TMPDIR:-/tmp}/stowlet-package-test.XXXXXX")
CLEANUPS=()
cleanup() {
  local index
  for ((index = ${#CLEANUPS[@]} - 1; index >= 0; index--)); do eval "${CLEANUPS[index]}" || true; done
  rm -rf "$SCRATCH"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# expect_eq WHAT ACTUAL EXPECTED
expect_eq() {
  [[ $2 == "$3" ]] || fail "$1: got '$2', expected '$3'"
}

# A TCP port that was free on 127.0.0.1 a moment ago.
free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# wait_for_line FILE REGEX SECONDS: prints the first matching line, fails after SECONDS.
wait_for_line() {
  local deadline=$((SECONDS + $3)) line
  while ((SECONDS < deadline)); do
    if line=$(grep -m1 -E "$2" "$1" 2>/dev/null); then
      echo "$line"
      return 0
    fi
    sleep 0.1
  done
  fail "no line matching '$2' in $1 within $3 s: $(cat "$1" 2>/dev/null)"
}

# start_stowlet BINARY FEED [WRAPPER...]: runs the service with fresh tokens on a port the
# system picks and sets PRIVATE_TOKEN, FEED_TOKEN, STOWLET_PID (the process started, the
# wrapper if there is one), SERVICE_PID (stowlet itself) and STOWLET_HTTP_PORT.
start_stowlet() {
  local binary=$1 feed=$2
  shift 2
  PRIVATE_TOKEN=$("$binary" gen-token)
  FEED_TOKEN=$("$binary" gen-token)
  STOWLET_LOG_FILE="$SCRATCH/stowlet.log"
  STOWLET_PRIVATE_TOKEN=$PRIVATE_TOKEN STOWLET_FEED_TOKEN=$FEED_TOKEN STOWLET_ADDRESS=127.0.0.1 \
    STOWLET_PORT=0 STOWLET_LOG=info "$@" "$binary" "$feed" 2> "$STOWLET_LOG_FILE" &
  STOWLET_PID=$!
  CLEANUPS+=("kill -KILL $STOWLET_PID 2>/dev/null; wait $STOWLET_PID 2>/dev/null")
  local line
  line=$(wait_for_line "$STOWLET_LOG_FILE" 'Feed available at: http://127\.0\.0\.1:[0-9]+/' 20)
  SERVICE_PID=$STOWLET_PID
  if (($# > 0)); then
    SERVICE_PID=$(cat "/proc/$STOWLET_PID/task/$STOWLET_PID/children")
    [[ $SERVICE_PID =~ ^[0-9]+\ ?$ ]] || fail "$1 runs no single child: '$SERVICE_PID'"
    CLEANUPS+=("kill -KILL $SERVICE_PID 2>/dev/null")
  fi
  STOWLET_HTTP_PORT=$(sed -E 's|.*http://127\.0\.0\.1:([0-9]+)/.*|\1|' <<< "$line")
}

# stop_stowlet: SIGTERM to the service, then waits (bounded) for a clean exit.
stop_stowlet() {
  kill -TERM $SERVICE_PID
  local deadline=$((SECONDS + 20))
  while kill -0 "$STOWLET_PID" 2>/dev/null && ((SECONDS < deadline)); do sleep 0.1; done
  kill -0 "$STOWLET_PID" 2>/dev/null && fail "stowlet did not stop within 20 s of SIGTERM"
  local status=0
  wait "$STOWLET_PID" || status=$?
  expect_eq "exit status after SIGTERM" "$status" 0
}

# curl with a deadline, quiet, failing on transport errors only.
fetch() {
  curl --silent --show-error --max-time 20 "$@"
}
