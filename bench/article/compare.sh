#!/usr/bin/env bash
# Side by side on one core: the article extraction in process with the library's own parser and
# with libxml2's (two rounds, interleaved), against Mozilla's Readability on jsdom, over the pages
# of the extraction corpus (unpacked by the extraction score tool); then hostile pages.
#   bench/article/compare.sh build/bench [PAGES_DIR] [CPU]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/bench}
pages=${2:-${TMPDIR:-/tmp}/stowlet-extraction/pages}
cpu=${3:-2}
bench=$build/bench/article/article_bench
[[ -d bench/article/node_modules ]] || (cd bench/article && npm ci --no-audit --no-fund --ignore-scripts >/dev/null)
for round in 1 2; do
  taskset -c "$cpu" "$bench" "$pages"
  taskset -c "$cpu" "$bench" --libxml2 "$pages"
done
taskset -c "$cpu" node bench/article/readability.js "$pages"

# Hostile pages: 20 MB of paragraphs (extraction reads the first 8 MiB), a nesting a million
# elements deep, one element with 200,000 attributes, 300,000 end tags that each look for an
# element below 500 open ones (libxml2 takes minutes on these two: set LIBXML2_HOSTILE=1), and
# nested lists.
hostile=$(mktemp -d)
trap 'rm -rf "$hostile"' EXIT
python3 - "$hostile" <<'PY'
import sys
d = sys.argv[1]
paragraph = "<p>" + "Running text of the article, with commas, clauses and full stops. " * 5 + "</p>"
open(d + "/big.html", "w").write("<html><body>" + "<p>Some running text, with commas, and <a href=/x>a link</a>.</p>\n" * 300000)
open(d + "/deep.html", "w").write("<html><body>" + "<div>" * 1000000 + "<p>Deep text, with commas, long enough to read as a paragraph.</p>")
open(d + "/attributes.html", "w").write("<html><body><div " + " ".join("a%d=x" % i for i in range(200000)) + ">" + paragraph * 5 + "</div>")
open(d + "/misnested.html", "w").write("<html><body>" + "<div>" * 500 + "<li>" + "</li><b></x>" * 300000 + paragraph)
# A list of 100,000 items with a list of its own in every other one, after the text: the prune
# rules ask for every item whether its list holds text of its own (once a list, or it is quadratic).
open(d + "/nested-lists.html", "w").write("<html><body><article>" + paragraph * 3 + "<ul>" +
    "<li><a href=/x>a</a> bb</li><li><ul><li><a href=/y>c</a> dd</li></ul></li>" * 50000 + "</ul></article>")
PY
taskset -c "$cpu" "$bench" "$hostile" big.html deep.html attributes.html misnested.html nested-lists.html
if [[ "${LIBXML2_HOSTILE:-0}" == 1 ]]; then
  taskset -c "$cpu" "$bench" --libxml2 "$hostile" big.html deep.html attributes.html misnested.html
else
  taskset -c "$cpu" "$bench" --libxml2 "$hostile" big.html deep.html
fi
