#!/usr/bin/env bash
# The nginx site in front of a running stowlet, with Debian's nginx on loopback: the site file
# as shipped, with only its host name, ports, upstream, certificate and log paths pointed at
# this test. Through the proxy, over HTTPS: POST /add answers Added, the feed is 200 and then 304
# to If-Modified-Since, the index names the feed's https address with the client's Host, a share
# gets the page, plain HTTP is redirected; with the service stopped the feed gets 502; and
# neither of nginx's logs holds a token or what the share carried.
# Usage: nginx_proxy_test.sh STOWLET_BINARY SITE_FILE
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/proxy_checks.sh"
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
      -e "s|server_name your.host;|server_name $HOST;|" \
      -e "s|/etc/letsencrypt/live/your.host/fullchain.pem|$SCRATCH/cert.pem|" \
      -e "s|/etc/letsencrypt/live/your.host/privkey.pem|$SCRATCH/key.pem|" \
      -e "s|/var/log/nginx/access.log|$SCRATCH/access.log|" \
      "$site" > "$SCRATCH/site.conf"
  grep -q "$https_port" "$SCRATCH/site.conf" && grep -q "$STOWLET_HTTP_PORT" "$SCRATCH/site.conf" &&
    grep -q "$SCRATCH/key.pem" "$SCRATCH/site.conf" && grep -q "server_name $HOST;" "$SCRATCH/site.conf" ||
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

ORIGIN="https://$HOST:$https_port"
proxy() { fetch --cacert "$SCRATCH/cert.pem" --resolve "$HOST:$https_port:127.0.0.1" "$@"; }

check_service_through_proxy
check_share_through_proxy

# The plain-HTTP server only sends clients to HTTPS.
redirect=$(fetch -o /dev/null -w '%{http_code} %{redirect_url}' -H "Host: $HOST" "http://127.0.0.1:$http_port/feed/x")
expect_eq "plain HTTP" "$redirect" "301 https://$HOST/feed/x"

check_service_down
grep -q '/feed/STOWLET_FEED_TOKEN' "$SCRATCH/access.log" || fail "nginx logged no feed request: $(cat "$SCRATCH/access.log")"
grep -q '" 502 ' "$SCRATCH/access.log" || fail "nginx logged no 502: $(cat "$SCRATCH/access.log")"
grep -q '"GET /stow HTTP/2.0" 200 ' "$SCRATCH/access.log" || fail "nginx logged no share: $(cat "$SCRATCH/access.log")"
# The error log is in use: the index's failure is there.
grep -q 'connect() failed .*request: "GET / ' "$SCRATCH/error.log" ||
  fail "nginx logged no failed connection: $(cat "$SCRATCH/error.log")"
expect_no_tokens "$SCRATCH/access.log" "$SCRATCH/error.log"
echo "nginx proxy: Added, 200, 304, $ORIGIN on the index, 502 when stopped, no token in nginx's logs"
