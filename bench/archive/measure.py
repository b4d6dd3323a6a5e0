#!/usr/bin/env python3
"""The archive at 10,000 entries, side by side with the service without it, in one run.

Builds (once, under --work) a feed of COUNT entries and an archive holding each with its
readable copy from the development corpus, then measures, with the release build pinned:
  - search latency over loopback (one word, two words, a prefix, no hit): p50 and p99, idle
    and while adds run;
  - adds at COUNT feed entries with and without the archive, runs interleaved;
  - the archive's bytes per entry against its copies' bytes, and what the index costs;
  - start-up time to the first answer with and without the archive.

Usage: bench/archive/measure.py [--corpus ../shared/testdata/extraction] [--count 10000]
       (after `make bench`; the service binary is build/bench/src/main/stowlet)
"""
import argparse
import http.server
import os
import shutil
import socket
import sqlite3
import statistics
import subprocess
import sys
import tarfile
import tempfile
import threading
import time
import urllib.parse
import urllib.request

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
PRIVATE = "Bench0private0token0abcdefghijklmn"
FEED = "Bench0feed0token0abcdefghijklmnopq"
QUERIES = {
    "one word": ["government", "music", "water", "school", "energy", "market"],
    "two words": ["climate change", "new york", "health care", "open source", "stock market", "public school"],
    "prefix": ["gov", "mus", "wat", "sch", "ene", "mar"],
    "no hit": ["qqxyzzy", "zzvvqq", "xqjzk", "vvqqzz", "jjqqxx", "qxqxqx"],
}


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class PageHandler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = b"<!doctype html><title>Bench page</title><p>" + b"Some words of a page. " * 200 + b"</p>"
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


class Service:
    def __init__(self, binary, feed, archive, cpus):
        self.port = free_port()
        env = {k: v for k, v in os.environ.items() if not k.startswith("STOWLET_")}
        env.update(STOWLET_PRIVATE_TOKEN=PRIVATE, STOWLET_FEED_TOKEN=FEED, STOWLET_PORT=str(self.port),
                   STOWLET_LOG="warn")
        if archive:
            env["STOWLET_ARCHIVE"] = archive
        self.started = time.perf_counter()
        self.process = subprocess.Popen(["taskset", "-c", cpus, binary, feed], env=env,
                                        stderr=subprocess.DEVNULL)
        deadline = time.time() + 30
        while time.time() < deadline:
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=0.2):
                    break
            except OSError:
                time.sleep(0.002)
        self.start_seconds = time.perf_counter() - self.started

    def post(self, path, fields):
        data = urllib.parse.urlencode(dict(fields, token=PRIVATE)).encode()
        with urllib.request.urlopen(f"http://127.0.0.1:{self.port}{path}", data, timeout=60) as answer:
            return answer.read()

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=60)


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(p / 100 * (len(ordered) - 1))))]


def search_latencies(service, rounds):
    figures = {}
    for kind, words in QUERIES.items():
        times = []
        for i in range(rounds):
            started = time.perf_counter()
            service.post("/search", {"q": words[i % len(words)]})
            times.append((time.perf_counter() - started) * 1000)
        figures[kind] = (statistics.median(times), percentile(times, 99))
    return figures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--corpus", default=os.path.join(ROOT, "..", "shared", "testdata", "extraction"))
    parser.add_argument("--count", type=int, default=10000)
    parser.add_argument("--work", default=os.path.join(tempfile.gettempdir(), "stowlet-archive-bench"))
    parser.add_argument("--binary", default=os.path.join(ROOT, "build", "bench", "src", "main", "stowlet"))
    parser.add_argument("--data", default=os.path.join(ROOT, "build", "bench", "bench", "archive", "archive_bench_data"))
    parser.add_argument("--rounds", type=int, default=300)
    parser.add_argument("--adds", type=int, default=20)
    parser.add_argument("--cpus", default="2,3")
    args = parser.parse_args()

    os.makedirs(args.work, exist_ok=True)
    pages = os.path.join(args.work, "pages")
    if not os.path.isdir(pages):
        with tarfile.open(os.path.join(args.corpus, "pages.tar.xz")) as archive:
            archive.extractall(args.work)
    feed0 = os.path.join(args.work, f"feed-{args.count}.xml")
    archive0 = os.path.join(args.work, f"archive-{args.count}.db")
    if not os.path.exists(archive0):
        print(subprocess.run([args.data, pages, feed0, archive0, str(args.count)], check=True,
                             capture_output=True, text=True).stdout.strip())

    with sqlite3.connect(archive0) as db:
        db.execute("PRAGMA wal_checkpoint(TRUNCATE)")
        size = os.path.getsize(archive0)
        copy_bytes = db.execute("SELECT sum(length(content_html)) FROM entry").fetchone()[0]
        text_bytes = db.execute("SELECT sum(length(CAST(body AS BLOB))) FROM entry_text").fetchone()[0]
        try:
            index = db.execute("SELECT sum(pgsize) FROM dbstat WHERE name LIKE 'entry_text_%' "
                               "AND name NOT IN ('entry_text_content', 'entry_text_docsize')").fetchone()[0]
        except sqlite3.OperationalError:
            index = None
    print(f"archive: {args.count} entries, {size / args.count / 1024:.1f} KiB per entry on disk; copies "
          f"{copy_bytes / args.count / 1024:.1f} KiB HTML + {text_bytes / args.count / 1024:.1f} KiB text per entry"
          + (f"; the search index {index / args.count / 1024:.1f} KiB per entry" if index else ""))

    page_port = free_port()
    pages_server = http.server.ThreadingHTTPServer(("127.0.0.1", page_port), PageHandler)
    threading.Thread(target=pages_server.serve_forever, daemon=True).start()

    def fresh(with_archive):
        feed = os.path.join(args.work, "run-feed.xml")
        shutil.copyfile(feed0, feed)
        archive = None
        if with_archive:
            archive = os.path.join(args.work, "run-archive.db")
            for suffix in ("-wal", "-shm"):
                if os.path.exists(archive + suffix):
                    os.remove(archive + suffix)
            shutil.copyfile(archive0, archive)
        return feed, archive

    # Start-up and adds, interleaved: without, with, without, with...
    starts = {False: [], True: []}
    adds = {False: [], True: []}
    serial = 0
    for run in range(6):
        with_archive = run % 2 == 1
        feed, archive = fresh(with_archive)
        service = Service(args.binary, feed, archive, args.cpus)
        service.post("/info", {})
        starts[with_archive].append(service.start_seconds)
        for _ in range(args.adds):
            serial += 1
            started = time.perf_counter()
            service.post("/add", {"url": f"http://127.0.0.1:{page_port}/page/{serial}"})
            adds[with_archive].append(time.perf_counter() - started)
        service.stop()
    start_without, start_with = statistics.median(starts[False]), statistics.median(starts[True])
    add_without, add_with = statistics.median(adds[False]), statistics.median(adds[True])
    print(f"start-up to the first answer: {start_without * 1000:.0f} ms without, {start_with * 1000:.0f} ms with "
          f"the archive (+{(start_with - start_without) * 1000:.0f} ms)")
    print(f"add at {args.count} feed entries: {add_without * 1000:.1f} ms without, {add_with * 1000:.1f} ms with "
          f"the archive ({add_with / add_without:.2f}x)")

    feed, archive = fresh(True)
    service = Service(args.binary, feed, archive, args.cpus)
    idle = search_latencies(service, args.rounds)
    stop = threading.Event()

    def adding():
        n = 0
        while not stop.is_set():
            n += 1
            service.post("/add", {"url": f"http://127.0.0.1:{page_port}/busy/{n}"})

    adder = threading.Thread(target=adding)
    adder.start()
    busy = search_latencies(service, args.rounds)
    stop.set()
    adder.join()
    service.stop()
    print(f"search over loopback, {args.rounds} queries each (ms):")
    print(f"  {'query':<10} {'p50 idle':>9} {'p99 idle':>9} {'p50 adds':>9} {'p99 adds':>9}")
    for kind in QUERIES:
        print(f"  {kind:<10} {idle[kind][0]:9.2f} {idle[kind][1]:9.2f} {busy[kind][0]:9.2f} {busy[kind][1]:9.2f}")
    pages_server.shutdown()


if __name__ == "__main__":
    sys.exit(main())
