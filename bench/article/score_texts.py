#!/usr/bin/env python3
"""score_texts.py TEXTS_DIR [CORPUS_DIR]: scores the texts article_bench --texts wrote with the
metric of the extraction score tool (whitespace-normalised substring matches of the corpus's
`with` and `without` snippets), so that two parsers can be compared under one extraction."""
import json, os, re, sys

def norm(text):
    return re.sub(r"\s+", " ", text).strip()

texts = sys.argv[1]
corpus = sys.argv[2] if len(sys.argv) > 2 else os.path.join(os.environ.get("TMPDIR", "/tmp"), "stowlet-extraction")
tp = fp = fn = 0
for item in json.load(open(os.path.join(corpus, "evaldata.json"), encoding="utf-8")).values():
    path = os.path.join(texts, item["file"] + ".txt")
    text = norm(open(path, encoding="utf-8", errors="replace").read()) if os.path.exists(path) else ""
    found = sum(1 for w in item["with"] if norm(w) in text)
    tp += found
    fn += len(item["with"]) - found
    fp += sum(1 for w in item["without"] if norm(w) in text)
p = tp / (tp + fp) if tp + fp else 0.0
r = tp / (tp + fn) if tp + fn else 0.0
print("precision %.3f  recall %.3f  F %.3f" % (p, r, 2 * p * r / (p + r) if p + r else 0.0))
