#!/usr/bin/env bash
# The committed sources that programs in tools/ write are what those programs write today: each
# generator runs on a copy of the tree in a scratch directory (it writes beside itself, under
# ../src), and its output must equal the committed file byte for byte. The icons are left out:
# rsvg-convert's PNG bytes differ between librsvg versions.
# Usage: generated_files_test.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
scratch=$(mktemp -d "${TMPDIR:-/tmp}/stowlet-generated.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

status=0
for pair in gen_html_entities.py:src/html/html_entities.cpp gen_debug_escapes.py:src/main/fetch_command_escapes.cpp; do
  tool=${pair%%:*} output=${pair#*:}
  mkdir -p "$scratch/tools" "$scratch/$(dirname "$output")"
  cp "$source_dir/tools/$tool" "$scratch/tools/"
  python3 "$scratch/tools/$tool" > /dev/null
  if ! cmp -s "$scratch/$output" "$source_dir/$output"; then
    echo "tools/$tool writes another $output than the committed one:"
    diff -u "$source_dir/$output" "$scratch/$output" | head -20 || true
    status=1
  fi
done
exit $status
