#!/usr/bin/env python3
"""Yarv's restore matrix: every pair of values of

  content  disk, partition, file-level partition, folders, files
  place    original place, new place, other disk
  mode     Windows, WinPE, run from X: (a drive lettered X: under Windows)
  archive  plain, encrypted, zlib, RLE, incremental chain, several volumes,
           a chain whose member 0 is no full archive (marked incremental, or
           a copy of member 1 as when the files of two chains are mixed),
           names as long as a folder holds (a 246-character file name)
  items    one, several

in at least one row (all-pairs, generated here). Each row makes a simulated
PC whose disks are filled by Debian's tools (sfdisk, mkfs.fat, mtools,
mkntfs, ntfs-3g), writes the archive with the tests' own archive writer
(tests/support/yarv_archive.py, written from the archive layout alone, not
the project's writer), runs the real program (build/bin/yarv, headless) on
it, and judges the result with tools that did not write it: cmp against the
source bytes, sfdisk -d, fsck.fat -n and mtools, ntfsfix -n and ntfscat.
A run that says "Completed Successfully" must be whole; every disk that was
not chosen must be byte for byte as it was; a row that must be refused checks
the words of the refusal and that no disk changed.

  yarv_matrix.py --list                  the rows and what each covers
  yarv_matrix.py --names                 the row names (CMake makes a test of each)
  yarv_matrix.py --row NAME --build DIR  runs one row against a build folder
"""

import argparse
import itertools
import os
import random
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from yarv_pc import MIB, Failed, Pc, copy_bytes, run_test, sh  # noqa: E402

FACTORS = [
    ("content", ["disk", "partition", "filelevel", "folders", "files"]),
    ("place", ["original", "new", "otherdisk"]),
    ("mode", ["windows", "winpe", "fromx"]),
    ("archive", ["plain", "encrypted", "zlib", "rle", "chain", "volumes", "brokenchain", "longnames"]),
    ("items", ["one", "several"]),
]


def valid(row):
    # A file-level partition is its archive's only item (the listing ends
    # there); an incremental member holds one disk or partition item.
    if row["content"] == "filelevel" and row["items"] == "several":
        return False
    if (row["archive"] in ("chain", "brokenchain") and row["content"] in ("disk", "partition")
            and row["items"] == "several"):
        return False
    return True


# Rows besides the pairs: several disks or partitions onto one new place,
# which must be refused, among them the first item only checked when run
# from X: before.
EXTRA_ROWS = [
    {"content": "partition", "place": "new", "mode": "fromx", "archive": "plain", "items": "several"},
    {"content": "disk", "place": "otherdisk", "mode": "winpe", "archive": "zlib", "items": "several"},
]


def pairwise_rows():
    """Greedy all-pairs: each step takes the valid row covering most pairs
    not yet covered (the first such in product order), so the rows are the
    same on every run. A pair is covered by a row that restores whenever
    some row can restore it; refusals cover only the pairs nothing else can
    (WinPE offers no original place)."""
    names = [name for name, _ in FACTORS]
    candidates = [dict(zip(names, values)) for values in itertools.product(*[v for _, v in FACTORS])]
    candidates = [row for row in candidates if valid(row)]

    def pairs(row):
        return {((a, row[a]), (b, row[b])) for a, b in itertools.combinations(names, 2)}

    rows = []
    for restoring in (True, False):
        pool = [row for row in candidates if (expected_outcome(row) == "complete") == restoring]
        covered = set().union(set(), *(pairs(row) for row in rows))
        uncovered = set().union(*(pairs(row) for row in pool)) - covered
        while uncovered:
            best = max(pool, key=lambda row: len(pairs(row) & uncovered))
            rows.append(best)
            uncovered -= pairs(best)
    return rows + EXTRA_ROWS


def row_name(row):
    return "-".join(row[name] for name, _ in FACTORS)


def rows_by_name():
    return {row_name(row): (index, row) for index, row in enumerate(pairwise_rows())}


def expected_outcome(row):
    """"complete", or the refusal: "no_original" (WinPE offers no original
    place), "one_destination" (several disks or partitions onto one new
    place) or "broken_chain" (a chain without its full archive, refused when
    the restore begins, before anything is written)."""
    if row["mode"] == "winpe" and row["place"] == "original":
        return "no_original"
    if row["content"] in ("disk", "partition") and row["items"] == "several" and row["place"] != "original":
        return "one_destination"
    if row["archive"] == "brokenchain":
        return "broken_chain"
    return "complete"


# --------------------------------------------------------------------------
# The simulated PC
#
#   C:  host folder (the running system's Windows folder)
#   H:  host folder with the archive (Windows), X: under WinPE and "run from X:"
#   disk 0  16 MiB: D: NTFS, never chosen
#   disk 1  80 MiB: E: FAT32 (type 0x0C), F: NTFS (0x07), 36 MiB each
#   disk 2  96 MiB: G: NTFS (0x07), 36 MiB, then free space
#   disk 3  96 MiB: empty (the chooser measures disks by whole cylinders:
#           a whole disk of 80 MiB needs a larger one)

PART = 36 * MIB
E_START, F_START, G_START, D_START = 2048, 2048 + PART + 2048, 2048, 2048
DISK_MIB = {0: 16, 1: 80, 2: 96, 3: 96}
SECTORS = {n: mib * MIB for n, mib in DISK_MIB.items()}
# Rows of the disk and partition chooser: Drive0, D:, Drive1, E:, F:, Drive2, G:, Drive3.
CHOOSER_ROW = {"disk3": 7, "disk2": 5, "F": 4, "G": 6}

PASSKEY = "matrix passkey"
ANSWER_TEXTS = {
    813: "Please select the destination and click Next button.",
    903: "Only one disk or partition can be restored to a new location at a time.",
}
BROKEN_CHAIN_WORDS = "Yarv_Matrix_0_V0.yqb: member 0 of the chain is not a full archive"
# A file name as long as the archive's file records allow below E:\docs\ (and
# longer than the names that once could not be restored).
LONG_NAME = "long-" + "n" * 237 + ".txt"


class Row(Pc):
    def __init__(self, index, row, build, work):
        super().__init__(build, work, row_name(row))
        self.index, self.row = index, row
        self.archive_dir = os.path.join(work, "archive")
        self.letter = "H" if row["mode"] == "windows" else "X"

    # ---- data ----

    def tree(self, version):
        """The files a row backs up. Version "A" is an older state (the
        first chain member); "B" the one to restore."""
        rng = random.Random(self.name + version)
        block = bytes(rng.choice((0, 0, 0xFE, 7, 0xFE)) for _ in range(0x7E00))
        tree = {
            "a.txt": ("restored text of %s\r\n" % self.name).encode() if version == "B" else b"older text\r\n",
            "big.bin": rng.randbytes(70000) + bytes(30000) + rng.randbytes(3000),
            "block.bin": block if version == "B" else block,  # unchanged between versions
            "empty.dat": b"",
            "sub/deeper/note.txt": b"below two folders\r\n",
        }
        if self.row["archive"] == "longnames":
            tree[LONG_NAME] = b"a name of %d characters\r\n" % len(LONG_NAME)
        if version == "A":
            tree["big.bin"] = random.Random("same").randbytes(50000)
        return tree

    def file_set(self):
        tree = self.tree("B")
        keys = ["big.bin"] if self.row["items"] == "one" else ["a.txt", "big.bin", "block.bin", "empty.dat"]
        if self.row["archive"] == "longnames":
            keys.append(LONG_NAME)
        return {k: tree[k] for k in keys}

    # ---- the PC ----

    def make_pc(self):
        self.new_pc({disk: (mib, 512) for disk, mib in DISK_MIB.items()})
        host_c = os.path.join(self.work, "host-c")
        os.makedirs(os.path.join(host_c, "Windows", "System32"))
        self.mount("system", "C", host_c)
        self.mount("archive", self.letter, self.archive_dir, "removable" if self.row["mode"] == "fromx" else "fixed")
        if self.row["mode"] == "winpe":
            self.set_ini("os", {"winpe": "yes", "windows_folder": "X:\\Windows",
                                "system_folder": "X:\\Windows\\System32", "temp_folder": "X:\\Windows\\Temp"})
            os.makedirs(os.path.join(self.archive_dir, "Windows", "System32"))
        self.table(0, [(D_START, 14 * MIB, 0x07)])
        self.table(1, [(E_START, PART, 0x0C), (F_START, PART, 0x07)])
        self.table(2, [(G_START, PART, 0x07)])
        self.ntfs(os.path.join(self.work, "d.img"), 14 * MIB, D_START, {"keep.txt": b"disk 0 stays\r\n"}, "SYSDATA")
        self.write_at(0, D_START, os.path.join(self.work, "d.img"))
        self.fat32(os.path.join(self.work, "e.img"), PART, E_START, self.source_tree_on_e(), "SOURCE")
        self.write_at(1, E_START, os.path.join(self.work, "e.img"))
        self.ntfs(os.path.join(self.work, "f.img"), PART, F_START, {"f-was-here.txt": b"F before\r\n"}, "FVOL")
        self.write_at(1, F_START, os.path.join(self.work, "f.img"))
        self.ntfs(os.path.join(self.work, "g.img"), PART, G_START, {"g-was-here.txt": b"G before\r\n"}, "GVOL")
        self.write_at(2, G_START, os.path.join(self.work, "g.img"))
        self.letters([("D:", 0, 1), ("E:", 1, 1), ("F:", 1, 2), ("G:", 2, 1)])
        if self.row["mode"] == "fromx":
            # An installed product: not WinPE, though the archive runs from X:.
            self.set_registry("HKEY_LOCAL_MACHINE\\Software\\Corvelware\\Yarv", "InstallationDirectory",
                              "C:\\Program Files\\Yarv")

    def source_tree_on_e(self):
        """E: as it is before the backup (what partition and disk items hold,
        and where files and folders come from)."""
        content = self.row["content"]
        if content in ("disk", "partition", "filelevel"):
            return {"data/" + k: v for k, v in self.tree("B").items()}
        return {"other/untouched.txt": b"not in the archive\r\n"}

    # ---- the archive ----

    def spec_items(self, version):
        """The writer's items for one archive (or chain member)."""
        content, several = self.row["content"], self.row["items"] == "several"
        spec = {}
        host = os.path.join(self.work, "tree-" + version)
        if content in ("files", "folders", "filelevel"):
            tree = self.tree(version)
            if content == "files":
                tree = {k: v for k, v in tree.items() if k in self.file_set()}
            for rel, data in tree.items():
                target = os.path.join(host, "data", rel)
                os.makedirs(os.path.dirname(target), exist_ok=True)
                with open(target, "wb") as f:
                    f.write(data)
            if several and content == "folders":
                docs = os.path.join(host, "docs")
                os.makedirs(docs, exist_ok=True)
                with open(os.path.join(docs, "second.txt"), "wb") as f:
                    f.write(b"the second folder item\r\n")
        if content == "files":
            spec["files"] = [{"path": "E:\\docs\\" + rel, "source": os.path.join(host, "data", rel)}
                             for rel in sorted(self.file_set())]
        elif content == "folders":
            spec["trees"] = [{"path": "E:\\data", "host": os.path.join(host, "data")}]
            if several:
                spec["trees"].append({"path": "E:\\docs", "host": os.path.join(host, "docs")})
        elif content == "filelevel":
            spec["partition"] = {"drive": "E:", "kind": self.filelevel_kind(), "tree": os.path.join(host, "data")}
        elif content == "partition":
            spec["disks"] = [{"kind": 5, "image": self.partition_source(version), "disk": 1, "drive": "E:",
                              "type": 0x0C, "first_sector": E_START, "image_offset": 0, "sectors": PART,
                              "model": "Matrix Disk 1"}]
            if several:
                spec["disks"].append({"kind": 5, "image": self.extract(1, F_START, PART, "f-source.img"), "disk": 1,
                                      "drive": "F:", "type": 0x07, "first_sector": F_START, "image_offset": 0,
                                      "sectors": PART, "model": "Matrix Disk 1"})
        elif content == "disk":
            spec["disks"] = [{"kind": 1, "image": self.disk_source(1, version), "disk": 1, "first_sector": 0,
                              "sectors": SECTORS[1], "model": "Matrix Disk 1"}]
            if several:
                spec["disks"].append({"kind": 1, "image": self.disk_source(2, version), "disk": 2,
                                      "first_sector": 0, "sectors": SECTORS[2], "model": "Matrix Disk 2"})
        return spec

    def filelevel_kind(self):
        return 11 if self.index % 2 else 12   # FAT32 or NTFS

    def partition_source(self, version):
        """E:'s bytes as a partition image; version A differs in big.bin."""
        if version == "B":
            return self.extract(1, E_START, PART, "e-source.img")
        path = os.path.join(self.work, "e-older.img")
        self.fat32(path, PART, E_START, {"data/" + k: v for k, v in self.tree("A").items()}, "SOURCE")
        return path

    def disk_source(self, disk, version):
        path = os.path.join(self.work, "disk%d-%s.img" % (disk, version))
        shutil.copyfile(self.image(disk), path)
        if version == "A":
            older = self.partition_source("A")
            copy_bytes(older, 0, path, E_START * 512, PART * 512)
        return path

    def write_archive(self):
        archive = self.row["archive"]
        spec = {"description": "matrix row " + self.name}
        big_items = self.row["content"] in ("disk", "partition")
        if archive == "encrypted":
            spec.update(passkey=PASSKEY, compression="rle" if big_items or self.row["content"] == "filelevel" else "none")
        elif archive in ("zlib", "rle"):
            spec["compression"] = archive
        elif archive in ("chain", "brokenchain"):
            spec["compression"] = "zlib"
        if archive in ("chain", "brokenchain"):
            members = [self.spec_items("A"), self.spec_items("B")]
            spec.update(output=self.archive_dir, chain={"name": "Matrix", "reference": "decoded", "members": members})
            self.run_path = "%s:\\Yarv_Matrix_1_V0.exe" % self.letter
        else:
            spec.update(self.spec_items("B"))
            if archive == "volumes":
                spec["volume_size"] = 8 << 20 if big_items else 48 << 10
                spec["table"] = "front" if self.index % 2 else "end"
                spec["output"] = os.path.join(self.archive_dir, "Yarv_Matrix_0_V0.exe")
                self.run_path = "%s:\\Yarv_Matrix_0_V0.exe" % self.letter
            else:
                spec["output"] = os.path.join(self.archive_dir, "Yarv.exe")
                self.run_path = "%s:\\Yarv.exe" % self.letter
        written = self.write_archive_spec(spec)
        if archive == "volumes" and len(written) < 2:
            raise Failed("the archive was meant to span several volumes: " + " ".join(written))
        if archive == "brokenchain":
            member0 = os.path.join(self.archive_dir, "Yarv_Matrix_0_V0.yqb")
            if self.index % 2:
                # Marked as an incremental member (header +0; the archive
                # starts at the program's length).
                with open(member0, "r+b") as f:
                    f.seek(os.path.getsize(os.path.join(self.build, "stage", "Yarv", "Yarv.exe")))
                    f.write(b"\x01")
            else:
                shutil.copyfile(os.path.join(self.archive_dir, "Yarv_Matrix_1_V0.yqb"), member0)

    # ---- what the user does ----

    def script(self):
        outcome = expected_outcome(self.row)
        content, place = self.row["content"], self.row["place"]
        s = []
        if self.row["mode"] == "winpe":
            # Under WinPE the program lets the medium run startnet.cmd, which
            # no command interpreter of this PC can start: it says so.
            s += ["answer ok"]
        s += ["expect dialog 236"]
        if outcome == "no_original":
            s += ["expect disabled 1036", "click 1060", "answer ok", "expect dialog 236", "click 2"]
            return s
        if place == "original":
            s += ["click 1036"]
        elif content in ("files", "folders"):
            s += ['type 1014 "%s:\\\\restored"' % ("F" if place == "new" else "G")]
        else:
            if content == "disk":
                row = CHOOSER_ROW["disk3" if place == "new" else "disk2"]
            else:
                row = CHOOSER_ROW["F" if place == "new" else "G"]
            s += ["click 1116", "expect dialog 575", "tick 1100 %d" % row, "click 1", "expect dialog 236"]
        s += ["click 1060"]
        if outcome == "one_destination":
            s += ["answer ok", "expect dialog 236", "click 2"]
            return s
        s += ["expect dialog 185", "click 1060"]
        if outcome == "broken_chain":
            s += ["answer ok", "expect dialog 184", 'expect text 229 "Aborted"', "click 1057"]
            return s
        if self.row["archive"] == "encrypted":
            s += ["expect dialog 237", 'type 1014 "%s"' % PASSKEY, "click 1"]
        if content in ("files", "folders") and place == "original":
            s += ["expect dialog 233", "click 3"]   # a.txt (or big.bin) is there already: Yes to All
        if content in ("disk", "partition"):
            s += ["answer yes"] * (2 if self.row["items"] == "several" else 1)
        s += ["expect dialog 184", 'expect text 229 "Completed Successfully"', "click 1057"]
        if content in ("disk", "partition"):
            s += ["answer ok"]
            if self.row["mode"] == "winpe":
                s += ["key escape"]
        return s

    def prepare_destination(self):
        """The destination before the run holds something else, so that the
        restore has to bring the archive's bytes back."""
        content, place = self.row["content"], self.row["place"]
        if expected_outcome(self.row) != "complete" or place != "original":
            return
        if content in ("disk", "partition"):
            self.fat32(os.path.join(self.work, "e-changed.img"), PART, E_START,
                       {"changed.txt": b"written after the backup\r\n"}, "CHANGED")
            self.write_at(1, E_START, os.path.join(self.work, "e-changed.img"))
            if self.row["items"] == "several":
                if content == "partition":
                    self.ntfs(os.path.join(self.work, "f-changed.img"), PART, F_START, {"x.txt": b"x"}, "FCHANGED")
                    self.write_at(1, F_START, os.path.join(self.work, "f-changed.img"))
                else:
                    self.ntfs(os.path.join(self.work, "g-changed.img"), PART, G_START, {"y.txt": b"y"}, "GCHANGED")
                    self.write_at(2, G_START, os.path.join(self.work, "g-changed.img"))
        elif content == "filelevel":
            pass   # E: still holds its own files, which the format must remove
        else:
            # One of the archive's files is there already, with other bytes.
            existing = "docs/big.bin" if content == "files" else "data/a.txt"
            image = self.extract(1, E_START, PART, "e-now.img")
            host = os.path.join(self.work, "existing.bin")
            with open(host, "wb") as f:
                f.write(b"an older copy\r\n")
            sh("MTOOLS_SKIP_CHECK=1 mmd -i %s ::/%s 2>/dev/null" % (image, existing.split("/")[0]), check=False)
            sh("MTOOLS_SKIP_CHECK=1 mcopy -o -i %s %s '::/%s'" % (image, host, existing))
            self.write_at(1, E_START, image)

    # ---- the run and its judgement ----

    def run(self):
        print("row %d: %s" % (self.index, self.name))
        print("  " + ", ".join("%s=%s" % (name, self.row[name]) for name, _ in FACTORS))
        outcome = expected_outcome(self.row)
        print("  expected: " + outcome)
        self.make_pc()
        self.write_archive()
        self.prepare_destination()
        self.snapshot()
        trace = self.run_yarv(self.script(), self.run_path)
        if outcome == "broken_chain":
            if BROKEN_CHAIN_WORDS not in trace:
                raise Failed("the refusal \"%s\" was not shown:\n%s" % (BROKEN_CHAIN_WORDS, trace))
            for asked in ("This operation will", "There is a same name of file or folder"):
                if asked in trace:
                    raise Failed("the restore went on to the point of writing:\n" + trace)
            self.unchanged(self.disks)
            print("  refused as expected, every disk unchanged")
            return
        if outcome != "complete":
            words = ANSWER_TEXTS[813 if outcome == "no_original" else 903]
            if words not in trace:
                raise Failed("the refusal \"%s\" was not shown:\n%s" % (words, trace))
            if "dialog 185" in trace:
                raise Failed("the progress page opened after the refusal:\n" + trace)
            self.unchanged(self.disks)
            print("  refused as expected, every disk unchanged")
            return
        # The script's own step expected "Completed Successfully" on the
        # summary: a run that ends well has shown it.
        chosen = self.judge()
        self.unchanged([disk for disk in self.disks if disk not in chosen])
        print("  complete and judged whole; disks not chosen unchanged: %s"
              % ", ".join(str(d) for d in self.disks if d not in chosen))

    def judge(self):
        """Checks the destination; returns the disks it lies on. Parts of a
        destination disk outside the destination are compared as well."""
        content, place = self.row["content"], self.row["place"]
        if content == "disk":
            sources = [(1, self.disk_source_final(1))]
            if self.row["items"] == "several":
                sources.append((2, self.disk_source_final(2)))
            chosen = set()
            for disk, source in sources:
                target = disk if place == "original" else (3 if place == "new" else 2)
                chosen.add(target)
                size = os.path.getsize(source)
                self.cmp_range(source, 0, self.image(target), 0, size, "disk %d as restored" % target)
                if os.path.getsize(self.image(target)) > size:
                    self.cmp_range(self.before(target), size, self.image(target), size,
                                   os.path.getsize(self.image(target)) - size, "disk %d past the restored disk" % target)
                self.judge_table(source, target)
            return chosen
        if content == "partition":
            items = [("E", 1, E_START, 0x0C)]
            if self.row["items"] == "several":
                items.append(("F", 1, F_START, 0x07))
            extents = {}
            for letter, _, start, ptype in items:
                source = self.partition_final() if letter == "E" else os.path.join(self.work, "f-source.img")
                disk, dstart = {"original": (1, start), "new": (1, F_START), "otherdisk": (2, G_START)}[place]
                extents.setdefault(disk, []).append(dstart)
                self.judge_partition(source, disk, dstart, ptype)
            for disk, starts in extents.items():
                self.unchanged_outside(disk, starts)
            return set(extents)
        # Files on a volume: where, and which volume image shows them.
        drive = {"original": "E", "new": "F", "otherdisk": "G"}[place]
        disk, start = {"E": (1, E_START), "F": (1, F_START), "G": (2, G_START)}[drive]
        volume = self.extract(disk, start, PART, "judge-volume.img")
        expected = self.expected_files()
        fs = self.volume_fs(drive)
        (self.fsck_fat if fs == "fat" else self.fsck_ntfs)(volume)
        for rel, data in expected.items():
            got = self.read_file(volume, fs, rel)
            if got != data:
                raise Failed("%s:\\%s restored as %d bytes, %d expected%s" % (
                    drive, rel.replace("/", "\\"), -1 if got is None else len(got), len(data),
                    "" if got is None else " (they differ)"))
        if content == "filelevel":
            listed = self.list_files(volume, fs)
            extra = sorted(set(listed) - set(expected))
            if extra:
                raise Failed("the formatted partition still holds files that are not in the archive: %s" % extra)
        # The rest of the destination's disk is as it was.
        before_img = self.before(disk)
        self.cmp_range(before_img, 0, self.image(disk), 0, start * 512, "disk %d before the volume" % disk)
        end = (start + PART) * 512
        self.cmp_range(before_img, end, self.image(disk), end, os.path.getsize(before_img) - end,
                       "disk %d after the volume" % disk)
        return {disk}

    def judge_table(self, source, target):
        """sfdisk reads the restored disk's table as the source's, and every
        partition in it passes its file system's check."""
        def entries(image):
            dump = sh("sfdisk -d %s" % image).stdout
            return [line.split(":", 1)[1].strip() for line in dump.splitlines() if line.startswith(image)]
        got, want = entries(self.image(target)), entries(source)
        if got != want or not got:
            raise Failed("disk %d's table as sfdisk reads it:\n%s\nexpected:\n%s" % (target, got, want))
        for entry in got:
            fields = dict(part.strip().split("=", 1) for part in entry.split(",") if "=" in part)
            start, size = int(fields["start"]), int(fields["size"])
            volume = self.extract(target, start, size, "judge-%d.img" % start)
            (self.fsck_fat if fields["type"] == "c" else self.fsck_ntfs)(volume)

    def disk_source_final(self, disk):
        return os.path.join(self.work, "disk%d-B.img" % disk)

    def partition_final(self):
        return os.path.join(self.work, "e-source.img")

    def volume_fs(self, drive):
        if self.row["content"] == "filelevel":
            return "fat" if self.filelevel_kind() == 11 else "ntfs"
        return "fat" if drive == "E" else "ntfs"

    def expected_files(self):
        content, place = self.row["content"], self.row["place"]
        tree = self.tree("B")
        if content == "files":
            base = "docs/" if place == "original" else "restored/"
            return {base + k: v for k, v in self.file_set().items()}
        if content == "folders":
            base = "" if place == "original" else "restored/"
            out = {base + "data/" + k: v for k, v in tree.items()}
            if self.row["items"] == "several":
                out[base + "docs/second.txt"] = b"the second folder item\r\n"
            return out
        return dict(tree)   # file-level: the tree at the volume's root

    def judge_partition(self, source, disk, start, ptype):
        """The partition's bytes as the source had them (but the geometry
        fields +24..+31 of the boot sector and its backup, which name the new
        place), its table entry with the source's type and size, and its file
        system's check."""
        self.cmp_restored_volume(source, disk, start, PART, "the restored partition")
        volume = self.extract(disk, start, PART, "judge-partition.img")
        (self.fsck_fat if ptype == 0x0C else self.fsck_ntfs)(volume)
        entry = [e for e in self.entries(disk) if e["start"] == start]
        if not entry or entry[0]["type"] != "%x" % ptype or entry[0]["size"] != PART:
            raise Failed("the entry at %d of disk %d should have type %x and size %d: %s"
                         % (start, disk, ptype, PART, self.entries(disk)))

    def unchanged_outside(self, disk, starts):
        """Everything of the disk but its table sector and the restored
        partitions (PART sectors from each start) is as it was."""
        at = 512
        for start in sorted(starts):
            self.cmp_range(self.before(disk), at, self.image(disk), at, start * 512 - at,
                           "disk %d between %d and %d" % (disk, at, start * 512))
            at = (start + PART) * 512
        self.cmp_range(self.before(disk), at, self.image(disk), at, os.path.getsize(self.before(disk)) - at,
                       "disk %d after %d" % (disk, at))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--list", action="store_true")
    parser.add_argument("--names", action="store_true")
    parser.add_argument("--row")
    parser.add_argument("--build")
    parser.add_argument("--keep", action="store_true", help="keep the row's folder")
    args = parser.parse_args()
    rows = pairwise_rows()
    if args.names:
        print(";".join(row_name(row) for row in rows))
        return 0
    if args.list:
        names = [name for name, _ in FACTORS]
        for index, row in enumerate(rows):
            print("%2d  %-48s %s" % (index, row_name(row), expected_outcome(row)))
        all_pairs = {((a, va), (b, vb)) for a, b in itertools.combinations(names, 2)
                     for va in dict(FACTORS)[a] for vb in dict(FACTORS)[b]}
        covered = {((a, row[a]), (b, row[b])) for row in rows for a, b in itertools.combinations(names, 2)}
        print("%d rows cover %d of %d pairs (the others are impossible: %s)" % (
            len(rows), len(covered & all_pairs), len(all_pairs),
            ", ".join("%s=%s with %s=%s" % (p[0][0], p[0][1], p[1][0], p[1][1]) for p in sorted(all_pairs - covered))))
        return 0
    if not args.row or not args.build:
        parser.print_help()
        return 2
    found = rows_by_name().get(args.row)
    if not found:
        print("no row named %s" % args.row)
        return 2
    index, row = found
    return run_test(args.row, "yarv-matrix-", args.keep,
                    lambda work: Row(index, row, os.path.abspath(args.build), work), Row.run)

if __name__ == "__main__":
    sys.exit(main())
