#!/usr/bin/env bash
# Feed readers against the built service on a loopback port: curl --compressed, feedparser
# (gzip, then its ETag and date), newsboat through libcurl (it sends its stored ETag and date
# from its third run on: the first run of a fresh cache does not keep them) and a conditional
# GET with If-None-Match alone. Each gets the feed's bytes or a 304, and the access log shows
# each status. Exits 77 (skipped) when a reader is not installed: STOWLET_TEST_TOOLS=1
# scripts/install-deps installs them.
#
#   tests/e2e/feed_readers_test.sh build/dev/src/main/stowlet
set -euo pipefail

binary=${1:?usage: feed_readers_test.sh STOWLET_BINARY}
python=/usr/bin/python3
command -v curl > /dev/null && command -v newsboat > /dev/null && "$python" -c 'import feedparser' 2> /dev/null ||
  { echo "skipped: needs curl, newsboat and python3-feedparser"; exit 77; }

work=$(mktemp -d)
pid=
cleanup() {
  [[ -n $pid ]] && kill "$pid" 2> /dev/null && wait "$pid" 2> /dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; echo "--- service log:" >&2; cat "$work/log" >&2; exit 1; }

private=readers0123456789abcdefghijklmnop feed_token=feedrdr0123456789abcdefghijklmnop
STOWLET_PRIVATE_TOKEN=$private STOWLET_FEED_TOKEN=$feed_token STOWLET_ADDRESS=127.0.0.1 STOWLET_PORT=0 \
  STOWLET_LOG=debug "$binary" "$work/feed.xml" 2> "$work/log" &
pid=$!
port=
for _ in $(seq 100); do
  port=$(sed -n 's|.*Feed available at: http://127.0.0.1:\([0-9]*\)/feed/.*|\1|p' "$work/log")
  [[ -n $port ]] && break
  sleep 0.05
done
[[ -n $port ]] || fail "the service did not start"
url=http://127.0.0.1:$port/feed/$feed_token

# A link whose page cannot be fetched (nothing listens on port 1) is still added.
[[ $(curl -s --max-time 20 --data "token=$private&url=http://127.0.0.1:1/article" "http://127.0.0.1:$port/add") == Added ]] ||
  fail "the link was not added"

# curl --compressed: the gzip form, once it is made (the add has it made at once).
coding=
for _ in $(seq 100); do
  curl -s --max-time 5 --compressed -D "$work/head" -o "$work/body" "$url"
  coding=$(tr -d '\r' < "$work/head" | sed -n 's/^Content-Encoding: //Ip')
  [[ $coding == gzip ]] && break
  sleep 0.05
done
[[ $coding == gzip ]] || fail "curl --compressed got no gzip"
cmp -s "$work/body" "$work/feed.xml" || fail "curl --compressed: the bytes differ from the feed file"
tag=$(tr -d '\r' < "$work/head" | sed -n 's/^ETag: //Ip')

# feedparser sends gzip; then its ETag and Last-Modified, and gets 304.
"$python" - "$url" "$tag" << 'PY' || fail "feedparser"
import sys, feedparser
url, tag = sys.argv[1], sys.argv[2]
first = feedparser.parse(url)
assert first.status == 200 and not first.bozo, (first.status, first.get("bozo_exception"))
assert [entry.link for entry in first.entries] == ["http://127.0.0.1:1/article"], first.entries
assert first.headers.get("content-encoding") == "gzip" and first.etag == tag, first.headers
again = feedparser.parse(url, etag=first.etag, modified=first.modified)
assert again.status == 304, again.status
PY

# newsboat: three reloads into a fresh cache; the third sends what the second kept.
mkdir "$work/newsboat"
echo "$url" > "$work/newsboat/urls"
: > "$work/newsboat/config"
for run in 1 2 3; do
  unread=$(HOME=$work/newsboat timeout 30 newsboat -u "$work/newsboat/urls" -c "$work/newsboat/cache.db" \
    -C "$work/newsboat/config" -x reload print-unread)
  [[ $unread == "1 unread articles" ]] || fail "newsboat run $run: $unread"
done

# If-None-Match alone, with the tag of the plain form (no Accept-Encoding).
plain_tag=$(curl -s --max-time 5 -D - -o /dev/null "$url" | tr -d '\r' | sed -n 's/^ETag: //Ip')
[[ -n $plain_tag && $plain_tag != "$tag" ]] || fail "plain tag $plain_tag, gzip tag $tag"
rm -f "$work/body"
curl -s --max-time 5 -D "$work/head" -o "$work/body" -H "If-None-Match: $plain_tag" "$url"
[[ $(head -1 "$work/head" | tr -d '\r') == "HTTP/1.1 304 Not Modified" && ! -s $work/body ]] ||
  fail "If-None-Match: $(head -1 "$work/head")"

kill "$pid"
wait "$pid" || true
pid=
# The access log: one record per request, with its status.
log_of() { grep -F "\"GET /feed/STOWLET_FEED_TOKEN\"" "$work/log" | grep -F "$1" | sed 's/.*" \([0-9][0-9][0-9]\) ".*/\1/' | tr '\n' ' '; }
[[ $(log_of '"feedparser/') == "200 304 " ]] || fail "feedparser's records: $(log_of '"feedparser/')"
[[ $(log_of '"newsboat/') == "200 200 304 " ]] || fail "newsboat's records: $(log_of '"newsboat/')"
[[ $(log_of '"curl/' | awk '{ print $NF }') == 304 ]] || fail "curl's records: $(log_of '"curl/')"
grep -q "$feed_token" "$work/log" && fail "the feed token is in the log"
echo "feed readers: curl, feedparser, newsboat and If-None-Match answered as expected"
