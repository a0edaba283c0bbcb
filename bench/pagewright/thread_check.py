#!/usr/bin/python3
"""Checks that a page does not depend on how many threads parse it.

    thread_check.py VELKOR WORKDIR [--spec SPEC_TXT] [--docs DIR]... [--random N] [--seed S]
                    [--reference OLD_VELKOR] [--bom] [--verbose]

Each page is converted with VELKOR_PAGEWRIGHT_THREADS=1, 2, 3 and 8; the
pages of 2, 3 and 8 threads must be the one-thread page byte for byte. All
pages are at least 300 KB, past the size from which a page is parsed in
pieces:

- generated Notion-like pages of several seeds and both mixes (gen_page.py);
- random pages of headings, prose and what reaches from one block to later
  ones, and generated pages with such blocks put in between their blocks:
  reference definitions (labels over lines, titles on the next line, in
  quotes and list items), fences and HTML blocks of all seven kinds left
  open or wrapped around a stretch of the page (also the forms the block
  scanner and cmark-gfm end differently), markdown="1" and "span" blocks,
  lazy lines, setext underlines, tables, comments, "[TOC]", tabs and every
  kind of line break;
- with --spec, the CommonMark specification's examples (spec.txt of the npm
  package commonmark-spec) one after another: as they are, each in a list
  item, each in a block quote, each followed by a heading;
- with --docs, the Markdown files found below each folder (README files
  and *.md, *.markdown, gzipped or not) joined into pages.

Reference definitions keep a page whole; each page of the last three kinds
is therefore also checked with every "]:" broken ("] :"), which leaves the
rest of it as it was and lets it be cut. With strace at hand, tells how many
pages were parsed on more than one thread (the 8-thread run started
threads). Every differing page is kept in WORKDIR/differs; exit status 1
when one differs.

With --bom, each page is also written with a UTF-8 byte-order mark in
front (as Windows editors write it) and converted on every thread count:
its pages must be those of the page without the mark.

With --reference, each page is also converted by an older build, on one
thread and on as many as it takes by default: every page of VELKOR must be
the older build's one-thread page, so that a page that changes between the
builds changes only where the older build's pieces read it otherwise than
its own single thread did. Counts the pages that change so.
"""
import gzip
import os
import random
import re
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
MIN_SIZE = 300 * 1024
THREADS = (1, 2, 3, 8)

WORDS = ("pipeline render module config parser token buffer cache layout signal latency output input "
         "stream vector index record schema channel driver kernel packet queue thread worker").split()


def words(rng, n):
    return " ".join(rng.choice(WORDS) for _ in range(n))


# What reaches from a block to later ones (or may look as if it did): blocks
# that stay open up to their closer, and blocks that stand alone.
OPEN_CLOSE = [
    ("```\n", "```\n"), ("```js\n", "```\n"), ("~~~~\n", "~~~~\n"), ("~~~\n", "~~~\n"), ("````\n", "````\n"),
    ("<pre>\n", "</pre>\n"), ("<script>\n", "</script>\n"), ("<style>\n", "</style>\n"),
    ("<textarea>\n", "</textarea>\n"), ("<!--\n", "-->\n"), ("<?php\n", "?>\n"), ("<!DOCTYPE html\n", ">\n"),
    ("<![CDATA[\n", "]]>\n"), ("<div>\n", "</div>\n"), ("<table>\n", "</table>\n"), ("<x-tag a=\"1\">\n", "</x-tag>\n"),
    ("<div markdown=\"1\">\n", "</div>\n"), ("<div markdown=\"span\">\n", "</div>\n"),
    ("<section markdown=\"span\">\n", "</section>\n"), ("<div markdown=\"block\">\n", "</div>\n"),
    # cmark-gfm ends neither where the block scanner does
    ("<pre></textarea>\n", "</pre>\n"), ("<!x\n\n<style>\n", "</style>\n"),
]
ALONE = [
    "    indented code\n", "\t\tcode\n", "<!-- one line -->\n", "<div markdown=\"span\"></div>\n",
    "> quote\nlazy line\n", "- item\nlazy\n", "- item\n\n  more\n", "1. one\n2. two\n", "> > deep\n",
    "Title\n===\n", "Sub\n---\n", "---\n", "***\n", "| a | b |\n|---|---|\n| 1 | 2 |\n", "|---|\n",
    "`code` and $x_1$\n", "$$\ny = x\n$$\n", "[l](u) [a](b c) <https://x.org>\n", "**b** _i_\n",
    "<!-- c --> text\n", "<!--CODE_PLACEHOLDER_0-->\n", "[TOC]\n", "```mermaid\nA-->B\n```\n",
    "a [b]: c\n", "x]: y\n",
]
# Reference definitions and a use of each: a page with one is parsed whole.
DEFINITIONS = [
    ("[Foo\nbar]: http://example.com/ref\n", "[Foo bar][] and [foo BAR]\n"),
    ("> [quoted\n> label]: /q 'title'\n", "[quoted label][]\n"),
    ("- [item label]:\n  /item\n  \"title on its own line\"\n", "[item label]\n"),
    ("[plain]: /plain\n\"title\"\n", "[plain] [plain][]\n"),
    ("[\nlabel on lines\n]: /lines\n", "[label on lines][]\n"),
    ("1. > [deep]: /deep\n", "[deep]\n"),
    ("[x]: y\n", "[x]\n"),
    ("[not\n\nlabel]: /n\n", "[not label]\n"),
    ("  [Spaced\n\tlabel]:\n  <a b> (title)\n", "[spaced label]\n"),
]
PREFIXES = ["", "", "", "", "> ", "- ", "1. ", "  ", "\t", "    ", "> - ", "* > "]
HEADINGS = ["# Section {n}\n", "## Same\n", "### Deep {n}\n", "#\n", "###### Six {n}\n", "####### seven\n"]


def prefixed(rng, block):
    prefix = rng.choice(PREFIXES)
    return "".join(prefix + line + "\n" for line in block.split("\n")[:-1]) + ("\n" if rng.random() < 0.5 else "")


def random_page(rng):
    """Headings and prose with blocks that reach across them."""
    density = rng.choice([0.002, 0.01, 0.05, 0.2])
    # Definitions of one form only, if any: each form alone must keep the page whole.
    definitions = [rng.choice(DEFINITIONS)] if rng.random() < 0.15 else []
    closed = rng.choice([1.0, 1.0, 0.99, 0.9])  # how often an opener gets its closer
    parts, size, n = [], 0, 0
    closers = []  # (part number, closer)
    while size < MIN_SIZE:
        n += 1
        r = rng.random()
        if closers and closers[0][0] <= n:
            part = prefixed(rng, closers.pop(0)[1])
        elif r < 0.15:
            part = "\n" + rng.choice(HEADINGS).format(n=n) + "\n"
        elif r < 0.15 + density:
            kind = rng.random()
            if kind < 0.4:
                opener, closer = rng.choice(OPEN_CLOSE)
                part = prefixed(rng, opener)
                if rng.random() < closed:
                    # Some blocks hold most of the page.
                    closers.append((n + rng.randint(1, rng.choice([20, 20, 20, 5000])), closer))
                    closers.sort()
            elif kind < 0.5 and definitions:
                part = prefixed(rng, rng.choice(definitions[0]))
            else:
                part = prefixed(rng, rng.choice(ALONE))
        else:
            part = words(rng, rng.randint(3, 30)) + ("\n" if rng.random() < 0.5 else "\n\n")
        parts.append(part)
        size += len(part)
    text = "".join(parts)
    breaks = rng.random()
    if breaks < 0.1:
        text = text.replace("\n", "\r\n")
    elif breaks < 0.15:
        text = text.replace("\n", "\r")
    elif breaks < 0.25:
        text = re.sub("\n", lambda m: rng.choice(["\n", "\r\n", "\r"]), text)
    return text


def injected_page(rng, base):
    """A generated page with a few blocks put in between its blocks: some
    wrapped around a stretch of it, some left open, a definition far from
    its use."""
    parts = base.split("\n\n")
    for _ in range(rng.randint(1, 3)):
        kind = rng.random()
        at = rng.randrange(1, len(parts))
        if kind < 0.5:
            opener, closer = rng.choice(OPEN_CLOSE)
            prefix = rng.choice(["", "", "", "> ", "- ", "  "])
            parts.insert(at, prefix + opener.rstrip("\n"))
            if rng.random() < 0.8:
                parts.insert(rng.randrange(at + 1, len(parts) + 1), prefix + closer.rstrip("\n"))
        elif kind < 0.8:
            definition, use = rng.choice(DEFINITIONS)
            parts.insert(at, definition.rstrip("\n"))
            parts.insert(rng.randrange(0, at + 1), use.rstrip("\n"))
        else:
            parts.insert(at, prefixed(rng, rng.choice(ALONE)).rstrip("\n"))
    return "\n\n".join(parts)


def no_definitions(text):
    return text.replace("]:", "] :")


def spec_examples(path):
    """The examples of the CommonMark specification's spec.txt."""
    with open(path, encoding="utf-8") as f:
        data = f.read()
    data = data.split("<!-- END TESTS -->")[0]
    fence = "`" * 32
    found = re.findall("^" + fence + r" example\n([\s\S]*?)^\.\n[\s\S]*?^" + fence + "$", data, re.M)
    return [m.replace("\u2192", "\t") for m in found]


def repeated(rng, blocks, join):
    """The blocks, shuffled anew each round, until the page is large enough."""
    out, size = [], 0
    while size < MIN_SIZE:
        order = list(blocks)
        rng.shuffle(order)
        for b in order:
            out.append(join(b))
            size += len(out[-1])
    return "".join(out)


def indent(text, first, rest):
    lines = text.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    return "".join((first if i == 0 else rest) + line + "\n" for i, line in enumerate(lines)) + "\n"


def closes_itself(example):
    """Whether a heading after the example stays a heading of the top level
    (no fence or HTML block of the example is left open), as cmark-gfm reads
    it."""
    html = subprocess.run(["cmark-gfm", "--unsafe", "-e", "table"], input=(example + "\n\n# probe\n").encode(),
                          capture_output=True, check=True).stdout
    return html.endswith(b"<h1>probe</h1>\n")


def spec_pages(rng, path):
    examples = spec_examples(path)
    closed = [e for e in examples if closes_itself(e)]
    count = iter(range(10 ** 9))

    def heading():
        return f"# Example {next(count)}\n\n"

    pages = {
        "spec examples": repeated(rng, examples, lambda e: e + "\n"),
        "spec examples between headings": repeated(rng, examples, lambda e: f"{e}\n{heading()}"),
        "spec examples that close, between headings": repeated(rng, closed, lambda e: f"{e}\n{heading()}"),
        "spec examples in list items": repeated(rng, examples, lambda e: indent(e, "- ", "  ") + heading()),
        "spec examples in block quotes": repeated(rng, examples, lambda e: indent(e, "> ", "> ") + heading()),
    }
    return pages, len(examples)


def doc_files(folders):
    names = re.compile(r"^README([._-][^/]*)?$|\.(md|markdown)(\.gz)?$", re.I)
    found = []
    for folder in folders:
        for root, dirs, files in os.walk(folder):
            dirs.sort()
            for name in sorted(files):
                path = os.path.join(root, name)
                if names.search(name) and os.path.isfile(path) and not os.path.islink(path):
                    found.append(path)
    return found


def read_doc(path):
    try:
        if path.endswith(".gz"):
            with gzip.open(path, "rb") as f:
                data = f.read()
        else:
            with open(path, "rb") as f:
                data = f.read()
    except OSError:
        return None
    if b"\0" in data[:4096]:
        return None
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError:
        return None
    return text if "#" in text or "](" in text else None


def doc_pages(folders):
    """The documents joined into pages of at least MIN_SIZE, in path order."""
    pages, current, size, count = {}, [], 0, 0
    for path in doc_files(folders):
        text = read_doc(path)
        if text is None or len(text) > 8 * 1024 * 1024:
            continue
        count += 1
        current.append(text if text.endswith("\n") else text + "\n")
        size += len(text)
        if size >= MIN_SIZE:
            pages[f"documents {len(pages) + 1} ({len(current)} files, up to {path})"] = "\n".join(current)
            current, size = [], 0
    if current:
        joined = "\n".join(current)
        pages[f"documents {len(pages) + 1} ({len(current)} files)"] = joined * (MIN_SIZE // max(1, len(joined)) + 1)
    return pages, count


def convert(velkor, md, out_dir, threads, trace=None):
    """The pages written with `threads` (None: as many as the build takes)."""
    env = dict(os.environ)
    env.pop("VELKOR_PAGEWRIGHT_THREADS", None)
    if threads:
        env["VELKOR_PAGEWRIGHT_THREADS"] = str(threads)
    env.pop("DEZEZ_DEBUG", None)
    argv = [velkor, "pagewright", "-f", md, "-o", out_dir]
    if trace:
        argv = ["strace", "-f", "-qq", "-e", "trace=clone,clone3", "-o", trace] + argv
    subprocess.run(argv, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=600)
    pages = {}
    for name in sorted(os.listdir(out_dir)):
        with open(os.path.join(out_dir, name), "rb") as f:
            pages[name] = f.read()
    return pages


def main():
    args = sys.argv[1:]
    if len(args) < 2:
        print(__doc__)
        return 2
    velkor, work = os.path.abspath(args[0]), os.path.abspath(args[1])
    spec, docs, random_count, seed, verbose, reference, bom = None, [], 120, 1, False, None, False
    i = 2
    while i < len(args):
        if args[i] in ("--verbose", "--bom"):
            verbose = verbose or args[i] == "--verbose"
            bom = bom or args[i] == "--bom"
            i += 1
            continue
        if args[i] == "--spec":
            spec = args[i + 1]
        elif args[i] == "--docs":
            docs.append(args[i + 1])
        elif args[i] == "--random":
            random_count = int(args[i + 1])
        elif args[i] == "--seed":
            seed = int(args[i + 1])
        elif args[i] == "--reference":
            reference = os.path.abspath(args[i + 1])
        else:
            raise SystemExit(f"unknown argument {args[i]}")
        i += 2
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    rng = random.Random(seed)
    pages = {}
    for mix, s, mb in (("notion", 7, 0.5), ("notion", 21, 1.5), ("code", 8, 0.5), ("code", 22, 1)):
        path = os.path.join(work, f"gen_{mix}_{s}.md")
        subprocess.run(["/usr/bin/python3", os.path.join(HERE, "gen_page.py"), path, str(mb), str(s), mix],
                       check=True)
        with open(path, encoding="utf-8") as f:
            pages[f"generated {mix} page, seed {s}"] = f.read()
        os.remove(path)
    bases = []
    for s in range(3):
        path = os.path.join(work, f"base_{s}.md")
        subprocess.run(["/usr/bin/python3", os.path.join(HERE, "gen_page.py"), path, "0.45", str(30 + s)], check=True)
        with open(path, encoding="utf-8") as f:
            bases.append(f.read())
        os.remove(path)
    for k in range(random_count):
        pages[f"random page {k}"] = random_page(rng)
        pages[f"generated page with blocks put in, {k}"] = injected_page(rng, rng.choice(bases))
    unbroken = {}
    if spec:
        found, n = spec_pages(rng, spec)
        print(f"{n} examples from {spec}")
        unbroken.update(found)
    if docs:
        found, n = doc_pages(docs)
        print(f"{n} documents from {', '.join(docs)} in {len(found)} pages")
        unbroken.update(found)
    for name, text in unbroken.items():
        pages[name] = text
        if "]:" in text:
            pages[name + ", definitions broken"] = no_definitions(text)

    trace = os.path.join(work, "trace") if shutil.which("strace") else None
    differing, threaded, changed = [], 0, []
    for k, (name, text) in enumerate(pages.items()):
        md = os.path.join(work, f"page_{k}.md")
        with open(md, "w", encoding="utf-8", newline="") as f:
            f.write(text)
        outs = {}
        for t in THREADS:
            outs[t] = convert(velkor, md, os.path.join(work, f"out_{k}_{t}"), t, trace if t == 8 else None)
        cut = None
        if trace:
            with open(trace) as f:
                cut = any("clone" in line for line in f)
            threaded += cut
        if verbose:
            print(f"{name}: {len(text) // 1024} KB{'' if cut is None else ', threads' if cut else ', one thread'}")
        bad = [t for t in THREADS[1:] if outs[t] != outs[1] or not outs[1]]
        why = f"differs at {bad} threads"
        if bom and not bad:
            # The page under the same name, so that the pages' titles agree.
            marked_dir = os.path.join(work, "marked")
            os.makedirs(marked_dir, exist_ok=True)
            marked = os.path.join(marked_dir, os.path.basename(md))
            with open(marked, "w", encoding="utf-8", newline="") as f:
                f.write("\ufeff" + text)
            bad = [t for t in THREADS
                   if convert(velkor, marked, os.path.join(work, f"out_{k}_bom{t}"), t) != outs[1]]
            why = f"with a byte-order mark, differs at {bad} threads"
            os.remove(marked)
        if reference and not bad:
            old_one = convert(reference, md, os.path.join(work, f"out_{k}_old1"), 1)
            old_many = convert(reference, md, os.path.join(work, f"out_{k}_old"), None)
            if outs[1] != old_one:
                bad, why = ["reference"], "differs from the older build's one-thread page"
            elif old_many != old_one:
                changed.append(name)
                if verbose:
                    print(f"changed from the older build's page on its default threads: {name}")
        if bad:
            keep = os.path.join(work, "differs")
            os.makedirs(keep, exist_ok=True)
            shutil.copy(md, os.path.join(keep, f"page_{k}.md"))
            differing.append(name)
            print(f"{why}: {name} (kept as differs/page_{k}.md)")
        else:
            os.remove(md)
        for t in list(THREADS) + ["old1", "old"] + [f"bom{t}" for t in THREADS]:
            shutil.rmtree(os.path.join(work, f"out_{k}_{t}"), ignore_errors=True)
    print(f"{len(pages) - len(differing)} of {len(pages)} pages identical at {', '.join(map(str, THREADS))} threads")
    if trace:
        print(f"{threaded} of {len(pages)} pages parsed on more than one thread")
    if reference:
        print(f"{len(changed)} pages changed from the older build's page on its default threads, each to its "
              "one-thread page")
    return 1 if differing else 0


if __name__ == "__main__":
    sys.exit(main())
