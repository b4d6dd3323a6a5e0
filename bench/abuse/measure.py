#!/usr/bin/env python3
"""The service under abuse, on loopback: memory and latency with many token-less 1 MiB bodies,
the cap on waiting adds, a stop with adds waiting, and a feed near its size limit.

    bench/abuse/measure.py path/to/stowlet [--bodies 1000] [--settle 60] [--skip-large-feed]

Prints one "name value" line per figure and a PASS/FAIL line per target. The service runs from
a temporary directory with fresh tokens and is stopped at the end.
"""
import argparse
import multiprocessing
import os
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

PRIVATE = "p" * 40
FEED = "f" * 40
MIB = 1024 * 1024
BODY_BUDGET = 32 * MIB
MAX_FEED_SIZE = 256 * MIB
MAX_TEXT_SIZE = 65536


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


class Service:
    def __init__(self, binary, feed_path):
        self.port = free_port()
        env = dict(os.environ, STOWLET_PRIVATE_TOKEN=PRIVATE, STOWLET_FEED_TOKEN=FEED,
                   STOWLET_PORT=str(self.port), STOWLET_LOG="warn")
        self.log = open(feed_path + ".log", "w")
        self.process = subprocess.Popen([binary, feed_path], env=env, stderr=self.log, stdout=self.log)
        for _ in range(1200):  # a feed near its size limit takes a while to read at start
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=0.2).close()
                return
            except OSError:
                time.sleep(0.05)
        raise RuntimeError("service did not start")

    def rss(self):
        return rss_kib(self.process.pid)

    def stop(self, timeout=60):
        start = time.monotonic()
        self.process.send_signal(signal.SIGTERM)
        self.process.wait(timeout)
        return time.monotonic() - start


def request(port, raw, timeout=30.0):
    """Sends raw bytes, returns (status, body) of the one response; the connection closes."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(raw)
        data = b""
        while True:
            try:
                chunk = s.recv(65536)
            except OSError:
                break
            if not chunk:
                break
            data += chunk
            head, _, body = data.partition(b"\r\n\r\n")
            if _ and b"content-length:" in head.lower():
                length = int(head.lower().split(b"content-length:")[1].split(b"\r\n")[0])
                if len(body) >= length:
                    break
    if not data:
        return None, b""
    status = int(data.split(b" ", 2)[1])
    return status, data.partition(b"\r\n\r\n")[2]


def form_post(target, fields):
    from urllib.parse import urlencode
    body = urlencode(fields).encode()
    return (f"POST {target} HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
            f"Content-Type: application/x-www-form-urlencoded\r\nContent-Length: {len(body)}\r\n\r\n").encode() + body


def feed_latencies(port, count, stop_event=None):
    """Times GETs of the feed on one kept-alive connection, in ms."""
    times = []
    s = socket.create_connection(("127.0.0.1", port), timeout=10)
    raw = f"GET /feed/{FEED} HTTP/1.1\r\nHost: x\r\n\r\n".encode()
    try:
        for _ in range(count):
            if stop_event is not None and stop_event.is_set():
                break
            start = time.perf_counter()
            s.sendall(raw)
            data = b""
            while b"\r\n\r\n" not in data:
                data += s.recv(65536)
            head, _, body = data.partition(b"\r\n\r\n")
            length = int(head.lower().split(b"content-length:")[1].split(b"\r\n")[0])
            while len(body) < length:
                body += s.recv(65536)
            times.append((time.perf_counter() - start) * 1000)
            time.sleep(0.002)
    finally:
        s.close()
    return times


def p99(values):
    return statistics.quantiles(values, n=100)[98] if len(values) >= 100 else max(values)


class SilentPage:
    """A page server that accepts and never answers."""

    def __init__(self):
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(1024)
        self.port = self.listener.getsockname()[1]
        self.held = []
        threading.Thread(target=self.run, daemon=True).start()

    def run(self):
        while True:
            try:
                connection, _ = self.listener.accept()
            except OSError:
                return
            self.held.append(connection)


def bodies(service, count, settle):
    idle = service.rss()
    print(f"idle_rss_kib {idle}")
    idle_times = feed_latencies(service.port, 600)
    print(f"idle_feed_p99_ms {p99(idle_times):.3f}")

    head = (f"POST /add HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
            f"Content-Length: {MIB}\r\n\r\n").encode()
    payload = b"a" * (MIB - 1)
    sockets = []
    for _ in range(count):
        s = socket.create_connection(("127.0.0.1", service.port))
        s.setblocking(False)
        sockets.append([s, head + payload])
    peak = idle
    # The normal client runs in a process of its own, so that this one's sending does not hold
    # it up (one interpreter runs one thread at a time).
    stop = multiprocessing.Event()
    results = multiprocessing.Queue()
    loader = multiprocessing.Process(target=lambda: results.put(feed_latencies(service.port, 100000, stop)))
    loader.start()
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        for entry in sockets:
            if entry[1]:
                try:
                    sent = entry[0].send(entry[1][:262144])
                    entry[1] = entry[1][sent:]
                except (BlockingIOError, InterruptedError):
                    pass
                except OSError:
                    entry[1] = b""
        peak = max(peak, service.rss())
        time.sleep(0.01)
    stop.set()
    loaded_times = results.get()
    loader.join()
    for entry in sockets:
        entry[0].close()
    print(f"bodies {count}")
    print(f"peak_rss_kib {peak}")
    print(f"peak_over_idle_mib {(peak - idle) / 1024:.1f}")
    print(f"loaded_feed_p99_ms {p99(loaded_times):.3f} ({len(loaded_times)} requests)")
    time.sleep(settle)
    after = service.rss()
    print(f"rss_after_{settle}s_kib {after}")
    verdict("peak RSS <= body budget + 64 MiB over idle", peak - idle <= (BODY_BUDGET + 64 * MIB) // 1024)
    verdict(f"RSS within 16 MiB of idle {settle} s after", after - idle <= 16 * 1024)
    verdict("feed p99 under load <= 2x idle p99", p99(loaded_times) <= 2 * p99(idle_times))


def silent_adds(service, page, count):
    before = service.rss()
    results = [None] * count
    start = time.monotonic()

    def add(i):
        title = "t" * (MIB - 200)  # about the largest offered title a body can hold
        raw = form_post("/add", {"token": PRIVATE, "url": f"http://127.0.0.1:{page.port}/{i}", "title": title})
        results[i] = (time.monotonic(), request(service.port, raw, timeout=120))

    threads = [threading.Thread(target=add, args=(i,)) for i in range(count)]
    for t in threads:
        t.start()
    time.sleep(3)
    peak = service.rss()
    early = [r for r in results if r is not None and r[1][0] == 503]
    print(f"answers_within_3s {sorted(r[1][0] for r in results if r is not None)[:3]}...")
    print(f"silent_adds {count}")
    print(f"refused_at_once {len(early)} (within 3 s)")
    print(f"rss_with_adds_waiting_over_before_mib {(peak - before) / 1024:.1f}")
    verdict("beyond 4 running + 64 waiting, adds are refused at once", len(early) >= count - 68)
    return threads, results, start


def stop_with_adds_waiting(binary, directory, page):
    service = Service(binary, os.path.join(directory, "stop.xml"))
    results = [None] * 30

    def add(i):
        raw = form_post("/add", {"token": PRIVATE, "url": f"http://127.0.0.1:{page.port}/stop{i}"})
        results[i] = request(service.port, raw, timeout=60)

    threads = [threading.Thread(target=add, args=(i,)) for i in range(30)]
    for t in threads:
        t.start()
    time.sleep(1)
    took = service.stop()
    for t in threads:
        t.join()
    statuses = [r[0] for r in results]
    answered = sum(1 for r in results if r[0] == 201 and r[1] == b"Added\n" or r[0] == 503)
    print(f"stop_with_30_waiting_s {took:.1f}")
    print(f"stop_answers {sorted(set(statuses))} added={statuses.count(201)} refused={statuses.count(503)}")
    verdict("stop with 30 adds waiting exits within 20 s", took <= 20)
    verdict("every add answered (Added or 503)", answered == 30)


def large_feed(binary, directory):
    path = os.path.join(directory, "large.xml")
    now = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime())
    summary = "s" * (256 * 1024)
    with open(path, "w") as f:
        f.write('<?xml version="1.0" encoding="utf-8"?>\n<feed xmlns="http://www.w3.org/2005/Atom">'
                f"<title>stowlet</title><id>tag:x,2024:large</id><updated>{now}</updated>"
                "<author><name>x</name></author>")
        written = f.tell()
        i = 0
        while written < MAX_FEED_SIZE - 300 * 1024:
            entry = (f"<entry><title>e{i}</title><id>tag:x,2024:e{i}</id><updated>{now}</updated>"
                     f'<link href="https://example.com/{i}"/><summary>{summary}</summary></entry>')
            f.write(entry)
            written += len(entry)
            i += 1
        f.write("</feed>")
    service = Service(binary, path)
    size_before = os.path.getsize(path)
    last = None
    for n in range(8):  # each adds up to 64 KiB of title: the limit is crossed on the way
        raw = form_post("/add", {"token": PRIVATE, "url": f"urn:large:{n}", "title": "t" * (MIB - 200)})
        last = request(service.port, raw, timeout=120)
        if last[0] != 201:
            break
    size = os.path.getsize(path)
    print(f"large_feed_bytes {size_before} -> {size} (limit {MAX_FEED_SIZE}), last add {last}")
    readable = request(service.port, form_post("/remove", {"token": PRIVATE, "url": "urn:large:0"}), timeout=120)
    print(f"remove_after {readable}")
    service.stop()
    verdict("the feed stays under the read limit", size <= MAX_FEED_SIZE)
    verdict("the add over the limit answers 500 Error saving feed file",
            last == (500, b"Failed: Error saving feed file\n"))
    verdict("the feed still reads (a remove answers Removed)", readable[0] == 200)


FAILED = []


def verdict(text, ok):
    print(f"{'PASS' if ok else 'FAIL'} {text}")
    if not ok:
        FAILED.append(text)


def main():
    multiprocessing.set_start_method("fork")
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("binary")
    parser.add_argument("--bodies", type=int, default=1000)
    parser.add_argument("--settle", type=int, default=60)
    parser.add_argument("--skip-large-feed", action="store_true")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as directory:
        page = SilentPage()
        service = Service(args.binary, os.path.join(directory, "feed.xml"))
        bodies(service, args.bodies, args.settle)
        threads, _, _ = silent_adds(service, page, 200)
        service.stop(timeout=60)
        for t in threads:
            t.join()
        stop_with_adds_waiting(args.binary, directory, page)
        if not args.skip_large_feed:
            large_feed(args.binary, directory)
    return 1 if FAILED else 0


if __name__ == "__main__":
    sys.exit(main())
