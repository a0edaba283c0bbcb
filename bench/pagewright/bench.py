#!/usr/bin/python3
"""Times `velkor pagewright` against its references in one run.

    bench.py VELKOR WORKDIR [ROUNDS]

On a 1 MB page: Python-Markdown with the same six extensions (Debian
python3-markdown, run with /usr/bin/python3). On the 1 MB and 20 MB pages: the
bare `cmark-gfm` command (Debian cmark-gfm) with the same options. Prints the
time and peak-memory ratios against the targets (exit status 1 when one is
missed), and for information the same ratios net of each program's start-up
(its figures on a one-line page), which is fixed and independent of the page.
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
    """Runs the commands in turn, `rounds` times (so load on the machine hits
    them alike); the best time and the highest peak of each."""
    runs = {name: [] for name in commands}
    for _ in range(rounds):
        for name, (argv, stdout_path) in commands.items():
            runs[name].append(measure(argv, cwd, stdout_path))
    return {name: (min(t for t, _ in r), max(m for _, m in r)) for name, r in runs.items()}


def main():
    velkor, work = sys.argv[1], sys.argv[2]
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    os.makedirs(work, exist_ok=True)
    pages = {}
    for mb in (1, 20):
        path = os.path.join(work, f"page_{mb}mb.md")
        subprocess.run(["/usr/bin/python3", os.path.join(HERE, "gen_page.py"), path, str(mb)], check=True)
        pages[mb] = path
        print(f"page {mb:>2} MB: {os.path.getsize(path) / 1048576:.2f} MiB")

    tiny = os.path.join(work, "tiny.md")
    with open(tiny, "w", encoding="utf-8") as f:
        f.write("# Tiny\n")
    pages[0] = tiny

    results = {}
    for mb, path in pages.items():
        n = rounds if mb <= 1 else max(1, rounds // 2)
        out_dir = os.path.join(work, f"out_{mb}")
        timed = best_of({
            "velkor": ([velkor, "pagewright", "-f", path, "-o", out_dir], None),
            "cmark": (["cmark-gfm", "--unsafe", "--hardbreaks", "-e", "table", path],
                      os.path.join(work, f"cmark_{mb}.html")),
        }, work, n)
        for tool, figures in timed.items():
            results[(tool, mb)] = figures
    results[("python", 1)] = best_of({
        "python": (["/usr/bin/python3", "-c", PYTHON_MARKDOWN, pages[1], os.path.join(work, "python_1.html")], None),
    }, work, max(1, rounds // 2))["python"]

    for (tool, mb), (t, m) in sorted(results.items(), key=lambda kv: (kv[0][1], kv[0][0])):
        name = {"velkor": "velkor pagewright", "cmark": "cmark-gfm", "python": "Python-Markdown"}[tool]
        size = "one line" if mb == 0 else f"{mb:>2} MB"
        print(f"{size:<8}  {name:<18} {t:8.3f} s  {m:8.1f} MiB peak")

    checks = []

    def check(label, value, target, at_least=False):
        ok = value >= target if at_least else value <= target
        checks.append(ok)
        sign = ">=" if at_least else "<="
        print(f"{label:<52} {value:8.2f}  (target {sign} {target})  {'ok' if ok else 'MISSED'}")

    v1, v20 = results[("velkor", 1)], results[("velkor", 20)]
    c1, c20 = results[("cmark", 1)], results[("cmark", 20)]
    p1 = results[("python", 1)]
    check("Python-Markdown / velkor time, 1 MB", p1[0] / v1[0], 100, at_least=True)
    check("velkor / cmark-gfm time, 1 MB", v1[0] / c1[0], 1.5)
    check("velkor / cmark-gfm time, 20 MB", v20[0] / c20[0], 1.5)
    check("velkor / cmark-gfm peak memory, 1 MB", v1[1] / c1[1], 1.5)
    check("velkor / cmark-gfm peak memory, 20 MB", v20[1] / c20[1], 1.5)
    check("velkor 20 MB / 1 MB time", v20[0] / v1[0], 25)

    v0, c0 = results[("velkor", 0)], results[("cmark", 0)]
    print("net of start-up (for information):")
    for label, v, c in (("1 MB", v1, c1), ("20 MB", v20, c20)):
        print(f"  velkor / cmark-gfm, {label:<6} time {(v[0] - v0[0]) / (c[0] - c0[0]):5.2f}"
              f"  peak memory {(v[1] - v0[1]) / (c[1] - c0[1]):5.2f}")
    print(f"  Python-Markdown / velkor time, 1 MB {p1[0] / (v1[0] - v0[0]):7.1f}"
          f"  (cmark-gfm itself: {p1[0] / c1[0]:.1f})")
    return 0 if all(checks) else 1


if __name__ == "__main__":
    sys.exit(main())
