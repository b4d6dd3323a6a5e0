#!/usr/bin/env bash
# Scores the readable copies on the extraction corpus, in process (article_score), with the
# structure figures: captions kept and wp-caption images kept.
#   bench/article/score.sh BUILD_DIR [CORPUS] [article_score options: --misses, --figures, --page FILE]
# CORPUS is the folder holding pages.tar.xz and its README (default ../shared/testdata/extraction
# beside the checkout); the archive is unpacked once under $TMPDIR.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:?usage: score.sh BUILD_DIR [CORPUS] [OPTIONS]}
corpus=${2:-../shared/testdata/extraction}
shift $(( $# < 2 ? $# : 2 ))
archive=$corpus/pages.tar.xz
[[ -f $archive ]] || { echo "score.sh: no $archive" >&2; exit 1; }
unpacked=${TMPDIR:-/tmp}/stowlet-corpus
stamp=$(stat -c '%Y:%s' "$archive")
if [[ ! -f $unpacked/.stamp || $(cat "$unpacked/.stamp") != "$stamp" ]]; then
  rm -rf "$unpacked"
  mkdir -p "$unpacked"
  tar -xJf "$archive" -C "$unpacked"
  echo "$stamp" >"$unpacked/.stamp"
fi
exec "$build/bench/article/article_score" "$@" "$unpacked"
