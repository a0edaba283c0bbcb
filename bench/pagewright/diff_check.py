#!/usr/bin/python3
"""Compares the pages of two velkor builds byte for byte.

    diff_check.py OLD_VELKOR NEW_VELKOR WORKDIR [FUZZ_PAGES] [blocks]

Used while making pagewright faster: the new build must write exactly the
pages of the old one. The pages: generated Notion-like pages of several
seeds and sizes, and small random pages built from the characters the
passes care about (backticks, dollars, tildes, brackets, tags, comments,
line breaks, white space of several kinds; with "blocks", also markdown="1"
blocks and their tags). Prints each differing page and
exits with status 1 when one differs.
"""
import os
import random
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))

PIECES = [
    "`", "``", "```", "```js", "~~~", "$", "$$", "\\begin{aligned}", "\\end{aligned}", "\\end{x}", "\n", "\n\n",
    "\r\n", " ", "  ", "    ", "\u00a0", "\u3000", "a", "b_c", "*x*", "**y**", "# H", "## Same", "### Deep",
    "[TOC]", "[l](u)", "![i](p.png)", "<div>", "</div>", "<!-- c -->", "<!--CODE_PLACEHOLDER_0-->", "- ", "1. ",
    "> ", "|a|b|\n|-|-|\n|1|2|", "**Author:** x", "**Version:** 1.2", "Status: x", "&amp;", "<", ">", "&",
    "```mermaid\nA-->B\n```", "```wavedrom\n{}\n```", "<https://x.org>", "Setext\n===", "---", "\t", "中文",
]


BLOCK_PIECES = ['<div markdown="1">\n', "</div>\n", '<section markdown="span">\n', "</section>\n",
                '<div markdown="block">', "  </div>", "<div>\n", "\n</div>"]


def fuzz_page(rng, pieces):
    return "".join(rng.choice(pieces) for _ in range(rng.randint(5, 120)))


def convert(velkor, md, out_dir):
    subprocess.run([velkor, "pagewright", "-f", md, "-o", out_dir], stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=600)
    pages = {}
    for name in os.listdir(out_dir):
        with open(os.path.join(out_dir, name), "rb") as f:
            pages[name] = f.read()
    return pages


def main():
    old, new, work = sys.argv[1], sys.argv[2], sys.argv[3]
    fuzz = int(sys.argv[4]) if len(sys.argv) > 4 else 300
    pieces = PIECES + BLOCK_PIECES * 4 if len(sys.argv) > 5 and sys.argv[5] == "blocks" else PIECES
    os.makedirs(work, exist_ok=True)
    inputs = []
    for seed, mb in ((7, 1), (11, 0.3), (12, 0.05), (13, 2)):
        path = os.path.join(work, f"gen_{seed}.md")
        subprocess.run(["/usr/bin/python3", os.path.join(HERE, "gen_page.py"), path, str(mb), str(seed)], check=True)
        inputs.append(path)
    rng = random.Random(1)
    for i in range(fuzz):
        path = os.path.join(work, f"fuzz_{i}.md")
        with open(path, "w", encoding="utf-8", newline="") as f:
            f.write(fuzz_page(rng, pieces))
        inputs.append(path)
    differing = 0
    for i, md in enumerate(inputs):
        a = convert(old, md, os.path.join(work, f"old_{i}"))
        b = convert(new, md, os.path.join(work, f"new_{i}"))
        if a != b:
            differing += 1
            print(f"differs: {md} ({sorted(a)} / {sorted(b)})")
    print(f"{len(inputs) - differing} of {len(inputs)} pages identical")
    return 1 if differing else 0


if __name__ == "__main__":
    sys.exit(main())
