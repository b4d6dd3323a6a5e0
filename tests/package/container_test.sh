#!/usr/bin/env bash
# The container recipe end to end with podman: the image builds from the package, holds no
# token, and runs stowlet as its own user on 0.0.0.0 inside, with the tokens from the
# environment and the feed on a volume; a link added through the published port is in the feed,
# `podman stop` ends it with status 0, and a new container on the same volume still has it.
# Skipped (status 77) without podman, or when the base image is not in podman's local store:
# the test pulls nothing. STOWLET_CONTAINER_BASE names another base (a Debian 12 image).
# Usage: container_test.sh SOURCE_DIR
source "$(dirname "$0")/lib.sh"
source_dir=$1
readonly SKIPPED=77
base=${STOWLET_CONTAINER_BASE:-docker.io/library/debian:12}
command -v podman > /dev/null || { echo "SKIP: no podman"; exit $SKIPPED; }
podman image exists "$base" || { echo "SKIP: $base is not in podman's local store"; exit $SKIPPED; }
compgen -G "$source_dir/build/release/stowlet_*.deb" > /dev/null || fail "no package: run make package"

name=stowlet-test-$$
image=localhost/$name volume=$name-feed
CLEANUPS+=("podman rmi -f $image > /dev/null 2>&1" "podman volume rm -f $volume > /dev/null 2>&1")
podman build --build-arg DEBIAN_IMAGE="$base" -f "$source_dir/packaging/container/Containerfile" \
  -t "$image" "$source_dir" > "$SCRATCH/build.log" 2>&1 || fail "podman build: $(tail -20 "$SCRATCH/build.log")"
expect_eq "files in /etc/stowlet of the image" "$(podman run --rm --entrypoint ls "$image" -A /etc/stowlet)" ""

port=$(free_port)
run_container() {
  podman run -d --name "$name" -p "127.0.0.1:$port:8001" --read-only -e STOWLET_PRIVATE_TOKEN -e STOWLET_FEED_TOKEN \
    -v "$volume:/var/lib/stowlet" "$image" > /dev/null || fail "podman run failed"
  CLEANUPS+=("podman rm -f $name > /dev/null 2>&1")
  local deadline=$((SECONDS + 20))
  until fetch -o /dev/null "http://127.0.0.1:$port/" 2> /dev/null; do
    ((SECONDS < deadline)) || fail "the container does not answer: $(podman logs "$name" 2>&1)"
    sleep 0.2
  done
}
STOWLET_PRIVATE_TOKEN=$(podman run --rm "$image" gen-token) STOWLET_FEED_TOKEN=$(podman run --rm "$image" gen-token)
export STOWLET_PRIVATE_TOKEN STOWLET_FEED_TOKEN
run_container
podman logs "$name" 2>&1 | grep -q 'HTTP server running on: http://0.0.0.0:8001$' || fail "not on 0.0.0.0: $(podman logs "$name" 2>&1)"
expect_eq "the container's user" "$(podman exec "$name" id -un):$(podman exec "$name" id -u)" stowlet:65532
# Tests stay on loopback: a URN is added without a page fetch.
answer=$(fetch --data-urlencode "token=$STOWLET_PRIVATE_TOKEN" --data-urlencode "url=urn:stowlet:container" \
  "http://127.0.0.1:$port/add")
expect_eq "POST /add" "$answer" Added
podman stop -t 20 "$name" > /dev/null
expect_eq "exit status after podman stop" "$(podman inspect "$name" --format '{{.State.ExitCode}}')" 0
podman rm "$name" > /dev/null

run_container
fetch "http://127.0.0.1:$port/feed/$STOWLET_FEED_TOKEN" | grep -q 'urn:stowlet:container' ||
  fail "the feed on the volume lost the link"
! podman logs "$name" 2>&1 | grep -qe "$STOWLET_PRIVATE_TOKEN" -e "$STOWLET_FEED_TOKEN" ||
  fail "a token is in the container's log"
echo "container: built from the package, Added through the published port, stopped with 0, the feed kept on $volume"
