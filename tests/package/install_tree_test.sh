#!/usr/bin/env bash
# `cmake --install BUILD --prefix DIR` lays out the package's files below DIR (the package's
# /usr), with their modes, and nothing outside it.
# Usage: install_tree_test.sh BUILD_DIR EXPECTED_FILES
source "$(dirname "$0")/lib.sh"
build=$1 expected=$2
prefix="$SCRATCH/prefix"
cmake --install "$build" --prefix "$prefix" > "$SCRATCH/install.log" || fail "cmake --install: $(cat "$SCRATCH/install.log")"
(cd "$prefix" && find . -type f -printf '%m %P\n' | awk '{ printf "%04d usr/%s\n", $1, $2 }' | sort) > "$SCRATCH/files"
grep -v '^#' "$expected" | sort > "$SCRATCH/expected"
diff -u "$SCRATCH/expected" "$SCRATCH/files" || fail "the installed tree differs from $expected"
zcat "$prefix/share/man/man1/stowlet.1.gz" | grep -q '^\.Dt STOWLET 1' || fail "the man page is not the gzipped source"
echo "install tree: $(wc -l < "$SCRATCH/files") files below the prefix"
