#!/usr/bin/env bash
# lintian on the .deb: no error and no warning. Its whole output (info tags included) is printed.
# Usage: lintian_test.sh DEB
source "$(dirname "$0")/lib.sh"
deb=$1
[[ -f $deb ]] || fail "$deb is missing: run make package"
# lintian refuses nothing as root but says so on every run; the note is not a finding.
output=$(lintian --display-info --pedantic "$deb" 2>&1 | grep -v 'running with root privileges' || true)
echo "lintian: ${output:-no tags}"
if grep -Eq '^[EW]: ' <<< "$output"; then
  fail "lintian reports errors or warnings"
fi
