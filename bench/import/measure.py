#!/usr/bin/env python3
"""The import and export commands against their targets, on the built binary.

  bench/import/measure.py STOWLET_BINARY [ROUNDS]

1. `stowlet import` of a Netscape bookmark file of 10,000 links into an empty archive, and of
   a file of one link, interleaved: wall time (target at most 5 s, aim 1 s) and the peak RSS
   of the first over the second (target at most 64 MiB).
2. `stowlet export` (html and json) of an archive of 10,000 entries with readable copies:
   wall time (target at most 2 s).
3. `stowlet import --fetch` of 400 links spread over four loopback page servers
   (127.0.0.1 to 127.0.0.4) that answer after 200 ms: links per second with --jobs 4 (about
   20 expected: 4 at once, 0.2 s each) and --jobs 8 (two per server).

Each figure is the median of ROUNDS (default 5; the fetch runs 1 round each). Pin with
STOWLET_CPUS and PAGES_CPUS (taskset(1) lists) on a shared machine.
"""
import http.server
import json
import os
import re
import socketserver
import statistics
import subprocess
import sys
import tempfile
import threading
import time

BINARY = os.path.realpath(sys.argv[1])
ROUNDS = int(sys.argv[2]) if len(sys.argv) > 2 else 5
PIN = ["taskset", "-c", os.environ["STOWLET_CPUS"]] if os.environ.get("STOWLET_CPUS") else []
PARAGRAPH = ("The river bends because the water on the outside of a curve runs faster and cuts the bank, "
             "while the slower water on the inside drops its sand. ")


def run(args, out=subprocess.DEVNULL):
    """Runs the binary; returns (seconds, peak RSS in KiB, stdout when asked for, stderr, bytes out)."""
    start = time.monotonic()
    # GNU time reports the peak of the binary itself: wait4's would count the forked Python
    # image before the exec.
    process = subprocess.Popen(["/usr/bin/time", "-f", "peak_kib %M"] + PIN + [BINARY] + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               env={**os.environ, "STOWLET_LOG": "warn"})
    chunks, size = [], 0
    while True:
        chunk = process.stdout.read(1 << 20)
        if not chunk:
            break
        size += len(chunk)
        if out is not subprocess.DEVNULL:
            chunks.append(chunk)
    _, status, _ = os.wait4(process.pid, 0)
    err = process.stderr.read().decode()
    peak = int(re.findall(r"peak_kib (\d+)", err)[-1])
    err = err[:err.rfind("peak_kib ")]
    seconds = time.monotonic() - start
    code = os.waitstatus_to_exitcode(status)
    if code != 0:
        raise SystemExit(f"{' '.join(args)}: exit {code}\n{err}")
    return seconds, peak, b"".join(chunks).decode(), err, size


def bookmarks(path, count, base="https://bench.example/"):
    with open(path, "w") as out:
        out.write("<!DOCTYPE NETSCAPE-Bookmark-file-1>\n<DL><p>\n")
        for i in range(count):
            folder = i % 50
            if i % 200 == 0:
                out.write(f"<DT><H3>Folder {folder}</H3>\n<DL><p>\n")
            out.write(f'    <DT><A HREF="{base}{i}/a-page-with-a-longer-path" ADD_DATE="{1500000000 + i}" '
                      f'TAGS="reading,later">A bookmarked page, number {i}, with a title of usual length</A>\n')
            if i % 200 == 199 or i == count - 1:
                out.write("</DL><p>\n")
        out.write("</DL><p>\n")


def import_figures(work):
    big, one = os.path.join(work, "10000.html"), os.path.join(work, "1.html")
    bookmarks(big, 10000)
    bookmarks(one, 1)
    times, big_rss, one_rss = [], [], []
    for round_ in range(ROUNDS):
        for path, rss in ((one, one_rss), (big, big_rss)):
            archive = os.path.join(work, f"import-{round_}-{os.path.basename(path)}.db")
            seconds, peak, out, _, _ = run(["import", archive, path], out=subprocess.PIPE)
            assert out.startswith("Imported 10000" if path == big else "Imported 1,"), out
            rss.append(peak)
            if path == big:
                times.append(seconds)
    over = statistics.median(big_rss) - statistics.median(one_rss)
    print(f"import_10000_bookmarks_s {statistics.median(times):.3f}   (target <= 5, aim 1; runs {sorted(round(t, 3) for t in times)})")
    print(f"import_peak_rss_kib one {statistics.median(one_rss)} ten_thousand {statistics.median(big_rss)} "
          f"over {over} = {over / 1024:.1f} MiB   (target <= 64 MiB)")


def export_figures(work):
    lines = os.path.join(work, "copies.jsonl")
    with open(lines, "w") as out:
        for i in range(10000):
            html = "".join(f"<p>{PARAGRAPH * 4}{i}.{p}</p>" for p in range(12))  # about 14 KB
            out.write(json.dumps({"id": f"tag:stowlet.org,2024:bench{i:08d}", "url": f"https://copies.example/{i}",
                                  "title": f"Entry {i} with a copy", "description": "A description of the page.",
                                  "author": "A. Writer", "added": "2024-01-02T03:04:05+00:00", "tags": ["bench"],
                                  "content_html": html, "content_text": None}) + "\n")
    archive = os.path.join(work, "copies.db")
    seconds, _, out, _, _ = run(["import", archive, lines], out=subprocess.PIPE)
    assert out.startswith("Imported 10000,"), out
    print(f"archive_with_copies_import_s {seconds:.2f}  bytes {os.path.getsize(archive)}")
    for form in ("html", "json"):
        times, size = [], 0
        for _ in range(ROUNDS):
            seconds, _, _, _, size = run(["export", "--format", form, archive])
            times.append(seconds)
        print(f"export_10000_with_copies_{form}_s {statistics.median(times):.3f}  bytes {size}   (target <= 2)")


class SlowPage(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def do_GET(self):
        time.sleep(0.2)
        body = f"<html><head><title>Page {self.path}</title></head><body><article><p>{PARAGRAPH * 6}</p>" \
               f"<p>{PARAGRAPH * 5}</p></article></body></html>".encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


class Pages(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


def fetch_figures(work):
    if os.environ.get("PAGES_CPUS"):
        os.sched_setaffinity(0, {int(c) for c in os.environ["PAGES_CPUS"].split(",")})
    servers = []
    for last in range(1, 5):
        server = Pages((f"127.0.0.{last}", 0), SlowPage)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        servers.append(server)
    links = 400
    path = os.path.join(work, "fetch.html")
    with open(path, "w") as out:
        out.write("<!DOCTYPE NETSCAPE-Bookmark-file-1>\n<DL><p>\n")
        for i in range(links):
            host, port = servers[i % 4].server_address
            out.write(f'<DT><A HREF="http://{host}:{port}/page/{i}" ADD_DATE="{1600000000 + i}">Link {i}</A>\n')
        out.write("</DL><p>\n")
    for jobs in (4, 8):
        archive = os.path.join(work, f"fetch-{jobs}.db")
        seconds, _, out, err, _ = run(["import", "--fetch", "--jobs", str(jobs), archive, path], out=subprocess.PIPE)
        assert f"fetched {links}, failed to fetch 0" in out, out + err
        rate = re.findall(r"Fetched \d+ of \d+, ([0-9.]+) links/s", err)
        print(f"fetch_jobs_{jobs}_links_per_s {rate[-1]}  whole_command_s {seconds:.2f}   "
              f"(4 addresses answering in 200 ms; 4 jobs: about 20)")
    for server in servers:
        server.shutdown()


def main():
    with tempfile.TemporaryDirectory() as work:
        import_figures(work)
        export_figures(work)
        fetch_figures(work)


if __name__ == "__main__":
    main()
