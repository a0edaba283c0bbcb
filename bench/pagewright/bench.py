#!/usr/bin/python3
"""Times `velkor pagewright` against its references in one run.

    bench.py VELKOR WORKDIR [ROUNDS]

Pages: the generated Notion-like page ("notion") and a second generated page
heavier in code, math and diagrams ("code"), each at 1 MB and 20 MB; ordinary
pages of one shape that once took quadratic time (a task list at 1.4, 2.8 and
5.6 MB, lines that open with a link, prose with one letter case of "m" only,
Chinese with inline math, a long page with one link and one tag at its end);
and the hostile pages (deep nesting, unclosed and nested delimiters, long
lines of link openers or images, a list nested 3,000 levels deep, a block
left open that the cut finder takes for closed). The reference
is the bare `cmark-gfm --unsafe --hardbreaks -e table` command (Debian
cmark-gfm) on the same page, run in turn with velkor in every round so load
on the machine hits both alike; the figure of each is its best round (time)
or its highest peak (memory). Python-Markdown with the same six extensions
(Debian python3-markdown) is timed on the 1 MB pages. The same run limited to
one core (`taskset -c 0`) is timed at 20 MB. Prints each ratio against its
target; exit status 1 when one is missed.
"""
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PYTHON_MARKDOWN = (
    "import markdown, sys\n"
    "text = open(sys.argv[1], encoding='utf-8').read()\n"
    "html = markdown.markdown(text, extensions=['fenced_code', 'tables', 'toc', 'md_in_html', 'sane_lists', 'nl2br'])\n"
    "open(sys.argv[2], 'w', encoding='utf-8').write(html)\n"
)
CMARK = ["cmark-gfm", "--unsafe", "--hardbreaks", "-e", "table"]


def measure(argv, cwd, stdout_path=None):
    """Wall time (s) and peak resident memory (MiB) of one run.

    The peak comes from GNU time: a child forked from this Python process
    would count Python's own memory as its peak."""
    out = open(stdout_path, "wb") if stdout_path else subprocess.DEVNULL
    report = os.path.join(cwd, ".peak")
    try:
        start = time.perf_counter()
        proc = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report] + argv, cwd=cwd,
                              stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.DEVNULL)
        elapsed = time.perf_counter() - start
    finally:
        if stdout_path:
            out.close()
    if proc.returncode != 0:
        raise SystemExit(f"failed ({proc.returncode}): {' '.join(argv)}")
    with open(report) as f:
        peak_kib = int(f.read().split()[-1])
    return elapsed, peak_kib / 1024.0


def best_of(commands, cwd, rounds):
    """Runs the commands in turn, `rounds` times; the best time and the
    highest peak of each."""
    runs = {name: [] for name in commands}
    for _ in range(rounds):
        for name, (argv, stdout_path) in commands.items():
            runs[name].append(measure(argv, cwd, stdout_path))
    return {name: (min(t for t, _ in r), max(m for _, m in r)) for name, r in runs.items()}


def pair(velkor, path, work, tag, rounds, prefix=()):
    """velkor and cmark-gfm on one page: {'velkor': (t, m), 'cmark': (t, m)}."""
    out_dir = os.path.join(work, f"out_{tag}")
    return best_of({
        "velkor": (list(prefix) + [velkor, "pagewright", "-f", path, "-o", out_dir], None),
        "cmark": (list(prefix) + CMARK + [path], os.path.join(work, f"cmark_{tag}.html")),
    }, work, rounds)


def hostile_pages(work):
    """The pages that once took the passes quadratic time or crashed them."""
    pages = {}

    def write(name, text):
        path = os.path.join(work, f"hostile_{name}.md")
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        pages[name] = path

    n = 30000
    write("deep nesting (180 KB)", "# " + "".join("_a " if i % 2 else "*a " for i in range(n))
          + "".join(" a_" if i % 2 else " a*" for i in reversed(range(n))) + "\n")
    write("mid-line backticks (160 KB)", "ab ```\n\n" * 20000)
    write("unclosed markdown blocks (0.8 MB)", '<div markdown="1">\n\n' * 40000)
    write("nested markdown blocks (1 MB)", '<div markdown="1">\n' * 40000 + "x\n" + "</div>\n" * 40000)
    base = os.path.join(work, "hostile_base.md")
    subprocess.run(["/usr/bin/python3", os.path.join(HERE, "gen_page.py"), base, "5.3", "21"], check=True)
    with open(base, encoding="utf-8") as f:
        text = f.read()
    head = text.index("\n\n", 2000)
    write("unclosed $$ (2.6 MB)", text[:head] + "\n\nan unclosed $$ here\n" + text[head:len(text) // 2])
    write("unclosed fence (5.3 MB)", text[:head] + "\n\n```js\nnot closed\n" + text[head:])
    # A block that cmark-gfm keeps open where the scanner that finds the cuts
    # sees it closed: the pieces after it are parsed again as one.
    write("<pre> open to the end, closed to the scanner (5.3 MB)",
          text[:head] + "\n\n<pre></textarea>\n\n" + text[head:])
    os.remove(base)
    write("[a]( 100,000 times on one line (0.4 MB)", "[a](" * 100000 + "\n")
    line = "$a$ " * 50 + "\n"
    write("$a$ 50 times a line (0.8 MB)", line * (808 * 1024 // len(line)))
    write("list nested 3,000 levels deep (9 MB)", "".join("  " * k + "- a\n" for k in range(3000)))
    write("<img a> 100,000 times on one line (0.7 MB)", "<img a>" * 100000 + "\n")
    write("links nested 20,000 deep with titles (0.2 MB)", "[a](" * 20000 + "x (t" + ")" * 20001 + "\n")
    write("span blocks nested 20,000 deep (0.6 MB)", '<div markdown="span">\n' * 20000 + "x\n" + "</div>\n" * 20000)
    write("<script> line of 20,000 tags (1 MB)", "<script>\n" + ("a" * 50 + "<") * 20000 + "\n</script>\n")
    return pages


def shape_pages(work):
    """Ordinary pages of one shape: {label: path}, the task lists as
    "tasks N" for the ratio of their times."""
    pages = {}
    for label, mix, mb in (("tasks 1.4", "tasks", 1.4), ("tasks 2.8", "tasks", 2.8), ("tasks 5.6", "tasks", 5.6),
                           ("lines that open with a link", "links", 7), ("prose, lower-case m only", "prose", 9.6),
                           ("prose, capital M only", "shout", 9.6), ("Chinese with inline math", "cjk", 2.9)):
        path = os.path.join(work, f"shape_{mix}_{mb}.md")
        subprocess.run(["/usr/bin/python3", os.path.join(HERE, "gen_page.py"), path, str(mb), "9", mix], check=True)
        pages[label] = path
    # A long page that mentions Markdown once and has its only link and tag
    # at the end: every line once looked for them to the end of the page.
    path = os.path.join(work, "shape_one_link.md")
    with open(path, "w", encoding="utf-8") as f:
        f.write("A page about Markdown.\n\n" + "plain line of text here\n" * 200000 + "[a](b) <b>x</b>\n")
    pages["one link and one tag at the end (4.6 MB)"] = path
    return pages


def main():
    velkor, work = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    os.makedirs(work, exist_ok=True)
    checks = []

    def check(label, value, target, at_least=False):
        ok = value >= target if at_least else value <= target
        checks.append(ok)
        sign = ">=" if at_least else "<="
        print(f"  {label:<58} {value:7.2f}  (target {sign} {target})  {'ok' if ok else 'MISSED'}")

    tiny = os.path.join(work, "tiny.md")
    with open(tiny, "w", encoding="utf-8") as f:
        f.write("# Tiny\n")
    t0 = pair(velkor, tiny, work, "tiny", rounds)
    print(f"one-line page: velkor {t0['velkor'][0]:.3f} s {t0['velkor'][1]:.1f} MiB   "
          f"cmark-gfm {t0['cmark'][0]:.3f} s {t0['cmark'][1]:.1f} MiB (start-up, for the figures net of it)")

    for mix, seed in (("notion", 7), ("code", 8)):
        pages = {}
        for mb in (1, 20):
            path = os.path.join(work, f"{mix}_{mb}mb.md")
            subprocess.run(["/usr/bin/python3", os.path.join(HERE, "gen_page.py"), path, str(mb), str(seed),
                            mix], check=True)
            pages[mb] = path
        r1 = pair(velkor, pages[1], work, f"{mix}1", rounds)
        r20 = pair(velkor, pages[20], work, f"{mix}20", max(2, rounds // 2 + 1))
        one = pair(velkor, pages[20], work, f"{mix}20c", max(2, rounds // 2 + 1), prefix=("taskset", "-c", "0"))
        py = best_of({"python": (["/usr/bin/python3", "-c", PYTHON_MARKDOWN, pages[1],
                                  os.path.join(work, f"python_{mix}.html")], None)}, work, max(2, rounds // 2))["python"]
        print(f"{mix} page ({os.path.getsize(pages[1]) / 1048576:.2f} MiB and "
              f"{os.path.getsize(pages[20]) / 1048576:.2f} MiB):")
        for label, r in (("1 MB", r1), ("20 MB", r20), ("20 MB, one core", one)):
            (vt, vm), (ct, cm) = r["velkor"], r["cmark"]
            print(f"  {label:<16} velkor {vt:7.3f} s {vm:7.1f} MiB   cmark-gfm {ct:7.3f} s {cm:7.1f} MiB")
        print(f"  1 MB             Python-Markdown {py[0]:7.3f} s")
        check("velkor / cmark-gfm time, 1 MB", r1["velkor"][0] / r1["cmark"][0], 1.25)
        check("velkor / cmark-gfm time, 20 MB", r20["velkor"][0] / r20["cmark"][0], 1.1)
        check("velkor / cmark-gfm peak memory, 1 MB", r1["velkor"][1] / r1["cmark"][1], 1.35)
        check("velkor / cmark-gfm peak memory, 20 MB", r20["velkor"][1] / r20["cmark"][1], 1.35)
        check("velkor / cmark-gfm time, 20 MB, one core", one["velkor"][0] / one["cmark"][0], 1.5)
        check("velkor 20 MB / 1 MB time", r20["velkor"][0] / r1["velkor"][0], 25)
        check("Python-Markdown / velkor time, 1 MB", py[0] / r1["velkor"][0], 100, at_least=True)
        (v0t, v0m), (c0t, c0m) = t0["velkor"], t0["cmark"]
        print(f"  for information, net of start-up: 1 MB time {(r1['velkor'][0] - v0t) / (r1['cmark'][0] - c0t):.2f}, "
              f"peak memory {(r1['velkor'][1] - v0m) / (r1['cmark'][1] - c0m):.2f}; "
              f"Python-Markdown / cmark-gfm itself {py[0] / r1['cmark'][0]:.1f}")

    print("pages of one shape, velkor / cmark-gfm time:")
    task_times = {}
    for name, path in shape_pages(work).items():
        r = pair(velkor, path, work, "shape", rounds)
        print(f"    {name} ({os.path.getsize(path) / 1048576:.1f} MiB): velkor {r['velkor'][0]:7.3f} s   "
              f"cmark-gfm {r['cmark'][0]:7.3f} s")
        check(name, r["velkor"][0] / r["cmark"][0], 2)
        if name.startswith("tasks"):
            task_times[name] = r["velkor"][0]
    check("velkor tasks 5.6 MB / tasks 1.4 MB time", task_times["tasks 5.6"] / task_times["tasks 1.4"], 5)

    print("hostile pages, velkor / cmark-gfm time:")
    for name, path in hostile_pages(work).items():
        r = pair(velkor, path, work, "hostile", rounds)
        print(f"    velkor {r['velkor'][0]:7.3f} s   cmark-gfm {r['cmark'][0]:7.3f} s")
        check(name, r["velkor"][0] / r["cmark"][0], 6)
    return 0 if all(checks) else 1


if __name__ == "__main__":
    sys.exit(main())
