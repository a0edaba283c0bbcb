#!/usr/bin/python3
"""Writes a Notion-like exported Markdown page of about the given size.

    gen_page.py OUT.md SIZE_MB [SEED] [MIX]

The page has a title, exported property lines, author and version lines, and
then sections of headings, paragraphs with inline code, links and math, lists,
tables, fenced code, display math, aligned environments, Mermaid and WaveDrom
diagrams, quotes and markdown="1" blocks, until the size is reached.

MIX "code" weighs code, math and diagrams heavier. The MIXes of one shape
write an ordinary page made of that shape alone, as real pages are: "tasks"
a task list ("- [ ] item"), "links" lines that open with a link, "prose"
paragraphs with a lower-case "m" and no capital one, "shout" the reverse
(capital "M", no lower-case one), "cjk" Chinese paragraphs with inline math.
"""
import random
import re
import sys

WORDS = ("pipeline render module config parser token buffer cache layout signal "
         "latency output input stream vector index record schema channel driver "
         "kernel packet queue thread worker policy session report metric export").split()
CJK = "資料流程設定模組輸出輸入轉換頁面圖表公式版本測試文件說明結構內容"


def words(rng, n):
    return " ".join(rng.choice(WORDS) for _ in range(n))


def sentence(rng):
    parts = [words(rng, rng.randint(4, 9)).capitalize()]
    kind = rng.random()
    if kind < 0.25:
        parts.append(f"uses `{rng.choice(WORDS)}_{rng.randint(1, 99)}()`")
    elif kind < 0.4:
        parts.append(f"where $x_{rng.randint(1, 9)} < {rng.randint(2, 50)}$ holds")
    elif kind < 0.55:
        parts.append(f"see [{rng.choice(WORDS)}](https://example.org/{rng.choice(WORDS)})")
    elif kind < 0.7:
        parts.append(f"is **{rng.choice(WORDS)}** and *{rng.choice(WORDS)}*")
    parts.append(words(rng, rng.randint(3, 8)))
    return " ".join(parts) + "."


def paragraph(rng):
    lines = [" ".join(sentence(rng) for _ in range(rng.randint(1, 3))) for _ in range(rng.randint(1, 3))]
    return "\n".join(lines)


def bullet_list(rng):
    return "\n".join(f"- {words(rng, rng.randint(2, 6))} `{rng.choice(WORDS)}`" for _ in range(rng.randint(3, 6)))


def ordered_list(rng):
    start = rng.choice([1, 1, 1, 3])
    return "\n".join(f"{start + i}. {words(rng, rng.randint(2, 6))}" for i in range(rng.randint(2, 5)))


def table(rng):
    cols = rng.randint(3, 5)
    head = "| " + " | ".join(rng.choice(WORDS).title() for _ in range(cols)) + " |"
    sep = "|" + "|".join("---" for _ in range(cols)) + "|"
    rows = ["| " + " | ".join(str(rng.randint(1, 999)) if rng.random() < 0.5 else rng.choice(WORDS)
                             for _ in range(cols)) + " |" for _ in range(rng.randint(2, 6))]
    return "\n".join([head, sep] + rows)


def code_block(rng):
    lang = rng.choice(["python", "bash", "cpp", "json", ""])
    body = []
    for i in range(rng.randint(3, 10)):
        body.append(f"{'    ' * (i % 3)}{rng.choice(WORDS)}_{i} = {rng.choice(WORDS)}(a < b && c, \"$x\") # {words(rng, 3)}")
    return f"```{lang}\n" + "\n".join(body) + "\n```"


def display_math(rng):
    return f"$$\n\\sum_{{i=1}}^{{{rng.randint(2, 99)}}} x_i^2 = \\frac{{a}}{{b + {rng.randint(1, 9)}}}\n$$"


def aligned(rng):
    return ("$\n\\begin{aligned}\n"
            f"a &= b + {rng.randint(1, 9)} \\\\\n"
            f"c &= \\sqrt{{d_{rng.randint(1, 9)}}}\n"
            "\\end{aligned}\n$")


def mermaid(rng):
    a, b, c = rng.sample(WORDS, 3)
    return f"```mermaid\ngraph TD\n  {a}-->{b}\n  {b}-->|{c}|{a}\n```"


def wavedrom(rng):
    waves = ["p.....", "0.1..0", "x.=.=.", "1..0.."]
    return ("```wavedrom\n{ signal: [\n"
            + ",\n".join(f'  {{ name: "{rng.choice(WORDS)}", wave: "{rng.choice(waves)}" }}' for _ in range(3))
            + "\n] }\n```")


def quote(rng):
    return "> " + sentence(rng)


def md_block(rng):
    return f'<div markdown="1">\n**{rng.choice(WORDS)}** {words(rng, 6)}\n</div>'


BLOCKS = [(paragraph, 30), (bullet_list, 8), (ordered_list, 6), (table, 5), (code_block, 8),
          (display_math, 3), (aligned, 2), (mermaid, 2), (wavedrom, 1), (quote, 3), (md_block, 1)]
# MIX "code": a page heavier in code, math and diagrams.
CODE_BLOCKS = [(paragraph, 12), (bullet_list, 4), (ordered_list, 2), (table, 3), (code_block, 20),
               (display_math, 8), (aligned, 5), (mermaid, 6), (wavedrom, 4), (quote, 2), (md_block, 2)]


# Words without an "m" of either case, for the pages of one letter case.
PLAIN = [w for w in WORDS if "m" not in w] + ["item", "team", "time", "name", "make"]
CJK_MATH = ("$x_{i} < y$", "$a^2 + b^2$", "$O(n \\log n)$", "$f(x) = 0$", "$\\alpha$")


def one_shape(mix, rng):
    """The next block of a page of one shape, or None for an unknown MIX."""
    if mix == "tasks":
        return "\n".join(f"- [{rng.choice('x  ')}] {words(rng, rng.randint(3, 8))}" for _ in range(rng.randint(5, 30)))
    if mix == "links":
        return "\n".join(f"[{words(rng, 2).title()}](https://example.org/{rng.choice(WORDS)}/{rng.randint(1, 999)}) "
                         f"{words(rng, rng.randint(4, 12))}" for _ in range(rng.randint(3, 10)))
    if mix == "prose":
        # Sentences open with a capital, except on an "m".
        return " ".join(re.sub(r"^[a-ln-z]", lambda c: c.group().upper(),
                               " ".join(rng.choice(PLAIN) for _ in range(rng.randint(6, 14)))) + "."
                        for _ in range(rng.randint(2, 6)))
    if mix == "shout":
        return " ".join(" ".join(rng.choice(PLAIN) for _ in range(rng.randint(6, 14))).upper() + "."
                        for _ in range(rng.randint(2, 6)))
    if mix == "cjk":
        return "".join("".join(rng.choice(CJK) for _ in range(rng.randint(8, 30))) + rng.choice(CJK_MATH) + "。"
                       for _ in range(rng.randint(2, 6)))
    return None


def main():
    out, size_mb = sys.argv[1], float(sys.argv[2])
    rng = random.Random(int(sys.argv[3]) if len(sys.argv) > 3 else 7)
    target = int(size_mb * 1024 * 1024)
    if len(sys.argv) > 4 and one_shape(sys.argv[4], rng) is not None:
        parts, size = [], 0
        while size < target:
            parts.append(one_shape(sys.argv[4], rng))
            size += len(parts[-1].encode()) + 2
        with open(out, "w", encoding="utf-8") as f:
            f.write("\n\n".join(parts) + "\n")
        return
    mix = CODE_BLOCKS if len(sys.argv) > 4 and sys.argv[4] == "code" else BLOCKS
    kinds = [k for k, w in mix for _ in range(w)]
    parts = [
        "# Platform Handbook",
        "Created: March 3, 2025 10:00 AM\nTags: handbook, platform\nStatus: Draft\nAssignee: Mei Lin",
        "**Author:** Mei Lin\n**Version:** 3.2.0",
    ]
    size = sum(len(p.encode()) + 2 for p in parts)
    section = 0
    while size < target:
        section += 1
        title = f"## {section}. {words(rng, 3).title()}"
        if section % 4 == 0:
            title += " " + "".join(rng.choice(CJK) for _ in range(4))
        block = [title]
        for sub in range(rng.randint(1, 3)):
            block.append(f"### {section}.{sub + 1} {words(rng, 2).title()}")
            for _ in range(rng.randint(3, 7)):
                block.append(rng.choice(kinds)(rng))
        text = "\n\n".join(block)
        parts.append(text)
        size += len(text.encode()) + 2
    with open(out, "w", encoding="utf-8") as f:
        f.write("\n\n".join(parts) + "\n")


if __name__ == "__main__":
    main()
