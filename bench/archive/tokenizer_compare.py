#!/usr/bin/env python3
"""The search index's tokenizer, chosen by this comparison: FTS5's trigram tokenizer over folded
text (lower case, accents removed, as it does not fold them itself) against unicode61 with
accents removed and 2- and 3-character prefix indexes (the archive's), on the archive that
measure.py builds: index bytes per entry and query times in process.

Usage: bench/archive/tokenizer_compare.py  (after measure.py has built its archive)
"""
import os
import sqlite3
import statistics
import tempfile
import time
import unicodedata
src = sqlite3.connect(os.path.join(tempfile.gettempdir(), "stowlet-archive-bench", "archive-10000.db"))
rows = src.execute("SELECT rowid, title, replace(body, char(31), '') FROM entry_text").fetchall()
def fold(t):
    return "".join(c for c in unicodedata.normalize("NFKD", t.lower()) if not unicodedata.combining(c))
for path in [os.path.join(tempfile.gettempdir(), "stowlet-archive-bench", "trigram.db")]:
    if os.path.exists(path): os.remove(path)
db = sqlite3.connect(os.path.join(tempfile.gettempdir(), "stowlet-archive-bench", "trigram.db"))
db.execute("CREATE VIRTUAL TABLE t USING fts5(title, body, tokenize='trigram')")
t0 = time.time()
db.executemany("INSERT INTO t(rowid,title,body) VALUES (?,?,?)", ((r, fold(a), fold(b)) for r, a, b in rows))
db.commit(); build = time.time() - t0
db.execute("VACUUM")
size_tri = sum(p for (p,) in db.execute("SELECT sum(pgsize) FROM dbstat WHERE name LIKE 't_%' AND name NOT IN ('t_content','t_docsize')"))
size_u61 = src.execute("SELECT sum(pgsize) FROM dbstat WHERE name LIKE 'entry_text_%' AND name NOT IN ('entry_text_content','entry_text_docsize')").fetchone()[0]
print(f"index bytes per entry: trigram {size_tri/len(rows)/1024:.1f} KiB, unicode61+prefix {size_u61/len(rows)/1024:.1f} KiB; trigram build {build:.1f}s")
qs = {"one word": ["government","music","water","school","energy","market"], "two words": ["climate change","new york","health care"], "prefix": ["gov","mus","wat"]}
for kind, words in qs.items():
    for name, conn, expr in [("trigram", db, lambda w: " AND ".join('"%s"' % x for x in w.split())),
                             ("unicode61", src, lambda w: " ".join('"%s"' % x for x in w.split()) + "*")]:
        tbl = "t" if name == "trigram" else "entry_text"
        times = []
        for i in range(30):
            w = words[i % len(words)]
            s = time.perf_counter()
            conn.execute(f"SELECT rowid FROM {tbl} WHERE {tbl} MATCH ? ORDER BY rank LIMIT 20", (expr(w),)).fetchall()
            times.append((time.perf_counter() - s) * 1000)
        print(f"{kind:10} {name:10} median {statistics.median(times):6.2f} ms  max {max(times):6.2f} ms")
