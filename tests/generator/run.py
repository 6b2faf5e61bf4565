#!/usr/bin/env python3
"""The generator of legal inputs: cases drawn from seeds, made by Debian
tools, run through the real programs headless and judged by tools that did
not write them.

    run.py seeds [KIND]                 the brief seed set: "KIND.SEED" names, ';'-joined (CTest makes a test of each)
    run.py coverage                     prints the brief seeds with their dimensions, and the dimension
                                        values they cover; fails when one the kinds draw is left out
    run.py run BUILD SOURCE KIND.SEED   runs one case; exit 0 whole, 1 findings, 77 not run here (named)
    run.py long BUILD SOURCE [COUNT [FIRST [KIND]]]
                                        runs COUNT seeds of every kind (or of KIND) from FIRST on
                                        (default: the value of DRUM_GENERATOR_LONG, else 50 seeds from
                                        1000) and ends with the count of cases and of findings, each
                                        finding with its seed

Each kind of case is a module beside this file (disks.py: disks and the
whole-disk clone, the wipe, scan and partition manager; trees.py: the
volumes' trees, the clone by files and the migration) with:
    KIND                      its name
    DIMENSIONS                [(dimension, [values ...]), ...]
    brief_seeds()             the seeds CI runs (every seed that found a fault among them)
    draw(seed)                the case, with .dims {dimension: value} (a value may list several,
                              ','-joined) and .describe()
    run_case(build, source, seed, work, out)
                              makes and runs the case in the empty folder `work`, printing through
                              `out`; returns the findings (a list of texts; empty: whole), or None
                              when the case cannot be run here (the reason printed)
Set DRUM_GENERATOR_KEEP=1 to keep a case's folder.
"""

import importlib
import os
import shutil
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)


def kinds():
    found = []
    for name in ("disks", "trees"):
        if os.path.exists(os.path.join(HERE, name + ".py")):
            found.append(importlib.import_module(name))
    return found


def kind_named(name):
    for k in kinds():
        if k.KIND == name:
            return k
    return None


# A case's folder lies in memory where the machine has a memory file system
# with room (/dev/shm): the Debian tools and the program flush what they
# write (sfdisk, mkntfs, mkfs.fat, ntfs-3g's unmount, the program's own
# flushes), and on a busy disk each flush waits for the disk's other
# writers; in memory it costs nothing. Its images are sparse: a case keeps
# a few hundred MiB at most.
MEMORY_ROOM = 4 << 30


def scratch_root():
    try:
        with open("/proc/mounts") as f:
            memory = any(l.split()[1:3] == ["/dev/shm", "tmpfs"] for l in f)
        room = os.statvfs("/dev/shm")
        if memory and room.f_bavail * room.f_frsize >= MEMORY_ROOM and os.access("/dev/shm", os.W_OK):
            return "/dev/shm"
    except OSError:
        pass
    return None


def run_one(build, source, kind, seed, out=print):
    work = tempfile.mkdtemp(prefix=f"generator.{kind.KIND}.{seed}.", dir=scratch_root())
    try:
        return kind.run_case(build, source, seed, work, out)
    finally:
        if os.environ.get("DRUM_GENERATOR_KEEP") == "1":
            out(f"kept: {work}")
        else:
            shutil.rmtree(work, ignore_errors=True)


def coverage():
    ok = True
    for kind in kinds():
        seeds = kind.brief_seeds()
        print(f"{kind.KIND}: brief seeds {' '.join(str(s) for s in seeds)}")
        covered = {name: set() for name, _ in kind.DIMENSIONS}
        for seed in seeds:
            case = kind.draw(seed)
            print(f"  {seed}: {case.describe()}")
            for name, value in case.dims.items():
                covered.setdefault(name, set()).update(str(value).split(","))
        for name, values in kind.DIMENSIONS:
            have = [v for v in values if v in covered[name]]
            missing = [v for v in values if v not in covered[name] and v != "-"]
            print(f"  {name}: {' '.join(have)}" + (f"   MISSING: {' '.join(missing)}" if missing else ""))
            ok = ok and not missing
    return 0 if ok else 1


def long_run(build, source, count, first, only=None):
    cases = findings = skipped = 0
    found = []
    for kind in kinds():
        if only and kind.KIND != only:
            continue
        for seed in range(first, first + count):
            print(f"---- {kind.KIND}.{seed}", flush=True)
            try:
                result = run_one(build, source, kind, seed)
            except Exception as e:  # a case the generator could not make is its own finding
                result = [f"the case could not be made or run: {e}"]
            if result is None:
                skipped += 1
                continue
            cases += 1
            for f in result:
                print("FINDING: " + f, flush=True)
            if result:
                findings += len(result)
                found.append((f"{kind.KIND}.{seed}", result))
    print(f"\nlong run: {cases} cases run, {skipped} not run here, {findings} findings in {len(found)} cases")
    for name, result in found:
        print(f"  {name}: " + " | ".join(r.splitlines()[0] for r in result))
    return 1 if found else 0


def main(argv):
    if len(argv) >= 2 and argv[1] == "seeds":
        names = []
        for kind in kinds():
            if len(argv) == 3 and kind.KIND != argv[2]:
                continue
            names += [f"{kind.KIND}.{s}" for s in kind.brief_seeds()]
        print(";".join(names))
        return 0
    if len(argv) == 2 and argv[1] == "coverage":
        return coverage()
    if len(argv) == 5 and argv[1] == "run":
        name, _, seed = argv[4].partition(".")
        kind = kind_named(name)
        if kind is None or not seed.lstrip("-").isdigit():
            print(f"no case named {argv[4]}")
            return 2
        result = run_one(argv[2], argv[3], kind, int(seed))
        if result is None:
            return 77
        for f in result:
            print("FINDING: " + f)
        print(f"{argv[4]}: " + ("whole" if not result else f"{len(result)} findings"))
        return 1 if result else 0
    if len(argv) >= 4 and argv[1] == "long":
        count = int(argv[4]) if len(argv) > 4 else int(os.environ.get("DRUM_GENERATOR_LONG", "50") or 50)
        first = int(argv[5]) if len(argv) > 5 else 1000
        return long_run(argv[2], argv[3], count, first, argv[6] if len(argv) > 6 else None)
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
