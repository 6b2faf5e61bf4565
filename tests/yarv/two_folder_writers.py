#!/usr/bin/env python3
"""Two machine folders that list one disk image, and a real program writing
files onto its FAT32 volume in each, at once: Drummetworks' Files/Folders
Migration in one folder against Yarv's restore of an archive's folder in the
other, or against a second migration. Each program keeps its own driver of
the volume, so unless both meet in the image's volume lock they cross-link
its chains. Every round starts from a volume mkfs.fat made; afterwards
fsck.fat -n must find the volume sound and every file of both writers must
read back (mtools) as its source has it.

  two_folder_writers.py --names                 the pairings (CMake makes a test of each)
  two_folder_writers.py --pair NAME --build DIR [--rounds N]
"""

import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from yarv_pc import MIB, Failed, Pc, copy_bytes, sh  # noqa: E402

SHARED_SECTORS = 120 * MIB
PART = 110 * MIB
SOURCE_PART = 40 * MIB
MTOOLS = "LC_ALL=C.UTF-8 MTOOLS_SKIP_CHECK=1 "
RUN_SECONDS = 300

MIGRATE_SCRIPT = """expect dialog 102
menu 32791
expect dialog 205
expand 1172 "Desktop/Computer"
expand 1172 "Desktop/Computer/SOURCE (C:)"
tick 1172 "Desktop/Computer/SOURCE (C:)/{tree}"
click 1026
choose "D:\\\\"
click 1007
expect dialog 248
click 1011
answer ok
expect dialog 102
menu 32775
"""

YARV_SCRIPT = """expect dialog 236
type 1014 "D:\\\\restored"
click 1060
expect dialog 185
click 1060
expect dialog 184
expect text 229 "Completed Successfully"
click 1057
"""


def tree_files(tag):
    """The files of one writer: many small ones (many allocations, folder
    growth) and a few spanning many clusters, in two folders."""
    rng = random.Random(tag)
    files = {}
    for n in range(240):
        files["part%d/f%03d.bin" % (n % 4, n)] = rng.randbytes(rng.choice((700, 5000, 20000, 90000)))
    for n in range(4):
        files["big%d.bin" % n] = rng.randbytes(2000000 + 1000 * n)
    return files


def write_host_tree(folder, files):
    for rel, content in files.items():
        path = os.path.join(folder, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(content)


def fat32_into(work, image, start, sectors, label, files, top):
    """A FAT32 volume by mkfs.fat, filled by mtools under folder `top`, put
    at `start` of the disk image as its one partition (sfdisk)."""
    volume = os.path.join(work, "vol-%s.img" % label)
    sh("rm -f %s && truncate -s %d %s" % (volume, sectors * 512, volume))
    sh("mkfs.fat -F 32 -s 1 -h %d -n %s %s >/dev/null" % (start, label, volume))
    if top:
        host = os.path.join(work, top)
        write_host_tree(host, files)
        sh(MTOOLS + "mcopy -s -i %s %s ::/" % (volume, host))
        shutil.rmtree(host)
    sh("fsck.fat -n %s >/dev/null" % volume)
    sh("sfdisk -q %s <<'EOF'\nlabel: dos\nstart=%d, size=%d, type=c\nEOF" % (image, start, sectors))
    copy_bytes(volume, 0, image, start * 512, sectors * 512)
    os.remove(volume)


class Folder(Pc):
    """One machine folder in work/NAME."""

    def __init__(self, build, work, name):
        super().__init__(build, os.path.join(work, name), name)
        os.makedirs(self.work)
        self.pc = os.path.join(self.work, "pc")
        self.archive_dir = os.path.join(self.work, "archive")

    def add_shared(self, number, image):
        sh("%s add-disk %s %d --size %dM --image %s --model 'Shared Disk'"
           % (self.bin("simpc"), self.pc, number, SHARED_SECTORS // MIB, image))

    def start(self, script_text, program):
        script = os.path.join(self.work, "run.script")
        with open(script, "w") as f:
            f.write(script_text)
        self.log = os.path.join(self.work, "run.log")
        self.out = open(os.path.join(self.work, "run.out"), "w")
        env = dict(os.environ)
        env.pop("DRUM_IMAGE_PATH", None)
        if program == "yarv":
            env["DRUM_IMAGE_PATH"] = self.run_path
        self.process = subprocess.Popen([self.bin(program), "--machine", self.pc, "--ui", "headless", "--script",
                                         script, "--log", self.log], env=env, stdout=self.out,
                                        stderr=subprocess.STDOUT)

    def finish(self, what):
        try:
            code = self.process.wait(timeout=RUN_SECONDS)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            raise Failed("%s did not end within %d s" % (what, RUN_SECONDS))
        finally:
            self.out.close()
        trace = open(self.log, errors="replace").read() if os.path.exists(self.log) else ""
        if code != 0:
            output = open(os.path.join(self.work, "run.out"), errors="replace").read()
            raise Failed("%s ended with %d\n%s\n%s" % (what, code, output[-1500:], trace[-1500:]))


def migrator(build, work, name, shared, tree, files):
    """Disk 0 its own source volume C: holding folder `tree`, disk 1 the shared image (D:)."""
    m = Folder(build, work, name)
    m.new_pc({0: (48, 512)})
    fat32_into(m.work, m.image(0), 2048, SOURCE_PART, "SOURCE", files, tree)
    m.add_shared(1, shared)
    m.disks = [0, 1]
    m.letters([("C:", 0, 1), ("D:", 1, 1)])
    m.script = MIGRATE_SCRIPT.format(tree=tree)
    m.program = "drummetworks"
    return m


def restorer(build, work, name, shared, files):
    """C: a host folder, the archive on H:, disk 0 the shared image (D:)."""
    y = Folder(build, work, name)
    sh("%s new %s" % (y.bin("simpc"), y.pc))
    y.add_shared(0, shared)
    y.disks = [0]
    host_c = os.path.join(y.work, "host-c")
    os.makedirs(os.path.join(host_c, "Windows", "System32"))
    y.mount("system", "C", host_c)
    y.mount("archive", "H", y.archive_dir)
    y.letters([("D:", 0, 1)])
    tree = os.path.join(y.work, "tree")
    write_host_tree(tree, files)
    y.write_archive_spec({"output": os.path.join(y.archive_dir, "Yarv.exe"),
                          "trees": [{"path": "E:\\data", "host": tree}]})
    y.run_path = "H:\\Yarv.exe"
    y.script = YARV_SCRIPT
    y.program = "yarv"
    return y


def judge(volume, expected):
    """expected: {path on the volume: bytes}."""
    # A badly cross-linked volume can keep fsck.fat going for long: bounded.
    # Its report names what it found, mangled names too: read as bytes.
    r = subprocess.run(["timeout", "60", "fsck.fat", "-n", volume], capture_output=True)
    if r.returncode:
        said = (r.stdout + r.stderr)[:3000].decode(errors="replace")
        raise Failed("fsck.fat -n finds the shared volume damaged (%d):\n%s" % (r.returncode, said))
    out = volume + ".read"
    wrong = []
    for rel, want in sorted(expected.items()):
        if os.path.exists(out):
            os.remove(out)
        r = sh(MTOOLS + "timeout 30 mcopy -n -i %s '::/%s' %s" % (volume, rel, out), check=False)
        if r.returncode:
            wrong.append(rel + " is missing")
            continue
        with open(out, "rb") as f:
            if f.read() != want:
                wrong.append(rel + " differs")
    if wrong:
        raise Failed("%d of %d files did not arrive whole: %s" % (len(wrong), len(expected), "; ".join(wrong[:8])))


def one_round(build, work, pair, n):
    shared = os.path.join(work, "shared.img")
    sh("rm -f %s && truncate -s %d %s" % (shared, SHARED_SECTORS * 512, shared))
    files_a = tree_files("a%d" % n)
    files_b = tree_files("b%d" % n)
    fat32_into(work, shared, 2048, PART, "SHARED", {}, None)
    first = migrator(build, work, "a", shared, "TreeA", files_a)
    expected = {"TreeA/" + rel: content for rel, content in files_a.items()}
    if pair == "migration-yarv":
        second = restorer(build, work, "b", shared, files_b)
        expected.update({"restored/data/" + rel: content for rel, content in files_b.items()})
    else:
        second = migrator(build, work, "b", shared, "TreeB", files_b)
        expected.update({"TreeB/" + rel: content for rel, content in files_b.items()})
    started = time.time()
    first.start(first.script, first.program)
    second.start(second.script, second.program)
    try:
        first.finish("round %d: %s in folder a" % (n, first.program))
    finally:
        second.finish("round %d: %s in folder b" % (n, second.program))
    volume = os.path.join(work, "shared-after.img")
    open(volume, "wb").close()
    copy_bytes(shared, 2048 * 512, volume, 0, PART * 512, into_new=True)
    judge(volume, expected)
    print("round %d: both writers ended in %.1f s, the volume is sound and holds every file"
          % (n, time.time() - started))


PAIRS = ("migration-yarv", "migration-migration")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--names", action="store_true")
    parser.add_argument("--pair", choices=PAIRS)
    parser.add_argument("--build")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--keep", action="store_true")
    args = parser.parse_args()
    if args.names:
        print(";".join(PAIRS))
        return 0
    if not args.pair or not args.build:
        parser.error("--pair and --build are needed")
    build = os.path.abspath(args.build)
    failed = 0
    for n in range(args.rounds):
        work = tempfile.mkdtemp(prefix="two-folders-")
        try:
            one_round(build, work, args.pair, n)
        except Failed as e:
            failed += 1
            print("round %d FAILED: %s" % (n, e))
        except subprocess.TimeoutExpired as e:
            failed += 1
            print("round %d FAILED: a tool did not end: %s" % (n, e))
        finally:
            if args.keep:
                print("kept " + work)
            else:
                shutil.rmtree(work, ignore_errors=True)
    print("%s: %d of %d rounds failed" % (args.pair, failed, args.rounds))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
