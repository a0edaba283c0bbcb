#!/usr/bin/python3
"""Times `velkor chartsmith` on a 2 MB answer of nested wrappers against a
2 MB answer without any, in one run.

    bench.py VELKOR WORKDIR [ROUNDS]

The agent answers with a prepared file: the plain answer is Mermaid text; the
nested one is the same amount of text wrapped in the layout wrapper over and
over (about 30,000 levels, white space between them). Both runs save their
document under a new name each round (the old one removed first). The figure
of each is its best round, the two run in turn in every round. Prints the
ratio against its target; exit status 1 when it is missed.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from agent_project import Checks, best_of, make_project, run_timed  # noqa: E402

OPEN = '<div style="margin: 0px 60px; width: 40%;" markdown="1">'
SIZE = 2 * 1024 * 1024


def answers():
    diagram = "```mermaid\nflowchart TD\n  A-->B\n```\n"
    plain = "".join(f"%% step {i}\nflowchart TD\n  S{i}-->T{i}\n" for i in range(SIZE // 36))[:SIZE]
    depth = (SIZE - len(diagram)) // (len(OPEN) + len("\n\n</div>"))
    nested = (OPEN + "\n") * depth + diagram + "\n</div>" * depth
    return plain, nested


def main():
    velkor, work = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    os.makedirs(work, exist_ok=True)
    plain, nested = answers()
    runs = {}
    for name, answer in (("plain", plain), ("nested", nested)):
        root = os.path.join(work, name)
        env = make_project(root, {
            "_agy/goal/mermaid-chart.yaml": "goal\n",
            "_agy/skill/mermaid-chart-expert.yaml": "skill\n",
            "template/mmd/flowchart_one_block_template.md": "# one block\n",
            "src/engine.c": "int main(void) { return 0; }\n",
            "answer.txt": answer,
        })
        env["BENCH_ANSWER"] = os.path.join(root, "answer.txt")
        out_dir = os.path.join(root, "chartsmith")

        def run(root=root, env=env, out_dir=out_dir):
            if os.path.isdir(out_dir):
                for f in os.listdir(out_dir):
                    os.remove(os.path.join(out_dir, f))
            # The default style, then engine.c; no editor.
            return run_timed([velkor, "chartsmith", "-s"], root, env, "\n1\n", os.path.join(root, "out.txt"))

        runs[name] = run
    best = best_of(runs, rounds)
    print(f"answers: plain {len(plain) / 1048576:.2f} MiB, nested {len(nested) / 1048576:.2f} MiB "
          f"({nested.count(OPEN)} wrappers)")
    print(f"velkor chartsmith: plain {best['plain']:.3f} s, nested {best['nested']:.3f} s")
    check = Checks()
    check("nested / plain answer time, 2 MB", best["nested"] / best["plain"], 2)
    return check.status()


if __name__ == "__main__":
    sys.exit(main())
