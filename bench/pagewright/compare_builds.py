#!/usr/bin/python3
"""Times two velkor builds against each other and against cmark-gfm, in turn.

    compare_builds.py OLD_VELKOR NEW_VELKOR WORKDIR [ROUNDS]

On a machine shared with other work, two runs of bench.py one after the
other meet different loads; here every round runs the old build, the new
build and the bare cmark-gfm one after the other on the same page, so load
hits the three alike. The pages: the generated Notion-like and code-heavy
pages at 1 MB and 20 MB (20 MB also limited to one core), a 20 MB page inside
one markdown="span" block, a 20 MB page with one reference definition at its
end (parsed whole), and a 5.3 MB page with a <pre> block that cmark-gfm keeps
open where the cut finder sees it closed. Prints the best time and the
highest peak of each, the new build against the old one, and each against
cmark-gfm.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench  # noqa: E402


def page(work, name, text):
    path = os.path.join(work, name)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    return path


def main():
    old, new, work = (os.path.abspath(a) for a in sys.argv[1:4])
    rounds = int(sys.argv[4]) if len(sys.argv) > 4 else 5
    os.makedirs(work, exist_ok=True)
    pages = {}
    for mix, seed in (("notion", 7), ("code", 8)):
        for mb in (1, 20):
            path = os.path.join(work, f"{mix}_{mb}mb.md")
            bench.subprocess.run(["/usr/bin/python3", os.path.join(bench.HERE, "gen_page.py"), path, str(mb),
                                  str(seed), mix], check=True)
            pages[f"{mix} {mb} MB"] = (path, ())
        pages[f"{mix} 20 MB, one core"] = (pages[f"{mix} 20 MB"][0], ("taskset", "-c", "0"))
    with open(pages["notion 20 MB"][0], encoding="utf-8") as f:
        notion = f.read()
    pages["notion 20 MB in a span block"] = (
        page(work, "span.md", '<div markdown="span">\n\n' + notion + '\n</div>\n'), ())
    pages["notion 20 MB, a definition at the end"] = (
        page(work, "definition.md", notion + "\n[Foo\nbar]: https://example.org\n"), ())
    head = notion.index("\n\n", 2000)
    pages["<pre> open to the end (5.3 MB)"] = (
        page(work, "pre.md", notion[:head] + "\n\n<pre></textarea>\n\n" + notion[head:head + 5300 * 1024]), ())

    print(f"{'page':<40} {'old s':>7} {'new s':>7} {'cmark s':>7}  {'new/old':>7} {'old/cm':>7} {'new/cm':>7}"
          f"  {'old MiB':>7} {'new MiB':>7} {'cm MiB':>7}")
    for name, (path, prefix) in pages.items():
        r = bench.best_of({
            "old": (list(prefix) + [old, "pagewright", "-f", path, "-o", os.path.join(work, "out_old")], None),
            "new": (list(prefix) + [new, "pagewright", "-f", path, "-o", os.path.join(work, "out_new")], None),
            "cmark": (list(prefix) + bench.CMARK + [path], os.path.join(work, "cmark.html")),
        }, work, rounds)
        (ot, om), (nt, nm), (ct, cm) = r["old"], r["new"], r["cmark"]
        print(f"{name:<40} {ot:7.3f} {nt:7.3f} {ct:7.3f}  {nt / ot:7.2f} {ot / ct:7.2f} {nt / ct:7.2f}"
              f"  {om:7.1f} {nm:7.1f} {cm:7.1f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
