#!/usr/bin/env python3
"""Writes a documentation folder: DOCS documents in VERSIONS versions each.

Usage: make_fixture.py FOLDER [DOCS] [VERSIONS] [SIZE]
Files are text-like (about 3:1 under deflate) with a random tail, so each
one compresses on its own and no two are alike.
"""
import os
import random
import sys

folder = sys.argv[1]
docs = int(sys.argv[2]) if len(sys.argv) > 2 else 2000
versions = int(sys.argv[3]) if len(sys.argv) > 3 else 5
size = int(sys.argv[4]) if len(sys.argv) > 4 else 50_000

rng = random.Random(42)
words = ["".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 10)))
         for _ in range(5000)]
pool = " ".join(rng.choice(words) for _ in range(1_200_000)).encode()
tags = ["v1.0", "v1.1", "v1.2", "v1.9", "v1.10", "v2.0", "v2.1", "v3"][:versions]
exts = [".md", ".pdf", ".html", ".txt", ".docx"]

os.makedirs(folder, exist_ok=True)
newest = []
for d in range(docs):
    ext = exts[d % len(exts)]
    for i, tag in enumerate(tags):
        sep = "-" if (d + i) % 2 else "_"
        name = f"doc{d:04d}{sep}{tag}{ext}"
        start = rng.randrange(0, len(pool) - size)
        body = pool[start:start + size - 512] + os.urandom(512)
        with open(os.path.join(folder, name), "wb") as f:
            f.write(body)
    newest.append(name)

with open(os.path.join(folder, "..", os.path.basename(folder) + ".newest"), "w") as f:
    f.write("\n".join(newest) + "\n")
