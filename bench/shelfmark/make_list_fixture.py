#!/usr/bin/env python3
"""Writes a documentation folder whose document list names DOCS documents.

Usage: make_list_fixture.py FOLDER DOCS

Each document lies in the folder in two versions and the list names the
older one, so every entry moves to its newest file. Every tenth entry names a
file that is missing (the entry is dropped and its keys leave the list),
every twentieth links to "#", and every document has a title and a
description. The folder holds nothing the list does not cover, so the run
asks nothing. The list is written as FOLDER/config.yaml and, untouched, as
FOLDER.yaml beside the folder.
"""
import os
import sys

folder = sys.argv[1]
docs = int(sys.argv[2])

os.makedirs(folder, exist_ok=True)
lines = ['document_title: "List of %d"' % docs, "download_link: package.zip"]
for n in range(1, docs + 1):
    name = "doc%06d" % n
    if n % 20 == 0:
        file = "#"
    elif n % 10 == 0:
        file = name + "-missing-v1.txt"
    else:
        file = name + "-v1.txt"
        for v in (1, 2):
            with open(os.path.join(folder, "%s-v%d.txt" % (name, v)), "w") as f:
                f.write("%s version %d\n" % (name, v))
    lines.append('document%d_title: "Document %d"' % (n, n))
    lines.append("document%d_file: '%s'" % (n, file))
    lines.append('document%d_description: "About document %d"' % (n, n))
text = "\n".join(lines) + "\n"
for path in (os.path.join(folder, "config.yaml"), folder + ".yaml"):
    with open(path, "w") as f:
        f.write(text)
