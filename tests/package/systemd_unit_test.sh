#!/usr/bin/env bash
# The unit as installed by the package: `systemd-analyze verify` has nothing to say, and the
# sandbox's exposure by `systemd-analyze security --offline=true` is at most 2.0. Both run on the
# unpacked package, so the unit's ExecStart and man page are the package's own.
# Usage: systemd_unit_test.sh DEB
source "$(dirname "$0")/lib.sh"
readonly MAX_EXPOSURE=2.0
deb=$1
[[ -f $deb ]] || fail "$deb is missing: run make package"
root="$SCRATCH/root"
dpkg-deb -x "$deb" "$root"
unit_dir="$root/usr/lib/systemd/system"
# The targets and slices the unit is ordered against come from the system's systemd.
for unit in /lib/systemd/system/*.target /lib/systemd/system/*.slice; do
  [[ -e $unit ]] && cp -n "$unit" "$unit_dir/"
done

# The man page named in Documentation= must be found where the package puts it.
verify=$(MANPATH="$root/usr/share/man" systemd-analyze verify --root="$root" stowlet.service 2>&1) ||
  fail "systemd-analyze verify failed: $verify"
[[ -z $verify ]] || fail "systemd-analyze verify reports: $verify"

security=$(systemd-analyze security --offline=true --root="$root" --no-pager stowlet.service 2>&1) ||
  fail "systemd-analyze security failed: $security"
exposure=$(grep -oE 'Overall exposure level for stowlet\.service: [0-9.]+' <<< "$security" | grep -oE '[0-9.]+$') ||
  fail "no exposure figure in: $security"
echo "systemd-analyze security --offline=true: exposure $exposure (at most $MAX_EXPOSURE)"
grep '✗' <<< "$security" || true
python3 -c "import sys; sys.exit(0 if float('$exposure') <= $MAX_EXPOSURE else 1)" ||
  fail "exposure $exposure is over $MAX_EXPOSURE"
