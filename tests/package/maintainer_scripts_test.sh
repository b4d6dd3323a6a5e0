#!/usr/bin/env bash
# The maintainer scripts, run on the unpacked package through DPKG_ROOT (with systemd's helpers
# replaced by stubs that only record their calls): the first configure writes the environment
# file with two fresh tokens, root-only and never printed; an upgrade keeps it; purge removes it
# and leaves the feed and the archive.
# Usage: maintainer_scripts_test.sh DEB
source "$(dirname "$0")/lib.sh"
deb=$1
[[ -f $deb ]] || fail "$deb is missing: run make package"
root="$SCRATCH/root"
dpkg-deb -x "$deb" "$root"
dpkg-deb -e "$deb" "$SCRATCH/control"
mkdir -p "$SCRATCH/stubs"
for tool in deb-systemd-helper deb-systemd-invoke systemctl; do
  printf '#!/bin/sh\necho "%s $*" >> "%s/calls"\n' "$tool" "$SCRATCH" > "$SCRATCH/stubs/$tool"
  chmod +x "$SCRATCH/stubs/$tool"
done
run_script() {
  DPKG_ROOT=$root PATH="$SCRATCH/stubs:$PATH" sh "$SCRATCH/control/$1" "${@:2}" > "$SCRATCH/out" 2>&1 ||
    fail "$1 ${*:2} failed: $(cat "$SCRATCH/out")"
}
env_file="$root/etc/stowlet/stowlet.env"

run_script postinst configure
[[ -f $env_file ]] || fail "postinst wrote no $env_file"
expect_eq "mode and owner of the environment file" "$(stat -c '%a %u:%g' "$env_file")" "600 0:0"
private=$(sed -n 's/^STOWLET_PRIVATE_TOKEN=//p' "$env_file")
feed=$(sed -n 's/^STOWLET_FEED_TOKEN=//p' "$env_file")
[[ $private =~ ^[A-Za-z0-9]{32}$ && $feed =~ ^[A-Za-z0-9]{32}$ ]] || fail "tokens are not 32 letters and digits"
[[ $private != "$feed" ]] || fail "the two tokens are equal"
[[ ! -s $SCRATCH/out ]] || fail "postinst printed: $(cat "$SCRATCH/out")"
grep -q 'deb-systemd-helper enable stowlet.service' "$SCRATCH/calls" || fail "the unit was not enabled: $(cat "$SCRATCH/calls")"
# Without a running systemd (DPKG_ROOT, container, chroot) nothing is started.
! grep -q 'deb-systemd-invoke' "$SCRATCH/calls" || fail "postinst started the unit: $(cat "$SCRATCH/calls")"

# The tokens make a configuration the service accepts.
grep -qx 'STOWLET_ARCHIVE=/var/lib/stowlet/archive.db' "$env_file" || fail "the environment file names no archive"
(set -a; source "$env_file"; STOWLET_PORT=0; STOWLET_ARCHIVE=$SCRATCH/archive.db; "$root/usr/bin/stowlet" "$SCRATCH/feed.xml" 2> "$SCRATCH/service.err" &
 pid=$!; wait_for_line "$SCRATCH/service.err" 'HTTP server running|Unable to' 20 > /dev/null; kill "$pid"; wait "$pid" || true)
grep -q 'HTTP server running' "$SCRATCH/service.err" || fail "the service refused the tokens: $(cat "$SCRATCH/service.err")"

# An upgrade keeps the file as it is.
before=$(sha256sum < "$env_file")
run_script prerm upgrade 0.4.0
run_script postinst configure 0.3.0
expect_eq "environment file after an upgrade" "$(sha256sum < "$env_file")" "$before"

# Removal keeps it; purge removes it and its directory, and leaves the feed.
mkdir -p "$root/var/lib/stowlet" && echo '<feed/>' > "$root/var/lib/stowlet/feed.xml"
cp "$SCRATCH/archive.db" "$root/var/lib/stowlet/archive.db"
run_script prerm remove
run_script postrm remove
[[ -f $env_file ]] || fail "remove deleted the environment file"
run_script postrm purge
[[ ! -e $env_file && ! -e $root/etc/stowlet ]] || fail "purge left $env_file"
[[ -f $root/var/lib/stowlet/feed.xml && -f $root/var/lib/stowlet/archive.db ]] || fail "purge removed the feed or the archive"
echo "maintainer scripts: tokens written once (0600 root), kept on upgrade, removed on purge"
