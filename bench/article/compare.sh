#!/usr/bin/env bash
# Side by side on one core: the article extraction in process against Mozilla's Readability on
# jsdom, over the pages of the extraction corpus (unpacked by the extraction score tool).
#   bench/article/compare.sh build/bench [PAGES_DIR] [CPU]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/bench}
pages=${2:-${TMPDIR:-/tmp}/stowlet-extraction/pages}
cpu=${3:-2}
[[ -d bench/article/node_modules ]] || (cd bench/article && npm ci --no-audit --no-fund --ignore-scripts >/dev/null)
taskset -c "$cpu" "$build/bench/article/article_bench" "$pages"
taskset -c "$cpu" node bench/article/readability.js "$pages"
# Hostile pages: 20 MB of paragraphs (extraction reads the first 8 MiB) and a nesting a
# million elements deep.
hostile=$(mktemp -d)
trap 'rm -rf "$hostile"' EXIT
python3 - "$hostile" <<'PY'
import sys
d = sys.argv[1]
open(d + "/big.html", "w").write("<html><body>" + "<p>Some running text, with commas, and <a href=/x>a link</a>.</p>\n" * 300000)
open(d + "/deep.html", "w").write("<html><body>" + "<div>" * 1000000 + "<p>Deep text, with commas, long enough to read as a paragraph.</p>")
PY
taskset -c "$cpu" "$build/bench/article/article_bench" "$hostile" big.html deep.html
