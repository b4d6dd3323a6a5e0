#!/usr/bin/env python3
"""What a readable copy costs in feed size: bytes per entry with STOWLET_CONTENT=none and
=readable, side by side.

Runs the built service twice on a fresh feed, each time adding the same pages of the extraction
corpus (../shared/testdata/extraction/pages.tar.xz), served from a loopback HTTP server as
text/html without a charset, and reports the feed file's growth per entry and the ratio.

  bench/feed_size/feed_size.py build/release/src/main/stowlet [--pages 200]

--stand-in replaces the readable run by an estimate for a build whose extraction is not there
yet: the feed without content, plus, per page, the bytes that a content element would add for a
stand-in copy (the page's paragraph, heading, list item, quote and pre texts under its article or
main element, else its body, leaving out navigation, headers, footers, asides, forms, scripts
and styles; each block one element, cut at 256 KiB). That is no extraction: it keeps link lists
and comment threads that an extractor drops, and drops the links and images an extractor keeps.
"""
import argparse
import html
import html.parser
import http.server
import os
import re
import signal
import subprocess
import sys
import tarfile
import tempfile
import threading
import time
import urllib.parse
import urllib.request

# Beside the checkout, as the project's other tools expect it.
CORPUS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../shared/testdata/extraction/pages.tar.xz")
START_TIMEOUT = 20  # seconds for the service to listen
ADD_TIMEOUT = 30  # seconds per add (the fetch deadline is 15)
CONTENT_LIMIT = 256 * 1024  # the stand-in's cut, as an extraction's content limit
# What the writer puts around a content value: <content type="html"></content>
CONTENT_ELEMENT = len('<content type="html"></content>')


def unpack(archive, into):
    with tarfile.open(archive) as tar:
        members = [m for m in tar.getmembers() if m.isfile() and m.name.startswith("pages/")]
        try:
            tar.extractall(into, members=members, filter="data")
        except TypeError:  # a Python without extraction filters; the archive is ours
            tar.extractall(into, members=members)
    directory = os.path.join(into, "pages")
    return directory, sorted(os.listdir(directory))


class Pages(http.server.SimpleHTTPRequestHandler):
    def guess_type(self, path):
        return "text/html"

    def log_message(self, *args):
        pass


def serve(directory):
    handler = lambda *args, **kwargs: Pages(*args, directory=directory, **kwargs)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def gen_token(binary):
    return subprocess.run([binary, "gen-token"], check=True, capture_output=True, text=True).stdout.strip()


def run_service(binary, content, page_urls, work):
    feed = os.path.join(work, f"feed-{content}.xml")
    private, feed_token = gen_token(binary), gen_token(binary)
    log = open(os.path.join(work, f"service-{content}.log"), "w+")
    environment = dict(os.environ, STOWLET_PRIVATE_TOKEN=private, STOWLET_FEED_TOKEN=feed_token,
                       STOWLET_ADDRESS="127.0.0.1", STOWLET_PORT="0", STOWLET_LOG="info",
                       STOWLET_CONTENT=content)
    service = subprocess.Popen([binary, feed], env=environment, stderr=log)
    try:
        port = None
        deadline = time.monotonic() + START_TIMEOUT
        while port is None and time.monotonic() < deadline:
            log.seek(0)
            found = re.search(r"Feed available at: http://127\.0\.0\.1:(\d+)/", log.read())
            port = found and found.group(1)
            time.sleep(0.1)
        if port is None:
            sys.exit(f"the service did not start; see {log.name}")
        empty = os.path.getsize(feed)
        for url in page_urls:
            body = urllib.parse.urlencode({"token": private, "url": url}).encode()
            with urllib.request.urlopen(f"http://127.0.0.1:{port}/add", body, timeout=ADD_TIMEOUT) as answer:
                if answer.read() != b"Added\n":
                    sys.exit(f"not added: {url}")
        size = os.path.getsize(feed)
    finally:
        service.send_signal(signal.SIGTERM)
        service.wait(timeout=START_TIMEOUT)
    with open(feed, encoding="utf-8") as file:
        elements = re.findall(r"<content[ >].*?</content>", file.read(), flags=re.DOTALL)
    return (size - empty) / len(page_urls), [len(element.encode()) for element in elements]


class StandIn(html.parser.HTMLParser):
    """The stand-in copy of a page described above, as clean HTML."""

    BLOCKS = {"p", "h1", "h2", "h3", "h4", "h5", "h6", "li", "blockquote", "pre"}
    LEFT_OUT = {"nav", "header", "footer", "aside", "form", "script", "style", "noscript", "template"}

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.scopes = {"article": [], "main": [], "body": []}
        self.open_scopes = []
        self.left_out = 0
        self.block = None

    def handle_starttag(self, tag, attrs):
        if tag in self.LEFT_OUT:
            self.left_out += 1
        elif tag in self.scopes:
            self.open_scopes.append(tag)
        elif tag in self.BLOCKS and not self.left_out and self.open_scopes:
            self.finish_block()
            self.block = [("h2" if tag == "h1" else tag), []]

    def handle_endtag(self, tag):
        if tag in self.LEFT_OUT:
            self.left_out = max(0, self.left_out - 1)
        elif tag in self.scopes and tag in self.open_scopes:
            self.finish_block()
            self.open_scopes.remove(tag)
        elif tag in self.BLOCKS:
            self.finish_block()

    def handle_data(self, data):
        if self.block and not self.left_out:
            self.block[1].append(data)

    def finish_block(self):
        if self.block:
            text = " ".join("".join(self.block[1]).split())
            if text:
                for scope in set(self.open_scopes):
                    self.scopes[scope].append(f"<{self.block[0]}>{html.escape(text, quote=False)}</{self.block[0]}>")
        self.block = None

    def copy(self):
        self.finish_block()
        blocks = self.scopes["article"] or self.scopes["main"] or self.scopes["body"]
        out = ""
        for block in blocks:
            if len(out.encode()) + len(block.encode()) > CONTENT_LIMIT:
                break
            out += block
        return out


def stand_in_bytes(path):
    """Bytes a content element with the stand-in copy adds to the feed file, escaped as the
    writer escapes (the five XML characters)."""
    with open(path, "rb") as file:
        raw = file.read()
    parser = StandIn()
    parser.feed(raw.decode("utf-8", errors="replace"))
    copy = parser.copy()
    if not copy:
        return 0
    escaped = html.escape(copy, quote=True).replace("&#x27;", "&apos;")
    return len(escaped.encode()) + CONTENT_ELEMENT


def main():
    arguments = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    arguments.add_argument("binary")
    arguments.add_argument("--pages", type=int, default=200)
    arguments.add_argument("--corpus", default=CORPUS)
    arguments.add_argument("--stand-in", action="store_true")
    options = arguments.parse_args()

    with tempfile.TemporaryDirectory(prefix="stowlet-feed-size-") as work:
        directory, names = unpack(options.corpus, work)
        names = names[: options.pages]
        server = serve(directory)
        base = f"http://127.0.0.1:{server.server_address[1]}/"
        urls = [base + urllib.parse.quote(name) for name in names]
        without, _ = run_service(options.binary, "none", urls, work)
        if options.stand_in:
            sizes = [size for size in (stand_in_bytes(os.path.join(directory, name)) for name in names) if size]
            with_content = without + sum(sizes) / len(names)
            label = "stand-in"
        else:
            with_content, sizes = run_service(options.binary, "readable", urls, work)
            label = "readable"
        server.shutdown()

    print(f"pages added: {len(names)}; entries with content: {len(sizes)}")
    print(f"bytes per entry, none:     {without:10.0f}")
    print(f"bytes per entry, {label + ':':9} {with_content:10.0f}  ({with_content / without:.1f}x)")
    if sizes:
        sizes.sort()
        quantile = lambda q: sizes[min(len(sizes) - 1, int(q * len(sizes)))]
        print(f"content element bytes: median {quantile(0.5)}, p10 {quantile(0.1)}, p90 {quantile(0.9)}, "
              f"max {sizes[-1]}")
    print(f"feed at 10,000 entries: none {without * 10_000 / 1e6:.1f} MB, {label} {with_content * 10_000 / 1e6:.1f} MB")


if __name__ == "__main__":
    main()
