#!/usr/bin/env bash
# A library's headers under src/<library>/internal/ are its own: no other library includes
# them (tests, fuzz targets and benchmarks may). Fails with the offending lines.
# Usage: internal_headers_test.sh SOURCE_DIR
set -euo pipefail
cd "$1/src"
status=0
for library in */; do
  library=${library%/}
  if found=$(grep -rn --include='*.cpp' --include='*.hpp' "#include \"$library/internal/" . | grep -v "^\./$library/"); then
    echo "$library's internal headers included from outside it:"
    echo "$found"
    status=1
  fi
done
exit $status
