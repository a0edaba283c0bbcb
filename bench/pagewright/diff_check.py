#!/usr/bin/python3
"""Compares the pages of two velkor builds byte for byte.

    diff_check.py OLD_VELKOR NEW_VELKOR WORKDIR [FUZZ_PAGES] [blocks|scans|spans] [--explain]

Used while making pagewright faster: the new build must write exactly the
pages of the old one. The pages: generated Notion-like pages of several
seeds and sizes, and small random pages built from the characters the
passes care about (backticks, dollars, tildes, brackets, tags, comments,
line breaks, white space of several kinds; with "blocks", also markdown="1"
blocks and their tags; with "scans", also what the per-line scans read: link
brackets, parentheses, backslashes and titles, list markers and nesting,
images, script blocks and the word markdown in either case; with "spans",
also emphasis delimiters beside code, math and comments, NUL bytes, and the
private-use characters and references of the pipeline's own marks). Prints
each differing page and exits with status 1 when one differs.

With --explain, a differing page is accepted when the old build read its
code otherwise than cmark-gfm does (the old code pass knew only fences of
three backticks at the start of a line with a plain language word): the
page has a fence that the old expression and cmark-gfm read differently,
an indented code block or an HTML comment block holding a backtick or a
dollar, a placeholder-shaped comment of its own, or a link label holding
code or math; or the page differs only where later builds mend a wrong
result: a Mermaid element's text, which now holds "&", "<" and ">" escaped,
a link destination with white space, which now gets angle brackets only
where the parser reads a link (the page with the white space of every
"](...)" turned into "_" converts alike in both builds), a line opening
with "<" that cmark-gfm reads as no HTML block (the page with an "x" before
each such line converts alike), emphasis beside code, math or a comment
(the page with a blank between every "*" or "_" and a "`", "$", "<" or ">"
beside it converts alike), a NUL byte (the page with U+FFFD in its place
converts alike), or a character of U+E000 to U+E00F or a reference to one
(the page with "x" in their place converts alike); failing each alone, all
of these changes together. Each differing page is printed with the reason;
the status is 1 only when a page differs without one.
"""
import bisect
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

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


SCAN_PIECES = ["[", "]", "(", ")", "](", "\\", "\"", "'", "b c", "- ", "* ", "  ", "\t", "<img a>",
               '<img src="a b.png">', '](x "t")', "](x (t))", "[a](b c)", "![i](p q.png)", "[x]: y", "](<a b>)",
               "- [ ] task", "\\]", "\\(", "markdown", "MarkDown", "m", "M", '<div markdown="span">\n',
               "<script>", "</script>", "- - - a", "***"]


SPAN_PIECES = ["**Note:**", "_Op_", "a*", "*c", "**", "__", "_", "(", ")", ":", "\u4e2d", "`x`", "``y``", "$m$",
               "$$d$$", "<!-- c -->", "\x00", "\ue002TOC\ue003", "\ue000", "\ue001", "\ue004", "\ue005", "\ue00f",
               "&#xE002;", "&#57344;", "\u00b7", "[S](S P.md)", "`c` see [S](S P.md)", "$x$ [S](S P.md)", "- ", "> ",
               "0"]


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


# The old code pass: (```[a-zA-Z0-9_\-\+]*\r?\n[\s\S]*?\r?\n```)|(`[^`\r\n]+`)
OLD_CODE = re.compile(r"(```[a-zA-Z0-9_\-\+]*\r?\n[\s\S]*?\r?\n```)|(`[^`\r\n]+`)")


def cleaned_text(velkor, md):
    """The page's Markdown after cleaning, from the build's debug copy."""
    with tempfile.TemporaryDirectory() as out:
        env = dict(os.environ, DEZEZ_DEBUG="1")
        subprocess.run([velkor, "pagewright", "-f", md, "-o", out], env=env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=600)
        with open(os.path.join(out, os.path.basename(md) + "_debug.md"), "rb") as f:
            return f.read().decode("utf-8")


def why_code_differs(text):
    """Why the old build read the code of `text` otherwise than cmark-gfm
    does, or None when it read it alike."""
    starts = [0] + [m.end() for m in re.finditer(r"\r\n|\r|\n", text)]

    def line_of(pos):
        return bisect.bisect_right(starts, pos)

    out = subprocess.run(["cmark-gfm", "-e", "table", "-t", "xml", "--sourcepos"], input=text.encode(),
                         capture_output=True, check=True).stdout
    fences = []
    for el in ET.fromstring(out).iter():
        tag = el.tag.rsplit("}", 1)[-1]
        if tag not in ("code_block", "html_block"):
            continue
        (l1, c1), (l2, _) = [tuple(map(int, p.split(":"))) for p in el.get("sourcepos").split("-")]
        first = text[starts[l1 - 1] + c1 - 1:].split("\n", 1)[0]
        body = el.text or ""
        if tag == "html_block":
            if body.lstrip(" \t").startswith("<!--") and ("`" in body or "$" in body):
                return f"a comment block at line {l1} holds code or math"
        elif first.startswith("```") or first.startswith("~~~"):
            fences.append((l1, c1, l2, first, el.get("info") or ""))
        elif "`" in body or "$" in body:
            return f"an indented code block at line {l1} holds code or math"
    own = [(line_of(m.start()), m) for m in OLD_CODE.finditer(text) if m.group(1)]
    if len(own) != len(fences):
        return f"{len(own)} fences of the old expression, {len(fences)} of cmark-gfm"
    for (line, m), (l1, c1, l2, first, info) in zip(own, fences):
        if first.startswith("~~~"):
            return f"a tilde fence at line {l1}"
        if (line, m.start() - starts[line - 1] + 1) != (l1, c1) or c1 != 1:
            return f"a fence at line {l1} that the old expression reads elsewhere"
        if line_of(m.end() - 1) != l2 or text[m.end():].split("\n", 1)[0].strip(" \t\r") != "":
            return f"the fence at line {l1} closes elsewhere"
        if m.group(1)[3:].split("\n", 1)[0].rstrip("\r") != info:
            return f"the fence at line {l1} has the info string {info!r}"
    if re.search(r"<!--(CODE|MATH)_PLACEHOLDER_", text):
        return "a placeholder-shaped comment of its own"
    if re.search(r"\[[^\]\n]*[`$][^\]\n]*\](\[|:)", text):
        return "a link label holding code or math"
    return None


MERMAID_ELEMENT = re.compile(rb'(<div class="mermaid">)(.*?)(</div>)', re.S)


def mermaid_unescaped(pages):
    def unescape(m):
        text = m.group(2).replace(b"&lt;", b"<").replace(b"&gt;", b">").replace(b"&amp;", b"&")
        return m.group(1) + text + m.group(3)
    return {name: MERMAID_ELEMENT.sub(unescape, page) for name, page in pages.items()}


def without_spaced_destinations(text):
    """`text` with the white space between every "](" and the ")" that
    closes it on its line (parentheses balanced, escaped ones passed over)
    turned into "_"."""
    out = list(text)
    for m in re.finditer(r"\]\(", text):
        depth, k = 0, m.end() - 1
        while k < len(text) and text[k] not in "\r\n":
            c = text[k]
            if c == "\\":
                k += 2
                continue
            depth += (c == "(") - (c == ")")
            if depth == 0:
                for j in range(m.end(), k):
                    if out[j] in " \t":
                        out[j] = "_"
                break
            k += 1
    return "".join(out)


def without_tag_lines(text):
    """`text` with an "x" before each line that opens with "<" outside the
    HTML blocks cmark-gfm reads, so that no build can take it for the start
    of one."""
    out = subprocess.run(["cmark-gfm", "-e", "table", "-t", "xml", "--sourcepos"],
                         input=text.encode("utf-8", "surrogateescape"), capture_output=True, check=True).stdout
    in_html = set()
    for el in ET.fromstring(out).iter():
        if el.tag.rsplit("}", 1)[-1] == "html_block":
            (l1, _), (l2, _) = [tuple(map(int, p.split(":"))) for p in el.get("sourcepos").split("-")]
            in_html.update(range(l1, l2 + 1))
    lines = text.split("\n")
    for n, line in enumerate(lines, 1):
        if n not in in_html and line.lstrip(" ").startswith("<") and len(line) - len(line.lstrip(" ")) < 4:
            lines[n - 1] = "x" + line
    return "\n".join(lines)


def spaced_emphasis(text):
    """`text` with a blank between every "*" or "_" and a "`", "$", "<" or
    ">" beside it: what stands beside the delimiter is then white space in
    every build."""
    return re.sub(r"(?<=[*_])(?=[`$<])|(?<=[`$>])(?=[*_])", " ", text)


def without_nul(text):
    return text.replace("\0", "\ufffd")


def without_own_chars(text):
    """`text` with "x" for every character of U+E000 to U+E00F and every
    numeric reference to one."""
    text = re.sub("[\ue000-\ue00f]", "x", text)
    return re.sub(r"&#(?:[xX]0{0,4}[eE]00[0-9a-fA-F]|0{0,3}5734[4-9]|0{0,3}5735[0-9]);", "x", text)


# Mends of a wrong result, each with the change of the page that takes away
# what it mends: a page that then converts alike in both builds differs
# only by it.
MENDS = [
    (without_spaced_destinations, "only link destinations with white space are read otherwise"),
    (without_tag_lines, "a line opening with \"<\" that cmark-gfm reads as no HTML block is read as it reads it"),
    (spaced_emphasis, "emphasis beside code, math or a comment is read as cmark-gfm reads it with them in place"),
    (without_nul, "a NUL byte is U+FFFD in code, math, comments and diagrams too"),
    (without_own_chars, "characters of the pipeline's own private-use range stay the author's"),
]


def all_mends(text):
    for change, _ in MENDS:
        text = change(text)
    return text


def why_pages_differ(old, new, md, work, a, b):
    """Why the new build's pages `b` of `md` differ from the old build's `a`
    where the new build mends a wrong result, or None."""
    if mermaid_unescaped(b) == a:
        return "only the Mermaid elements' text is escaped"
    with open(md, encoding="utf-8", errors="surrogateescape") as f:
        text = f.read()
    for i, (change, reason) in enumerate(MENDS + [(all_mends, "only by the mends above together")]):
        plain = change(text)
        if plain == text:
            continue
        folder = os.path.join(work, "variant", f"{os.path.basename(md)}.{i}")
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        variant = os.path.join(folder, os.path.basename(md))
        with open(variant, "w", encoding="utf-8", errors="surrogateescape", newline="") as f:
            f.write(plain)
        pages_old = convert(old, variant, os.path.join(folder, "old"))
        pages_new = convert(new, variant, os.path.join(folder, "new"))
        # (An old build may or may not escape the Mermaid text already.)
        if pages_new == pages_old or mermaid_unescaped(pages_new) == pages_old:
            return reason
    return None


def main():
    explain = "--explain" in sys.argv
    args = [a for a in sys.argv if a != "--explain"]
    old, new, work = args[1], args[2], args[3]
    fuzz = int(args[4]) if len(args) > 4 else 300
    mode = args[5] if len(args) > 5 else ""
    extra = {"blocks": BLOCK_PIECES * 4, "scans": SCAN_PIECES * 2, "spans": SPAN_PIECES * 2}
    pieces = PIECES + extra.get(mode, [])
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
    differing = unexplained = 0
    for i, md in enumerate(inputs):
        a = convert(old, md, os.path.join(work, f"old_{i}"))
        b = convert(new, md, os.path.join(work, f"new_{i}"))
        if a != b:
            differing += 1
            why = None
            if explain:
                why = why_pages_differ(old, new, md, work, a, b) or why_code_differs(cleaned_text(old, md))
            unexplained += why is None
            print(f"differs: {md} ({sorted(a)} / {sorted(b)})" + (f": {why}" if why else ""))
    print(f"{len(inputs) - differing} of {len(inputs)} pages identical")
    if explain:
        print(f"{differing - unexplained} differing pages explained, {unexplained} not")
    return 1 if unexplained else 0


if __name__ == "__main__":
    sys.exit(main())
