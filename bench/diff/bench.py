#!/usr/bin/python3
"""Times velkor's diff display against `git diff --no-index` in one run.

    bench.py VELKOR WORKDIR [ROUNDS]

A manual of N lines and its rewrite that differs in every other line. velkor
shows the diff in a `velkor tomewright` refactor of that manual, the agent
answering with the rewrite; the overwrite question is declined, so each round
writes one new manual (removed before the next round). The reference is
`git diff --no-index` on the same pair, run in turn with velkor in every
round; the figure of each is its best round. Prints each ratio against its
target; exit status 1 when one is missed.
"""
import os
import shutil
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from agent_project import Checks, best_of, make_project, run_timed  # noqa: E402

MANUAL = "gen-docs/Python_API_Manual_app.md"


def texts(n):
    """The old manual and its rewrite: every other line changed."""
    head = "# app API\n\n**Author:** Ann Lee\n**Version:** `V1.4.2`\n\n"
    old = [f"The function number {i} returns the {i}th value of the table.\n" for i in range(n - 5)]
    new = [line if i % 2 == 0 else f"Function {i} now returns the value at row {i}.\n" for i, line in enumerate(old)]
    return head + "".join(old), head + "".join(new)


def measure(velkor, work, n, rounds):
    root = os.path.join(work, f"manual{n}")
    old, new = texts(n)
    env = make_project(root, {
        "_agy/goal/pyapi-manual.yaml": "goal\n",
        "_agy/skill/pyapi-manual-expert.yaml": "skill\n",
        "template/python_api_manual_template.md": "# template\n",
        "setup.py": 'from setuptools import setup\nsetup(name="mypkg", version="1.4.2", author="Ann Lee")\n',
        "app.py": "def main():\n    pass\n",
        "old.md": old,
        "new.md": new,
        MANUAL: old,
    })
    env["BENCH_ANSWER"] = os.path.join(root, "new.md")
    old_path, new_path = os.path.join(root, "old.md"), env["BENCH_ANSWER"]
    out = os.path.join(work, "out.txt")

    def velkor_run():
        for name in os.listdir(os.path.join(root, "gen-docs")):
            if name != os.path.basename(MANUAL):
                os.remove(os.path.join(root, "gen-docs", name))
        # API manual, app.py, the manual to refactor; the overwrite declined.
        return run_timed([velkor, "tomewright"], root, env, "\n1\n1\nn\n", out)

    def git_run():
        return run_timed(["git", "diff", "--no-index", "--no-color", old_path, new_path], root, env, "", out, 1)

    best = best_of({"velkor": velkor_run, "git": git_run}, rounds)
    shutil.rmtree(root)
    print(f"{n:>7} lines: velkor tomewright {best['velkor']:7.3f} s   git diff --no-index {best['git']:7.3f} s")
    return best


def main():
    velkor, work = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    os.makedirs(work, exist_ok=True)
    check = Checks()
    small = measure(velkor, work, 10000, rounds)
    large = measure(velkor, work, 100000, rounds)
    check("velkor / git diff, 100,000 lines", large["velkor"] / large["git"], 20)
    check("velkor 100,000 / 10,000 lines", large["velkor"] / small["velkor"], 20)
    return check.status()


if __name__ == "__main__":
    sys.exit(main())
