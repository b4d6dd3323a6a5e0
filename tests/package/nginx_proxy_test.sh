#!/usr/bin/env bash
# The nginx site in front of a running stowlet, with Debian's nginx on loopback: the site file
# as shipped, with only its ports, upstream, certificate and log paths pointed at this test.
# Through the proxy, over HTTPS: POST /add answers Added, the feed is 200 and then 304 to
# If-Modified-Since, the index shows the Host the client used, and nginx's log has no feed token.
# Usage: nginx_proxy_test.sh STOWLET_BINARY SITE_FILE
source "$(dirname "$0")/lib.sh"
readonly NGINX=/usr/sbin/nginx HOST=stowlet.test ATTEMPTS=5
binary=$1 site=$2
[[ -x $NGINX ]] || fail "$NGINX is missing: run scripts/install-deps"

start_stowlet "$binary" "$SCRATCH/feed.xml"

openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=$HOST" -addext "subjectAltName=DNS:$HOST" \
  -keyout "$SCRATCH/key.pem" -out "$SCRATCH/cert.pem" 2> /dev/null

# nginx cannot be given port 0 and report the port, so take a free one and retry on a clash.
for ((attempt = 1; attempt <= ATTEMPTS; attempt++)); do
  https_port=$(free_port)
  http_port=$(free_port)
  sed -e "s|listen 443 ssl http2;|listen 127.0.0.1:$https_port ssl http2;|" \
      -e "s|listen 80;|listen 127.0.0.1:$http_port;|" \
      -e '/listen \[::\]/d' \
      -e "s|server 127.0.0.1:8001;|server 127.0.0.1:$STOWLET_HTTP_PORT;|" \
      -e "s|server_name stowlet.example.org;|server_name $HOST;|" \
      -e "s|/etc/ssl/certs/stowlet.example.org.pem|$SCRATCH/cert.pem|" \
      -e "s|/etc/ssl/private/stowlet.example.org.key|$SCRATCH/key.pem|" \
      -e "s|/var/log/nginx/access.log|$SCRATCH/access.log|" \
      "$site" > "$SCRATCH/site.conf"
  grep -q "$https_port" "$SCRATCH/site.conf" && grep -q "$STOWLET_HTTP_PORT" "$SCRATCH/site.conf" ||
    fail "the site file no longer has the lines this test adapts"
  cat > "$SCRATCH/nginx.conf" <<CONF
daemon off;
master_process off;
pid $SCRATCH/nginx.pid;
error_log $SCRATCH/error.log warn;
events { worker_connections 64; }
http {
  client_body_temp_path $SCRATCH/client_body;
  proxy_temp_path $SCRATCH/proxy;
  fastcgi_temp_path $SCRATCH/fastcgi;
  uwsgi_temp_path $SCRATCH/uwsgi;
  scgi_temp_path $SCRATCH/scgi;
  include $SCRATCH/site.conf;
}
CONF
  "$NGINX" -t -q -p "$SCRATCH" -c "$SCRATCH/nginx.conf" || fail "nginx refuses the site file"
  "$NGINX" -p "$SCRATCH" -c "$SCRATCH/nginx.conf" 2>> "$SCRATCH/error.log" &
  nginx_pid=$!
  started=no
  for ((wait = 0; wait < 50; wait++)); do
    if ! kill -0 "$nginx_pid" 2> /dev/null; then break; fi
    if curl --silent --max-time 2 --cacert "$SCRATCH/cert.pem" --resolve "$HOST:$https_port:127.0.0.1" \
        -o /dev/null "https://$HOST:$https_port/"; then
      started=yes
      break
    fi
    sleep 0.1
  done
  if [[ $started == yes ]]; then break; fi
  kill "$nginx_pid" 2> /dev/null || true
  wait "$nginx_pid" 2> /dev/null || true
  grep -q 'Address already in use' "$SCRATCH/error.log" || fail "nginx did not start: $(cat "$SCRATCH/error.log")"
done
[[ $started == yes ]] || fail "nginx found no free port in $ATTEMPTS attempts"
CLEANUPS+=("kill $nginx_pid 2>/dev/null; wait $nginx_pid 2>/dev/null")

origin="https://$HOST:$https_port"
proxy() { fetch --cacert "$SCRATCH/cert.pem" --resolve "$HOST:$https_port:127.0.0.1" "$@"; }

# A link whose page cannot be fetched (no network in tests) is still added.
added=$(proxy --data-urlencode "token=$PRIVATE_TOKEN" --data-urlencode "url=urn:stowlet:proxy-test" \
  --data-urlencode "title=Through the proxy" -w ' %{http_code}' "$origin/add")
expect_eq "POST /add through the proxy" "$added" $'Added\n 201'

# Saves in one second date the file ahead of the clock, and until the clock gets there the
# Last-Modified sent is the Date (an echo of it then costs a full answer, by design): wait for
# that second to pass, as a reader polling minutes apart always does.
for ((wait = 0; wait < 40 && $(date +%s) <= $(stat -c %Y "$SCRATCH/feed.xml"); wait++)); do sleep 0.1; done
proxy -D "$SCRATCH/feed.head" -o "$SCRATCH/feed.body" -w '%{http_code}' "$origin/feed/$FEED_TOKEN" > "$SCRATCH/status"
expect_eq "feed status" "$(cat "$SCRATCH/status")" 200
grep -q 'Through the proxy' "$SCRATCH/feed.body" || fail "the feed lacks the added entry"
last_modified=$(sed -n 's/^[Ll]ast-[Mm]odified: *//p' "$SCRATCH/feed.head" | tr -d '\r')
[[ -n $last_modified ]] || fail "the feed has no Last-Modified: $(cat "$SCRATCH/feed.head")"
not_modified=$(proxy -o /dev/null -w '%{http_code}' -H "If-Modified-Since: $last_modified" "$origin/feed/$FEED_TOKEN")
expect_eq "feed status with If-Modified-Since" "$not_modified" 304

index=$(proxy "$origin/")
grep -qF "http://$HOST:$https_port/feed/STOWLET_FEED_TOKEN" <<< "$index" ||
  fail "the index does not show the proxy's Host: $(grep -o 'Feed available at.*' <<< "$index")"

# The plain-HTTP server only sends clients to HTTPS.
redirect=$(fetch -o /dev/null -w '%{http_code} %{redirect_url}' -H "Host: $HOST" "http://127.0.0.1:$http_port/feed/x")
expect_eq "plain HTTP" "$redirect" "301 https://$HOST/feed/x"

grep -q '/feed/STOWLET_FEED_TOKEN' "$SCRATCH/access.log" || fail "nginx logged no feed request: $(cat "$SCRATCH/access.log")"
! grep -qF "$FEED_TOKEN" "$SCRATCH/access.log" || fail "nginx logged the feed token"
! grep -qF "$PRIVATE_TOKEN" "$SCRATCH/access.log" || fail "nginx logged the private token"
stop_stowlet
echo "nginx proxy: Added, 200, 304, Host $HOST:$https_port on the index, no token in nginx's log"
