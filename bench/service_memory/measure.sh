#!/usr/bin/env bash
# The service's footprint next to nginx's: the shared libraries the running stowlet maps, its
# resident set when idle and after 100 adds of pages served by nginx on loopback, and the
# resident set of an idle nginx worker. Prints one "name value" line per figure.
#
#   bench/service_memory/measure.sh path/to/stowlet [ADDS]
#
# With MAPPINGS=1 it also prints the idle service's resident KiB per mapped file and permission
# (from /proc/PID/smaps), largest first: where the resident set goes.
#
# Needs nginx (Debian nginx-light or nginx), curl and python3. Both servers run from a
# temporary directory and are stopped at the end.
set -euo pipefail

binary=${1:?usage: measure.sh path/to/stowlet [ADDS]}
adds=${2:-100}
nginx_binary=$(command -v nginx || echo /usr/sbin/nginx)
for tool in curl python3 "$nginx_binary" "$binary"; do
  command -v "$tool" > /dev/null || { echo "missing: $tool" >&2; exit 1; }
done

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2> /dev/null || true; done
  wait 2> /dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
rss_kib() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"; }

# A page of the usual kind: a head with a title and a description, some body text.
mkdir -p "$work/www" "$work/nginx/logs"
{
  echo '<!DOCTYPE html><html><head><title>A page worth keeping</title>'
  echo '<meta name="description" content="Something to read later."></head><body>'
  for _ in $(seq 200); do echo '<p>Lorem ipsum dolor sit amet, <a href="/x">link</a>.</p>'; done
  echo '</body></html>'
} > "$work/www/page.html"

nginx_port=$(free_port)
cat > "$work/nginx/nginx.conf" << CONF
worker_processes 1;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server {
    listen 127.0.0.1:$nginx_port;
    location / { default_type "text/html; charset=utf-8"; root $work/www; }
  }
}
CONF
chmod -R a+rX "$work"
"$nginx_binary" -p "$work/nginx" -c "$work/nginx/nginx.conf" 2> "$work/nginx.err" &
nginx_pid=$!
pids+=("$nginx_pid")

token=$("$binary" gen-token)
feed_token=$("$binary" gen-token)
stowlet_port=$(free_port)
STOWLET_PRIVATE_TOKEN=$token STOWLET_FEED_TOKEN=$feed_token STOWLET_PORT=$stowlet_port STOWLET_LOG=warn \
  "$binary" "$work/feed.xml" 2> "$work/stowlet.err" &
stowlet_pid=$!
pids+=("$stowlet_pid")

for _ in $(seq 100); do
  curl -s -o /dev/null "http://127.0.0.1:$stowlet_port/" && curl -s -o /dev/null "http://127.0.0.1:$nginx_port/page.html" && break
  sleep 0.05
done
sleep 1

worker=$(pgrep -P "$nginx_pid" | head -n 1)
libraries=$(awk '$6 ~ /\.so/ { print $6 }' "/proc/$stowlet_pid/maps" | sort -u)
echo "shared_libraries $(wc -l <<< "$libraries")"
echo "$libraries" | sed 's/^/  /'
echo "stowlet_idle_rss_kib $(rss_kib "$stowlet_pid")"
echo "nginx_worker_idle_rss_kib $(rss_kib "$worker")"
if [[ ${MAPPINGS:-0} == 1 ]]; then
  awk '/^[0-9a-f]+-[0-9a-f]+ / { name = ($6 == "" ? "[anonymous]" : $6) " " $2 }
       /^Rss:/ { rss[name] += $2 }
       END { for (n in rss) if (rss[n] > 0) printf "  %6d %s\n", rss[n], n }' "/proc/$stowlet_pid/smaps" | sort -rn
fi

for i in $(seq "$adds"); do
  answer=$(curl -s -d "token=$token" --data-urlencode "url=http://127.0.0.1:$nginx_port/page.html?n=$i" \
    "http://127.0.0.1:$stowlet_port/add")
  [[ $answer == Added ]] || { echo "add $i answered: $answer" >&2; exit 1; }
done
sleep 0.5
echo "stowlet_rss_after_${adds}_adds_kib $(rss_kib "$stowlet_pid")"
