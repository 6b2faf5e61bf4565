#!/usr/bin/env python3
"""Runs the tree half of the generator of legal inputs (trees.py).

    run_trees.py BUILD_DIR SOURCE_DIR [SEED ...]

Without seeds it runs the brief set (every seed that once found a fault and
a few more); with GENERATOR_LONG=N in the environment it runs N more seeds
drawn after them. It prints the seeds it runs, what each case drew, the
dimensions the run covered, and every finding; exit status 0 when there is
none, 1 when there are, 77 (skipped) where ntfs-3g cannot mount (no root or
no /dev/fuse).
"""

import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import trees  # noqa: E402


def main(argv):
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    build, source = os.path.abspath(argv[1]), os.path.abspath(argv[2])
    if os.geteuid() != 0 or not os.access("/dev/fuse", os.R_OK | os.W_OK) or not shutil.which("ntfs-3g"):
        print("not run: the trees are made and read through ntfs-3g (FUSE), which needs root and /dev/fuse")
        return 77
    seeds = [int(a) for a in argv[3:]] or trees.brief_seeds()
    extra = int(os.environ.get("GENERATOR_LONG", "0") or 0)
    if extra:
        seeds += trees.LONG_SEEDS + [100000 + n for n in range(extra)]
    print("tree generator: seeds " + " ".join(map(str, seeds)), flush=True)
    covered, cases, failing = set(), 0, 0
    for seed in seeds:
        work = tempfile.mkdtemp(prefix=f"trees-{seed}-")
        started = time.monotonic()
        try:
            case, findings = trees.run_case(seed, build, source, work)
            covered |= case.covered
            covered.add("runs=clone")
            covered.update({"runs=migrate-ntfs", "runs=migrate-fat"})
            print(f"{case.describe()} ({time.monotonic() - started:.0f} s)", flush=True)
        except Exception as e:  # a tool that failed to make the case is a finding of the generator itself
            findings = [f"the case could not be made or run: {e}"]
            print(f"seed {seed}: {findings[0]}", flush=True)
        cases += 1
        if findings:
            failing += 1
            for line in findings:
                print(f"  FINDING seed {seed}: {line}", flush=True)
            if seed in trees.FAULT_SEEDS:
                print(f"  (seed {seed} once found: {trees.FAULT_SEEDS[seed]})")
        if findings and os.environ.get("GENERATOR_KEEP"):
            print(f"  kept: {work}")
        else:
            shutil.rmtree(work, ignore_errors=True)
    print("dimensions covered:")
    for name, values in trees.DIMENSIONS:
        have = [v for v in values if f"{name}={v}" in covered]
        print(f"  {name}: {' '.join(have) or '-'}  (of {' '.join(values)})")
    print(f"tree generator: {cases} cases, {failing} with findings")
    return 1 if failing else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
