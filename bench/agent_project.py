"""What the benches of agent commands share: a project folder with the files a
command fetches when missing, an `agy` that answers with a prepared file, and
best-of-rounds timing of commands run in turn.

The stand-in agent is a shell script: it copies $BENCH_ANSWER into the
hand-back file that the prompt names, as the real agent's write_to_file does.
"""
import os
import subprocess
import time

FAKE_AGY = """#!/bin/sh
for arg; do prompt=$arg; done
target=$(printf '%s' "$prompt" | grep -o '/[^`]*_agy/generated-[a-z]*\\.md' | head -n 1)
cp "$BENCH_ANSWER" "$target"
"""


def make_project(root, files):
    """A project at `root` holding `files` ({relative path: text}) and the fake
    agent; the environment to run velkor in, without an answer yet."""
    for rel, text in dict(files, **{"bin/agy": FAKE_AGY}).items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
    os.chmod(os.path.join(root, "bin/agy"), 0o755)
    os.makedirs(os.path.join(root, "home"), exist_ok=True)
    return {"PATH": os.path.join(root, "bin") + ":/usr/bin:/bin", "HOME": os.path.join(root, "home"),
            "EDITOR": "true", "VISUAL": "true", "LANG": "C.UTF-8"}


def run_timed(argv, cwd, env, stdin_text, out_path, expect_status=0):
    """Wall time of one run, its standard output kept in `out_path`."""
    with open(out_path, "wb") as out:
        start = time.perf_counter()
        proc = subprocess.run(argv, cwd=cwd, env=env, input=stdin_text.encode(), stdout=out,
                              stderr=subprocess.DEVNULL)
        elapsed = time.perf_counter() - start
    if proc.returncode != expect_status:
        raise SystemExit(f"failed ({proc.returncode}): {' '.join(argv)} in {cwd}")
    return elapsed


def best_of(runs, rounds):
    """Calls each of `runs` ({name: function returning seconds}) in turn,
    `rounds` times, so load on the machine hits all alike; the best time of each."""
    best = {}
    for _ in range(rounds):
        for name, run in runs.items():
            t = run()
            best[name] = min(best.get(name, t), t)
    return best


class Checks:
    """Ratios against their targets, printed as they come."""

    def __init__(self):
        self.ok = []

    def __call__(self, label, value, target):
        ok = value <= target
        self.ok.append(ok)
        print(f"  {label:<52} {value:7.2f}  (target <= {target})  {'ok' if ok else 'MISSED'}")

    def status(self):
        return 0 if all(self.ok) else 1
