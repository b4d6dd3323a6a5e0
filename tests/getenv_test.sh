#!/usr/bin/env bash
# The environment is read in one place: the program's start-up (src/main) and the logger's
# filter (src/base/log.cpp). Nothing else in src/ may call getenv, so no variable can change
# what a library does behind the configuration's back. Fails with the offending lines.
# Usage: getenv_test.sh SOURCE_DIR
set -euo pipefail
cd "$1/src"
if found=$(grep -rnE --include='*.cpp' --include='*.hpp' '\b(secure_)?getenv\b|\benviron\b' . |
  grep -vE '^\./main/|^\./base/log\.cpp:'); then
  echo "the environment read outside src/main and the logger:"
  echo "$found"
  exit 1
fi
