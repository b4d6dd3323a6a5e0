#!/usr/bin/env bash
# The unit's system-call filter allows every system call the service makes: the binary runs
# under strace through start-up, a link added with a page fetched from a loopback server (name
# resolution included), the index, the feed and a stop by SIGTERM; each call seen must be in
# the sets the unit's SystemCallFilter= lines allow, as systemd-analyze expands them.
# Usage: syscall_filter_test.sh STOWLET_BINARY UNIT_FILE
source "$(dirname "$0")/lib.sh"
binary=$1 unit=$2

mkdir -p "$SCRATCH/site"
echo '<!doctype html><title>Traced page</title><meta name="description" content="d">' > "$SCRATCH/site/page.html"
page_port=$(free_port)
python3 -m http.server --bind 127.0.0.1 --directory "$SCRATCH/site" "$page_port" > /dev/null 2>&1 &
page_pid=$!
CLEANUPS+=("kill $page_pid 2>/dev/null; wait $page_pid 2>/dev/null")

# With the archive, whose database calls are traced too.
export STOWLET_ARCHIVE="$SCRATCH/archive.db"
start_stowlet "$binary" "$SCRATCH/feed.xml" strace -f -qq -c -U name -o "$SCRATCH/calls"
# The page server may need a moment; the add fetches the page once, so wait for it first.
for ((attempt = 0; attempt < 50; attempt++)); do
  fetch -o /dev/null "http://127.0.0.1:$page_port/page.html" 2> /dev/null && break
  sleep 0.1
done
added=$(fetch --data-urlencode "token=$PRIVATE_TOKEN" \
  --data-urlencode "url=http://localhost:$page_port/page.html" "http://127.0.0.1:$STOWLET_HTTP_PORT/add")
expect_eq "POST /add" "$added" "Added"
fetch -o /dev/null "http://127.0.0.1:$STOWLET_HTTP_PORT/"
fetch --data-urlencode "token=$PRIVATE_TOKEN" --data-urlencode "q=traced" \
  "http://127.0.0.1:$STOWLET_HTTP_PORT/search" | grep -q 'Traced page' || fail "the archive did not find the page"
fetch "http://127.0.0.1:$STOWLET_HTTP_PORT/feed/$FEED_TOKEN" | grep -q 'Traced page' ||
  fail "the page was not fetched: $(cat "$STOWLET_LOG_FILE")"
stop_stowlet

systemd-analyze syscall-filter > "$SCRATCH/sets" 2> /dev/null
python3 - "$SCRATCH/sets" "$unit" "$SCRATCH/calls" <<'PY'
import os, re, sys
sets, name = {}, None
for line in open(sys.argv[1]):
    if line.startswith("@"):
        name = line.strip(); sets[name] = []
    elif name and line.strip() and not line.strip().startswith("#"):
        sets[name].append(line.strip())
def expand(item, seen=()):
    if not item.startswith("@"): return {item}
    return set().union(*(expand(member, seen + (item,)) for member in sets[item] if member not in seen))
allowed = set()
for line in open(sys.argv[2]):
    match = re.match(r"SystemCallFilter=(~?)(.*)", line.strip())
    if not match: continue
    items = set().union(*(expand(item) for item in match.group(2).split()))
    # The first allow list starts from nothing; a later "~" line takes calls away.
    allowed = allowed - items if match.group(1) else allowed | items
# strace -c -U name: a "syscall" heading, one name a line, a "total" line.
used = {line.split()[0] for line in open(sys.argv[3]) if re.match(r"^[a-z_0-9]+\s*$", line)}
used -= {"syscall", "total"}
# SQLite hands the journal files it makes to the database's owner when it runs as root, as this
# test may; the unit never runs as root (DynamicUser), so the call never happens there.
if os.geteuid() == 0: used.discard("fchown")
if not used: sys.exit("strace recorded no system calls")
denied = sorted(used - allowed)
print(f"system calls used: {len(used)}, all allowed by the unit's filter" if not denied else
      f"system calls the unit's filter denies: {' '.join(denied)}")
sys.exit(1 if denied else 0)
PY
