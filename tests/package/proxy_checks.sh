# Shared by the proxy tests (nginx_proxy_test.sh, caddy_proxy_test.sh): what a client sees
# through a proxy in front of the service that start_stowlet started. The test sets ORIGIN (the
# proxy's HTTPS origin) and defines proxy(), curl to that origin trusting its certificate.
# Sourced after lib.sh.

# Over HTTPS: POST /add answers Added, the feed is 200 and then 304 to If-Modified-Since, and the
# index names the feed's https address with the Host the client used.
check_service_through_proxy() {
  # A link whose page cannot be fetched (no network in tests) is still added.
  local added
  added=$(proxy --data-urlencode "token=$PRIVATE_TOKEN" --data-urlencode "url=urn:stowlet:proxy-test" \
    --data-urlencode "title=Through the proxy" -w ' %{http_code}' "$ORIGIN/add")
  expect_eq "POST /add through the proxy" "$added" $'Added\n 201'

  # Saves in one second date the file ahead of the clock, and until the clock gets there the
  # Last-Modified sent is the Date (an echo of it then costs a full answer, by design): wait for
  # that second to pass, as a reader polling minutes apart always does.
  local wait
  for ((wait = 0; wait < 40 && $(date +%s) <= $(stat -c %Y "$SCRATCH/feed.xml"); wait++)); do sleep 0.1; done
  proxy -D "$SCRATCH/feed.head" -o "$SCRATCH/feed.body" -w '%{http_code}' "$ORIGIN/feed/$FEED_TOKEN" > "$SCRATCH/status"
  expect_eq "feed status" "$(cat "$SCRATCH/status")" 200
  grep -q 'Through the proxy' "$SCRATCH/feed.body" || fail "the feed lacks the added entry"
  local last_modified not_modified
  last_modified=$(sed -n 's/^[Ll]ast-[Mm]odified: *//p' "$SCRATCH/feed.head" | tr -d '\r')
  [[ -n $last_modified ]] || fail "the feed has no Last-Modified: $(cat "$SCRATCH/feed.head")"
  not_modified=$(proxy -o /dev/null -w '%{http_code}' -H "If-Modified-Since: $last_modified" "$ORIGIN/feed/$FEED_TOKEN")
  expect_eq "feed status with If-Modified-Since" "$not_modified" 304

  local index
  index=$(proxy "$ORIGIN/")
  grep -qF "<code>$ORIGIN/feed/STOWLET_FEED_TOKEN</code>" <<< "$index" ||
    fail "the index does not name the feed's https address: $(grep -o 'Feed available at.*' <<< "$index")"
}

# What a share carries, which the proxy's logs must not hold.
readonly SHARED_SECRET=shared-page-secret
SHARE_TARGET="/stow?title=Private+matter&url=https%3A%2F%2Fshare.test%2F$SHARED_SECRET"

# A share, as the web app's share target receives it, is answered with the page.
check_share_through_proxy() {
  expect_eq "share through the proxy" "$(proxy -o /dev/null -w '%{http_code}' "$ORIGIN$SHARE_TARGET")" 200
}

# Stops the service; then the feed, the index and a share answer 502 through the proxy. The
# caller checks that its logs recorded the failures.
check_service_down() {
  stop_stowlet
  expect_eq "feed status with the service stopped" \
    "$(proxy -o /dev/null -w '%{http_code}' "$ORIGIN/feed/$FEED_TOKEN")" 502
  expect_eq "index status with the service stopped" "$(proxy -o /dev/null -w '%{http_code}' "$ORIGIN/")" 502
  expect_eq "share status with the service stopped" \
    "$(proxy -o /dev/null -w '%{http_code}' "$ORIGIN$SHARE_TARGET")" 502
}

# expect_no_tokens FILE...: neither token, nor what a share carried, in any of the files.
expect_no_tokens() {
  local file
  for file in "$@"; do
    ! grep -qF "$FEED_TOKEN" "$file" || fail "the feed token is in $file: $(grep -F "$FEED_TOKEN" "$file")"
    ! grep -qF "$PRIVATE_TOKEN" "$file" || fail "the private token is in $file"
    ! grep -qF "$SHARED_SECRET" "$file" || fail "a share's link is in $file: $(grep -F "$SHARED_SECRET" "$file")"
  done
}
