#!/usr/bin/env bash
# The man page: mandoc's lint has nothing to say, and man renders it without a warning.
# Usage: man_page_test.sh PAGE
source "$(dirname "$0")/lib.sh"
page=$1
lint=$(mandoc -T lint -W warning "$page" 2>&1) || fail "mandoc -T lint: $lint"
[[ -z $lint ]] || fail "mandoc -T lint: $lint"
# Style notes too, except those about pages of other packages, which depend on what this
# machine has installed (and on mandoc's own index, which Debian does not build).
style=$(mandoc -T lint -W style "$page" 2>&1 | grep -v -e 'referenced manual not found' -e 'mandoc\.db' || true)
[[ -z $style ]] || fail "mandoc -T lint -W style: $style"

rendered=$(MANWIDTH=80 man -l "$page" 2> "$SCRATCH/man.err") || fail "man -l failed: $(cat "$SCRATCH/man.err")"
[[ ! -s $SCRATCH/man.err ]] || fail "man -l warns: $(cat "$SCRATCH/man.err")"
for section in NAME SYNOPSIS COMMANDS ENVIRONMENT ENDPOINTS FILES "EXIT STATUS" EXAMPLES LIMITS SECURITY; do
  grep -qx "$section" <<< "$rendered" || fail "the rendered page has no $section section"
done
echo "man page: $(wc -l <<< "$rendered") lines rendered"
