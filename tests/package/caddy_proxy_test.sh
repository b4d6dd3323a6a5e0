#!/usr/bin/env bash
# The Caddy site in front of a running stowlet, with Debian's caddy on loopback: the Caddyfile
# as shipped, with its host name and access-log path pointed at this test, its upstream given in
# STOWLET_UPSTREAM (as the container example does; without it the site proxies to
# 127.0.0.1:8001), `tls internal` switched on, and in its global options the test's ports, loopback only, no admin
# endpoint, the test's storage and no change to the system's trust store. Through the proxy, over
# HTTPS: POST /add answers Added, the feed is 200 and then 304 to If-Modified-Since, the index
# names the feed's https address with the client's Host, a share gets the page, plain HTTP is
# redirected; with the service stopped the feed gets 502; and neither Caddy's log nor its access
# log holds a token or what the share carried.
# Usage: caddy_proxy_test.sh STOWLET_BINARY CADDYFILE
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/proxy_checks.sh"
readonly CADDY=/usr/bin/caddy HOST=stowlet.test ATTEMPTS=5
binary=$1 caddyfile=$2
[[ -x $CADDY ]] || fail "$CADDY is missing: run scripts/install-deps"

# Without STOWLET_UPSTREAM the site goes to the packaged service's address.
env -u STOWLET_UPSTREAM "$CADDY" adapt --adapter caddyfile --config "$caddyfile" 2> /dev/null |
  grep -q '"dial":"127.0.0.1:8001"' || fail "the Caddyfile's default upstream is not 127.0.0.1:8001"

start_stowlet "$binary" "$SCRATCH/feed.xml"

# Caddy keeps its local authority and its autosaved configuration under these.
export XDG_DATA_HOME=$SCRATCH/data XDG_CONFIG_HOME=$SCRATCH/config
root_certificate=$XDG_DATA_HOME/caddy/pki/authorities/local/root.crt

# Caddy cannot be given port 0 and report the port, so take a free one and retry on a clash.
for ((attempt = 1; attempt <= ATTEMPTS; attempt++)); do
  https_port=$(free_port)
  http_port=$(free_port)
  sed -e "1,/^{\$/s|^{\$|{\n\tadmin off\n\tdefault_bind 127.0.0.1\n\thttp_port $http_port\n\thttps_port $https_port\n\tskip_install_trust|" \
      -e "s|^your\.host {\$|$HOST {|" \
      -e "s|^\t# tls internal\$|\ttls internal|" \
      -e "s|/var/log/caddy/stowlet-access.log|$SCRATCH/access.log|" \
      "$caddyfile" > "$SCRATCH/Caddyfile"
  grep -q "https_port $https_port" "$SCRATCH/Caddyfile" && grep -q "^$HOST {" "$SCRATCH/Caddyfile" &&
    grep -q $'^\ttls internal$' "$SCRATCH/Caddyfile" && grep -q 'reverse_proxy {$STOWLET_UPSTREAM:' "$SCRATCH/Caddyfile" &&
    grep -q "$SCRATCH/access.log" "$SCRATCH/Caddyfile" || fail "the Caddyfile no longer has the lines this test adapts"
  STOWLET_UPSTREAM=127.0.0.1:$STOWLET_HTTP_PORT \
    "$CADDY" run --adapter caddyfile --config "$SCRATCH/Caddyfile" 2> "$SCRATCH/caddy.log" &
  caddy_pid=$!
  started=no
  for ((wait = 0; wait < 100; wait++)); do
    if ! kill -0 "$caddy_pid" 2> /dev/null; then break; fi
    if [[ -f $root_certificate ]] && curl --silent --max-time 2 --cacert "$root_certificate" \
        --resolve "$HOST:$https_port:127.0.0.1" -o /dev/null "https://$HOST:$https_port/"; then
      started=yes
      break
    fi
    sleep 0.1
  done
  if [[ $started == yes ]]; then break; fi
  kill "$caddy_pid" 2> /dev/null || true
  wait "$caddy_pid" 2> /dev/null || true
  grep -q 'address already in use' "$SCRATCH/caddy.log" || fail "caddy did not start: $(cat "$SCRATCH/caddy.log")"
done
[[ $started == yes ]] || fail "caddy found no free port in $ATTEMPTS attempts"
CLEANUPS+=("kill $caddy_pid 2>/dev/null; wait $caddy_pid 2>/dev/null")

ORIGIN="https://$HOST:$https_port"
proxy() { fetch --cacert "$root_certificate" --resolve "$HOST:$https_port:127.0.0.1" "$@"; }

check_service_through_proxy
check_share_through_proxy

# Plain HTTP is sent to HTTPS.
redirect=$(fetch -o /dev/null -w '%{http_code} %{redirect_url}' -H "Host: $HOST" "http://127.0.0.1:$http_port/feed/x")
expect_eq "plain HTTP" "$redirect" "308 https://$HOST/feed/x"

check_service_down
# Both logs record the feed's requests without the token, and shares without what they carried.
grep -q '"uri":"/feed/".*"status":304' "$SCRATCH/access.log" ||
  fail "caddy's access log has no feed request: $(cat "$SCRATCH/access.log")"
grep -q '"uri":"/stow".*"status":200' "$SCRATCH/access.log" ||
  fail "caddy's access log has no share: $(cat "$SCRATCH/access.log")"
grep -q '"logger":"http.log.error.*"uri":"/feed/".*"status":502' "$SCRATCH/caddy.log" ||
  fail "caddy logged no failed feed request: $(cat "$SCRATCH/caddy.log")"
grep -q '"logger":"http.log.error.*"uri":"/stow".*"status":502' "$SCRATCH/caddy.log" ||
  fail "caddy logged no failed share: $(cat "$SCRATCH/caddy.log")"
expect_no_tokens "$SCRATCH/access.log" "$SCRATCH/caddy.log"
echo "caddy proxy: Added, 200, 304, $ORIGIN on the index, 502 when stopped, no token in caddy's logs"
