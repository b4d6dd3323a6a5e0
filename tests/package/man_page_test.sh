#!/usr/bin/env bash
# The man page: mandoc's lint has nothing to say, and man renders it without a warning, with
# the product and its version in the footer (not "BSD", and the page's own date, not the
# reader's) and its sections.
# Usage: man_page_test.sh PAGE VERSION
source "$(dirname "$0")/lib.sh"
page=$1 version=$2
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
header=$(head -n 1 <<< "$rendered") footer=$(tail -n 1 <<< "$rendered")
date=$(sed -n 's/^\.Dd //p' "$page")
[[ $header =~ ^STOWLET\(1\)\ +General\ Commands\ Manual\ +STOWLET\(1\)$ ]] || fail "header: '$header'"
[[ $footer =~ ^stowlet\ $version\ +$date\ +stowlet\ $version$ ]] || fail "footer: '$footer'"
# Lines joined: where the sentence wraps depends on the text around it.
grep -qF '"Unable to read configuration: reason"' <<< "$(man -l -E ascii "$page" 2> /dev/null | col -b | tr -s ' \n' '  ')" ||
  fail "the configuration failure is not rendered as written"
echo "man page: $(wc -l <<< "$rendered") lines rendered"
