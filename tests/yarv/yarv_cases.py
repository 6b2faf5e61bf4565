#!/usr/bin/env python3
"""Yarv restores that once went wrong, each run end to end: a simulated PC
made by Debian's tools, an archive from the tests' own writer
(tests/support/yarv_archive.py), the real program headless, and the result
judged by cmp, sfdisk, fsck.fat, mtools and ntfs-3g's tools.

  yarv_cases.py --names                   the case names (CMake makes a test of each)
  yarv_cases.py --case NAME --build DIR   runs one case
"""

import argparse
import os
import random
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from yarv_pc import MIB, Failed, Pc, run_test, sh  # noqa: E402

PART = 36 * MIB
WINPE_STARTNET = "answer ok"  # startnet.cmd, which no command interpreter of these PCs can start
VOLUME_PROMPT = " Please select the location of Volume. "


def data(seed, size):
    return random.Random(seed).randbytes(size)


class Case(Pc):
    """The usual PC: C: the running system's folder (a host folder), the
    archive on H: (X: when `winpe` or `from_x`), disk 0 (32 MiB) with D:,
    disk 1 (80 MiB) with E: FAT32 and F: NTFS, disk 2 (80 MiB) empty."""

    def __init__(self, build, work, name):
        super().__init__(build, work, name)
        self.archive_dir = os.path.join(work, "archive")

    def usual_pc(self, winpe=False, from_x=False, sizes=None, system_on_host=True):
        sizes = sizes or {0: (32, 512), 1: (80, 512), 2: (80, 512)}
        self.new_pc(sizes)
        self.letter = "X" if winpe or from_x else "H"
        if system_on_host:
            host_c = os.path.join(self.work, "host-c")
            os.makedirs(os.path.join(host_c, "Windows", "System32"))
            self.mount("system", "C", host_c)
        self.mount("archive", self.letter, self.archive_dir)
        if winpe:
            self.set_ini("os", {"winpe": "yes", "windows_folder": "X:\\Windows",
                                "system_folder": "X:\\Windows\\System32", "temp_folder": "X:\\Windows\\Temp"})
            os.makedirs(os.path.join(self.archive_dir, "Windows", "System32"))

    def standard_disks(self):
        self.table(0, [(2048, 30 * MIB, 0x07)])
        self.table(1, [(2048, PART, 0x0C), (2048 + PART + 2048, PART, 0x07)])
        self.ntfs(self.path("d.img"), 30 * MIB, 2048, {"keep.txt": b"disk 0 stays\r\n"}, "DDATA")
        self.write_at(0, 2048, self.path("d.img"))
        self.fat32(self.path("e.img"), PART, 2048, {"data/e.txt": b"E as backed up\r\n",
                                                    "data/big.bin": data("e", 300000)}, "EDATA")
        self.write_at(1, 2048, self.path("e.img"))
        self.ntfs(self.path("f.img"), PART, 2048 + PART + 2048, {"f.txt": b"F\r\n"}, "FDATA")
        self.write_at(1, 2048 + PART + 2048, self.path("f.img"))
        self.letters([("D:", 0, 1), ("E:", 1, 1), ("F:", 1, 2)])

    def path(self, name):
        return os.path.join(self.work, name)

    def archive(self, spec, name="Yarv.exe"):
        spec = dict(spec)
        spec.setdefault("output", os.path.join(self.archive_dir, name))
        self.write_archive_spec(spec)
        return "%s:\\%s" % (self.letter, name)


# ---- 40.1: every item of a run from X: gets its own checked place ----

def x_drive_each_item_its_place(c):
    """Run from X: (not WinPE), two partition items at their original
    places: each is written to its own partition, disk 0 is not touched (the
    second item once kept the default place, disk 0 sector 0)."""
    # Disk 0 is larger than a partition item: a wrong place there would be written.
    c.usual_pc(from_x=True, sizes={0: (64, 512), 1: (80, 512), 2: (80, 512)})
    c.standard_disks()
    c.set_registry("HKEY_LOCAL_MACHINE\\Software\\Corvelware\\Yarv", "InstallationDirectory", "C:\\Program Files\\Yarv")
    e = c.extract(1, 2048, PART, "e-source.img")
    f = c.extract(1, 2048 + PART + 2048, PART, "f-source.img")
    run = c.archive({"disks": [
        {"kind": 5, "image": e, "image_offset": 0, "first_sector": 2048, "sectors": PART, "disk": 1, "drive": "E:",
         "type": 0x0C},
        {"kind": 5, "image": f, "image_offset": 0, "first_sector": 2048 + PART + 2048, "sectors": PART, "disk": 1,
         "drive": "F:", "type": 0x07}]})
    # Both partitions change after the backup.
    c.fat32(c.path("e2.img"), PART, 2048, {"later.txt": b"later\r\n"}, "ELATER")
    c.write_at(1, 2048, c.path("e2.img"))
    c.ntfs(c.path("f2.img"), PART, 2048 + PART + 2048, {"later.txt": b"later\r\n"}, "FLATER")
    c.write_at(1, 2048 + PART + 2048, c.path("f2.img"))
    c.snapshot()
    c.run_yarv(["expect dialog 236", "click 1036", "click 1060", "expect dialog 185", "click 1060",
                "answer yes", "answer yes", "expect dialog 184", 'expect text 229 "Completed Successfully"',
                "click 1057", "answer ok"], run)
    c.unchanged([0, 2])
    for source, start in ((e, 2048), (f, 2048 + PART + 2048)):
        c.cmp_restored_volume(source, 1, start, PART, "the partition at %d" % start)


# ---- 40.3: a system partition onto the running system's disk 0 ----

def system_partition_onto_disk0(c, winpe):
    """A system partition (kind 6) restored to a new place on disk 0, the
    disk the running Windows is on (its facts: D:\\Windows): refused under
    Windows with 661 (disk 0's first partition is not active, so 809 does
    not apply); under WinPE it is written and made active."""
    c.usual_pc(winpe=winpe, sizes={0: (64, 512), 1: (80, 512), 2: (80, 512)})
    if not winpe:
        c.set_ini("os", {"windows_folder": "D:\\Windows", "system_folder": "D:\\Windows\\System32"})
    c.table(0, [(2048, 14 * MIB, 0x07), (2048 + 14 * MIB, PART, 0x0C)])
    c.ntfs(c.path("d.img"), 14 * MIB, 2048, {"system.txt": b"running system\r\n"}, "SYSTEM")
    c.write_at(0, 2048, c.path("d.img"))
    c.fat32(c.path("e0.img"), PART, 2048 + 14 * MIB, {"old.txt": b"old\r\n"}, "ON0")
    c.write_at(0, 2048 + 14 * MIB, c.path("e0.img"))
    c.table(1, [(2048, PART, 0x0C, True)])
    c.fat32(c.path("src.img"), PART, 2048, {"boot.ini": b"[boot loader]\r\n"}, "SYSBACKUP")
    c.write_at(1, 2048, c.path("src.img"))
    c.letters([("D:", 0, 1), ("E:", 0, 2), ("F:", 1, 1)])
    run = c.archive({"compression": "zlib",
                     "disks": [{"kind": 6, "image": c.path("src.img"), "image_offset": 0, "first_sector": 2048,
                                "sectors": PART, "disk": 1, "drive": "F:", "type": 0x0C,
                                "model": "Test Disk 0"}]})
    c.snapshot()
    s = [WINPE_STARTNET] if winpe else []
    s += ["expect dialog 236", "click 1116", "expect dialog 575", "tick 1100 2", "click 1", "expect dialog 236",
          "click 1060"]
    if not winpe:
        trace = c.run_yarv(s + ["answer ok", "expect dialog 236", "click 2"], run)
        if "You cannot restore this drive from Windows. Please Boot from CD to restore." not in trace:
            raise Failed("661 was not shown:\n" + trace)
        c.unchanged(c.disks)
        return
    c.run_yarv(s + ["expect dialog 185", "click 1060", "answer yes", "expect dialog 184",
                    'expect text 229 "Completed Successfully"', "click 1057", "answer ok", "key escape"], run)
    c.unchanged([1, 2])
    c.cmp_restored_volume(c.path("src.img"), 0, 2048 + 14 * MIB, PART, "E:")
    entries = c.entries(0)
    if [(e["start"], e["type"], e["bootable"]) for e in entries] != [(2048, "7", False), (2048 + 14 * MIB, "c", True)]:
        raise Failed("the restored system partition should be the only active one: %s" % entries)


# ---- 40.8: a file-level backup of C: ----

def file_level_c(c, winpe):
    """A partition backed up file by file from C:. Under WinPE C: is
    formatted (the formatter follows Yarv's WinPE flag) and holds the
    archive's files only; under Windows C: is not formatted and the files
    are restored into it as it is."""
    c.usual_pc(winpe=winpe, system_on_host=False)
    c.table(0, [(2048, 30 * MIB, 0x07)])
    c.ntfs(c.path("c.img"), 30 * MIB, 2048, {"old.txt": b"before the restore\r\n"}, "SYSTEM")
    c.write_at(0, 2048, c.path("c.img"))
    c.letters([("C:", 0, 1)])
    tree = os.path.join(c.work, "tree")
    os.makedirs(os.path.join(tree, "Program Files"))
    with open(os.path.join(tree, "restored.txt"), "wb") as f:
        f.write(b"from the archive\r\n")
    with open(os.path.join(tree, "Program Files", "app.bin"), "wb") as f:
        f.write(data("app", 70000))
    run = c.archive({"compression": "zlib", "partition": {"drive": "C:", "kind": 12, "tree": tree}})
    c.snapshot()
    s = [WINPE_STARTNET] if winpe else []
    if winpe:  # no original place under WinPE: C:'s row of the chooser
        s += ["expect dialog 236", "click 1116", "expect dialog 575", "tick 1100 1", "click 1", "expect dialog 236"]
    else:
        s += ["expect dialog 236", "click 1036"]
    s += ["click 1060", "expect dialog 185", "click 1060", "expect dialog 184",
          'expect text 229 "Completed Successfully"', "click 1057"]
    c.run_yarv(s, run)
    c.unchanged([1, 2])
    volume = c.extract(0, 2048, 30 * MIB, "c-after.img")
    c.fsck_ntfs(volume)
    for rel, want in (("restored.txt", b"from the archive\r\n"), ("Program Files/app.bin", data("app", 70000))):
        if c.read_file(volume, "ntfs", rel) != want:
            raise Failed("C:\\%s was not restored" % rel)
    old = c.read_file(volume, "ntfs", "old.txt")
    if winpe and old is not None:
        raise Failed("C: was not formatted under WinPE: old.txt is still there")
    if not winpe and old != b"before the restore\r\n":
        raise Failed("C: was formatted (or changed) under Windows: old.txt is gone")


def file_level_chooser_taken_back(c):
    """A file-level partition of E:: a partition chosen in the chooser (F:),
    then the original location after all. E: is formatted and restored; F:,
    the choice taken back, keeps every byte."""
    c.usual_pc()
    c.standard_disks()
    tree = os.path.join(c.work, "tree")
    os.makedirs(tree)
    with open(os.path.join(tree, "back.txt"), "wb") as f:
        f.write(b"restored onto E:\r\n")
    run = c.archive({"partition": {"drive": "E:", "kind": 12, "tree": tree}})
    c.snapshot()
    c.run_yarv(["expect dialog 236", "click 1116", "expect dialog 575", "tick 1100 4", "click 1", "expect dialog 236",
                "click 1036", "click 1060", "expect dialog 185", "click 1060", "expect dialog 184",
                'expect text 229 "Completed Successfully"', "click 1057"], run)
    c.unchanged([0, 2])
    c.cmp_range(c.before(1), 0, c.image(1), 0, 2048 * 512, "disk 1 before E:")
    c.cmp_range(c.before(1), (2048 + PART) * 512, c.image(1), (2048 + PART) * 512,
                os.path.getsize(c.image(1)) - (2048 + PART) * 512, "F: and the rest of disk 1")
    volume = c.extract(1, 2048, PART, "e-after.img")
    c.fsck_ntfs(volume)
    if c.list_files(volume, "ntfs") != ["back.txt"] or c.read_file(volume, "ntfs", "back.txt") != b"restored onto E:\r\n":
        raise Failed("E: should hold the archive's file alone: %s" % c.list_files(volume, "ntfs"))


# ---- 40.9: references whose length is not the older member's ----

def chain_reference_length(c, compression, reference):
    """An incremental chain whose newer member refers to unchanged blocks
    with a length word that is not the older member's own (the block's
    decoded length of a block held compressed, or 0): the older member's
    block is taken and decoded; every file is whole."""
    c.usual_pc()
    c.standard_disks()
    tree_a, tree_b = os.path.join(c.work, "a"), os.path.join(c.work, "b")
    files = {"same.bin": data("same", 0x7E00 * 2 + 1000), "zeros.bin": bytes(0x7E00 * 3),
             "changed.txt": None}
    for tree, text in ((tree_a, b"first\r\n"), (tree_b, b"second, longer\r\n")):
        os.makedirs(tree)
        for name, content in files.items():
            with open(os.path.join(tree, name), "wb") as f:
                f.write(content if content is not None else text)
    members = [{"files": [{"path": "E:\\docs\\" + name, "source": os.path.join(tree, name)} for name in files]}
               for tree in (tree_a, tree_b)]
    c.write_archive_spec({"compression": compression, "output": c.archive_dir,
                          "chain": {"name": "Weekly", "reference": reference, "members": members}})
    c.snapshot()
    c.run_yarv(["expect dialog 236", 'type 1014 "F:\\\\restored"', "click 1060", "expect dialog 185", "click 1060",
                "expect dialog 184", 'expect text 229 "Completed Successfully"', "click 1057"],
               "H:\\Yarv_Weekly_1_V0.exe")
    c.unchanged([0, 2])
    volume = c.extract(1, 2048 + PART + 2048, PART, "f-after.img")
    c.fsck_ntfs(volume)
    for name in files:
        with open(os.path.join(tree_b, name), "rb") as f:
            want = f.read()
        if c.read_file(volume, "ntfs", "restored/" + name) != want:
            raise Failed("F:\\restored\\%s is not the newer member's file" % name)


# ---- 41.5, 52.1: a whole disk onto a disk of another sector size ----

SIZE_REFUSAL = "comes from a disk of %d-byte sectors and disk 2 has %d-byte sectors"
SIZE_UNKNOWN = "does not record the sector size of the disk it was taken from"


def whole_disk_sector_size(c, source_sector, target_sector, small_table=False, fs="ntfs"):
    """A whole-disk item restored onto a disk whose sectors are of another
    size is refused before anything is written; so is one whose contents do
    not show the size of its disk (a partition without a file system: the
    archive does not record it). Onto the same size, where the contents show
    it (NTFS, ext4), it is restored and sfdisk and the file system's check
    read it. `fs` "ntfs" fills most of the disk; "ext4" and "none" lie in one
    small partition at 256 (the disk's own sectors), where its table fits a
    disk of either size."""
    # The target is larger: the chooser measures a disk by whole cylinders.
    c.usual_pc(sizes={0: (32, 512), 1: (80, source_sector), 2: (128, target_sector)})
    m = source_sector // 512
    c.table(0, [(2048, 30 * MIB, 0x07)])
    c.ntfs(c.path("d.img"), 30 * MIB, 2048, {}, "DDATA")
    c.write_at(0, 2048, c.path("d.img"))
    if fs == "ntfs":
        size = (8 if small_table else 72) * MIB // m
        start = 2048 // m
    else:
        size, start = 8000, 256
    c.table(1, [(start, size, 0x07 if fs == "ntfs" else 0x83)])
    vol = c.path("src-vol.img")
    sh("rm -f %s && truncate -s %d %s" % (vol, size * source_sector, vol))
    if fs == "ntfs":
        sh("mkntfs -F -Q -q -s %d -p %d -L SRC %s" % (source_sector, start, vol))
    elif fs == "ext4":
        sh("mkfs.ext4 -F -q -L SRC %s" % vol)
        with open(c.path("ext.txt"), "wb") as f:
            f.write(b"on the ext4 volume\r\n")
        sh("debugfs -w -R 'write %s ext.txt' %s" % (c.path("ext.txt"), vol))
    else:
        with open(vol, "r+b") as f:
            f.write(data("raw", size * source_sector))
    c.write_at(1, start * m, vol)
    c.letters([("D:", 0, 1)] + ([("E:", 1, 1)] if fs == "ntfs" else []))
    source = c.path("disk1-source.img")
    shutil.copyfile(c.image(1), source)
    run = c.archive({"compression": "zlib", "disks": [{"kind": 1, "image": source, "first_sector": 0,
                                                       "sectors": 80 * MIB, "disk": 1}]})
    c.snapshot()
    # Rows of the chooser: Drive0, D:, Drive1, its E: when lettered, Drive2.
    row = 4 if fs == "ntfs" else 3
    s = ["expect dialog 236", "click 1116", "expect dialog 575", "tick 1100 %d" % row, "click 1", "expect dialog 236",
         "click 1060", "expect dialog 185", "click 1060"]
    if source_sector != target_sector or fs == "none":
        trace = c.run_yarv(s + ["answer ok", "expect dialog 184", 'expect text 229 "Aborted"', "click 1057"], run)
        words = SIZE_UNKNOWN if fs == "none" else SIZE_REFUSAL % (source_sector, target_sector)
        if words not in trace:
            raise Failed("the refusal does not say \"%s\":\n%s" % (words, trace))
        if "This operation will delete all partitions" in trace:
            raise Failed("the item was confirmed (and so about to be written) before it was refused:\n" + trace)
        c.unchanged(c.disks)
        return
    c.run_yarv(s + ["answer yes", "expect dialog 184", 'expect text 229 "Completed Successfully"', "click 1057",
                    "answer ok"], run)
    c.unchanged([0, 1])
    c.cmp_range(source, 0, c.image(2), 0, 80 * MIB * 512, "disk 2")
    c.cmp_range(c.before(2), 80 * MIB * 512, c.image(2), 80 * MIB * 512, 48 * MIB * 512, "disk 2 past the item")
    restored = c.extract(2, start * m, size * m, "vol-after.img")
    if fs == "ntfs":
        c.fsck_ntfs(restored)
    else:
        r = sh("e2fsck -fn %s" % restored, check=False)
        if r.returncode:
            raise Failed("e2fsck -fn finds the restored volume damaged:\n" + r.stdout + r.stderr)


# ---- 41.6: Cancel at the volume prompt ----

def cancel_at_volume_prompt(c):
    """Files split over volume files, one volume missing: the prompt comes
    once, its Cancel ends the restore, and no file is left empty or partial
    under its own name (nor any working file)."""
    c.usual_pc()
    c.standard_disks()
    tree = os.path.join(c.work, "tree")
    os.makedirs(tree)
    files = {"f%02d.bin" % i: data("file%d" % i, 20000 + 3000 * i) for i in range(8)}
    for name, content in files.items():
        with open(os.path.join(tree, name), "wb") as f:
            f.write(content)
    written = c.write_archive_spec({"output": os.path.join(c.archive_dir, "Yarv_Split_0_V0.exe"),
                                    "volume_size": 60000,
                                    "files": [{"path": "E:\\docs\\" + n, "source": os.path.join(tree, n)}
                                              for n in sorted(files)]})
    if len(written) < 5:
        raise Failed("the archive should span several volumes: %s" % written)
    os.remove(os.path.join(c.archive_dir, "Yarv_Split_0_V3.yqb"))
    c.snapshot()
    trace = c.run_yarv(["expect dialog 236", 'type 1014 "F:\\\\restored"', "click 1060", "expect dialog 185",
                        "click 1060", "answer cancel", "answer ok", "expect dialog 184",
                        'expect text 229 "Aborted"', "click 1057"], "H:\\Yarv_Split_0_V0.exe")
    if trace.count(VOLUME_PROMPT) != 1:
        raise Failed("the volume was asked for %d times:\n%s" % (trace.count(VOLUME_PROMPT), trace))
    c.unchanged([0, 2])
    volume = c.extract(1, 2048 + PART + 2048, PART, "f-after.img")
    c.fsck_ntfs(volume)
    listed = c.list_files(volume, "ntfs")
    kept = [name for name in listed if name.startswith("restored/")]
    if not kept:
        raise Failed("nothing before the missing volume was restored: %s" % listed)
    for name in kept:
        leaf = name[len("restored/"):]
        if leaf not in files or c.read_file(volume, "ntfs", name) != files[leaf]:
            raise Failed("F:\\%s is not a whole restored file (%s)" % (name.replace("/", "\\"), listed))


# ---- 41.7: damaged chain members and missing volumes are found before writing ----

def partition_archive_short(c, how):
    """A partition item whose archive lacks part of its data (the older chain
    member cut short, marked incremental, or replaced by a copy of the newer
    member as when the files of two chains are mixed; or a volume file
    missing and not supplied): the restore stops before its first write,
    naming what is wrong, and the partition is as it was."""
    c.usual_pc()
    c.standard_disks()
    e = c.extract(1, 2048, PART, "e-source.img")
    item = {"kind": 5, "image": e, "image_offset": 0, "first_sector": 2048, "sectors": PART, "disk": 1,
            "drive": "E:", "type": 0x0C, "sectors_per_unit": 4096}
    words = None
    if how.startswith("chain"):
        newer = c.path("e-newer.img")
        shutil.copyfile(e, newer)
        with open(c.path("changed.txt"), "wb") as f:
            f.write(b"changed in the newer member\r\n")
        sh("MTOOLS_SKIP_CHECK=1 mcopy -o -i %s %s ::/data/e.txt" % (newer, c.path("changed.txt")))
        c.write_archive_spec({"output": c.archive_dir, "chain": {"name": "Parts", "members": [
            {"disks": [dict(item)]}, {"disks": [dict(item, image=newer)]}]}})
        run = "H:\\Yarv_Parts_1_V0.exe"
        member0 = os.path.join(c.archive_dir, "Yarv_Parts_0_V0.yqb")
        if how == "chain":
            os.truncate(member0, os.path.getsize(member0) * 2 // 3)
        elif how == "chain_member0_incremental":
            # Header +0 of member 0 (the archive starts at the program's length).
            with open(member0, "r+b") as f:
                f.seek(os.path.getsize(os.path.join(c.build, "stage", "Yarv", "Yarv.exe")))
                f.write(b"\x01")
            words = "member 0 of the chain is not a full archive"
        else:
            shutil.copyfile(os.path.join(c.archive_dir, "Yarv_Parts_1_V0.yqb"), member0)
            words = "member 0 of the chain is not a full archive"
        s = ["answer ok"]   # the damage, named
    else:
        # The block table in the first volume, so that the missing one is
        # met only at the units it holds.
        written = c.write_archive_spec({"output": os.path.join(c.archive_dir, "Yarv_Parts_0_V0.exe"),
                                        "volume_size": 6 << 20, "table": "front", "disks": [item]})
        os.remove(written[-1])
        run = "H:\\Yarv_Parts_0_V0.exe"
        s = ["answer cancel", "answer ok"]   # the volume prompt, then what stopped
    # The partition changes after the backup; the restore must leave that as it is.
    c.fat32(c.path("e2.img"), PART, 2048, {"later.txt": b"later\r\n"}, "ELATER")
    c.write_at(1, 2048, c.path("e2.img"))
    c.snapshot()
    trace = c.run_yarv(["expect dialog 236", "click 1036", "click 1060", "expect dialog 185", "click 1060"] + s +
                       ["expect dialog 184", "click 1057"], run)
    if "This operation will overwrite all data" in trace:
        raise Failed("the partition was about to be written before its archive was checked:\n" + trace)
    if words and (words not in trace or "Yarv_Parts_0_V0.yqb" not in trace):
        raise Failed("the refusal does not name member 0 and its fault (\"%s\"):\n%s" % (words, trace))
    c.unchanged(c.disks)


# ---- 52.4: an NTFS partition restored to a new place ----

def ntfs_partition_new_place(c):
    """F: (NTFS) restored onto E:'s place: the volume there is F:'s, its boot
    sector and the backup at the volume's end both name the new start as
    hidden sectors, and ntfsfix -n finds the volume sound."""
    c.usual_pc()
    c.standard_disks()
    f_start = 2048 + PART + 2048
    f = c.extract(1, f_start, PART, "f-source.img")
    run = c.archive({"compression": "zlib", "disks": [
        {"kind": 5, "image": f, "image_offset": 0, "first_sector": f_start, "sectors": PART, "disk": 1,
         "drive": "F:", "type": 0x07, "model": "Test Disk 1"}]})
    c.snapshot()
    # Chooser rows: Drive0, D:, Drive1, E:, F:, Drive2.
    c.run_yarv(["expect dialog 236", "click 1116", "expect dialog 575", "tick 1100 3", "click 1", "expect dialog 236",
                "click 1060", "expect dialog 185", "click 1060", "answer yes", "expect dialog 184",
                'expect text 229 "Completed Successfully"', "click 1057", "answer ok"], run)
    c.unchanged([0, 2])
    c.cmp_restored_volume(f, 1, 2048, PART, "F: restored onto E:'s place")
    c.fsck_ntfs(c.extract(1, 2048, PART, "e-after.img"))
    entry = [e for e in c.entries(1) if e["start"] == 2048]
    if not entry or entry[0]["type"] != "7" or entry[0]["size"] != PART:
        raise Failed("the entry at 2048 should have type 7 and size %d: %s" % (PART, c.entries(1)))
    c.cmp_range(c.before(1), 512, c.image(1), 512, 2047 * 512, "disk 1 before the partition")
    c.cmp_range(c.before(1), (2048 + PART) * 512, c.image(1), (2048 + PART) * 512,
                os.path.getsize(c.image(1)) - (2048 + PART) * 512, "F: and the rest of disk 1")


# ---- 52.3: names as long as a folder can hold ----

LONG_LENGTHS = (245, 246, 248, 250, 255)


def long_names(c, where):
    """Files whose names have 245 to 255 characters, restored from a folder
    item into a host folder (C:) or onto a FAT16 volume (G:): each arrives
    whole under its own name, and no working file is left."""
    c.usual_pc()
    c.standard_disks()
    if where == "fat16":
        c.table(2, [(2048, 60000, 0x06)])
        vol = c.path("g.img")
        sh("rm -f %s && truncate -s %d %s" % (vol, 60000 * 512, vol))
        sh("mkfs.fat -F 16 -h 2048 -n LONGNAMES %s >/dev/null" % vol)
        c.write_at(2, 2048, vol)
        c.letters([("D:", 0, 1), ("E:", 1, 1), ("F:", 1, 2), ("G:", 2, 1)])
    tree = os.path.join(c.work, "tree")
    os.makedirs(tree)
    files = {}
    for n in LONG_LENGTHS:
        name = ("%03d-" % n) + "n" * (n - 8) + ".txt"
        files[name] = data("long%d" % n, 1000 + n * 100)
        with open(os.path.join(tree, name), "wb") as f:
            f.write(files[name])
    run = c.archive({"trees": [{"path": "E:\\data", "host": tree}]})
    c.snapshot()
    letter = "C" if where == "host" else "G"
    c.run_yarv(["expect dialog 236", 'type 1014 "%s:\\\\restored"' % letter, "click 1060", "expect dialog 185",
                "click 1060", "expect dialog 184", 'expect text 229 "Completed Successfully"', "click 1057"], run)
    if where == "host":
        folder = os.path.join(c.work, "host-c", "restored", "data")
        listed = sorted(os.listdir(folder))
        for name, want in files.items():
            with open(os.path.join(folder, name), "rb") as f:
                if f.read() != want:
                    raise Failed("C:\\restored\\data\\%s differs" % name)
        c.unchanged(c.disks)
    else:
        c.unchanged([0, 1])
        volume = c.extract(2, 2048, 60000, "g-after.img")
        c.fsck_fat(volume)
        listed = sorted(name[len("restored/data/"):] for name in c.list_files(volume, "fat"))
        for name, want in files.items():
            if c.read_file(volume, "fat", "restored/data/" + name) != want:
                raise Failed("G:\\restored\\data\\%s is not the archive's file" % name)
    if listed != sorted(files):
        raise Failed("the folder should hold the archive's files alone: %s" % [n[:12] for n in listed])


# ---- 52.5: a partition in use by another program ----

def partition_in_use(c):
    """A partition item whose volume another program holds (its lock is
    refused): the restore stops with the volume text and the program's own
    text 731, and nothing is written."""
    c.usual_pc()
    c.standard_disks()
    e = c.extract(1, 2048, PART, "e-source.img")
    run = c.archive({"disks": [{"kind": 5, "image": e, "image_offset": 0, "first_sector": 2048, "sectors": PART,
                                "disk": 1, "drive": "E:", "type": 0x0C}]})
    c.fat32(c.path("e2.img"), PART, 2048, {"later.txt": b"later\r\n"}, "ELATER")
    c.write_at(1, 2048, c.path("e2.img"))
    c.add_ini_key("disk 1", "lock_refusals", "1000")
    c.snapshot()
    trace = c.run_yarv(["expect dialog 236", "click 1036", "click 1060", "expect dialog 185", "click 1060",
                        "answer yes", "answer ok", "expect dialog 184", 'expect text 229 "Aborted"', "click 1057"], run)
    words = ("E:\\ The partition is being opened or used by another application. Please close the application "
             "before starting restoration.")
    if words not in trace:
        raise Failed("text 731 with the volume was not shown:\n" + trace)
    if "The restoration failed" in trace:
        raise Failed("the refusal came as another text as well:\n" + trace)
    c.unchanged(c.disks)


# ---- 56: facts from the machine, never from a letter or a disk number ----

def installation_on_x_under_windows(c):
    """A Windows PC (its facts say winpe = no) whose archive runs from a drive
    X: and whose InstallationDirectory is X:\\Yarv: no WinPE. startnet.cmd
    is not started, the original place is offered, and a file-level backup of
    C: (the running Windows' drive, an NTFS volume on disk 0) is restored
    into C: as it is: never formatted, its files kept (ntfsfix, ntfscat)."""
    c.usual_pc(from_x=True, system_on_host=False)
    c.table(0, [(2048, 30 * MIB, 0x07)])
    c.ntfs(c.path("c.img"), 30 * MIB, 2048, {"old.txt": b"before the restore\r\n",
                                             "Windows/win.ini": b"[windows]\r\n"}, "SYSTEM")
    c.write_at(0, 2048, c.path("c.img"))
    c.letters([("C:", 0, 1)])
    c.set_registry("HKEY_LOCAL_MACHINE\\Software\\Corvelware\\Yarv", "InstallationDirectory", "X:\\Yarv")
    tree = os.path.join(c.work, "tree")
    os.makedirs(tree)
    with open(os.path.join(tree, "restored.txt"), "wb") as f:
        f.write(b"from the archive\r\n")
    run = c.archive({"compression": "zlib", "partition": {"drive": "C:", "kind": 12, "tree": tree}})
    c.snapshot()
    trace = c.run_yarv(["expect dialog 236", "click 1036", "click 1060", "expect dialog 185", "click 1060",
                        "expect dialog 184", 'expect text 229 "Completed Successfully"', "click 1057"], run)
    log = c.machine_log() if os.path.exists(os.path.join(c.pc, "machine.log")) else ""
    if "startnet" in log or "Error in starting process" in trace:
        raise Failed("startnet.cmd was started on Windows:\n" + log)
    c.unchanged([1, 2])
    volume = c.extract(0, 2048, 30 * MIB, "c-after.img")
    c.fsck_ntfs(volume)
    for rel, want in (("old.txt", b"before the restore\r\n"), ("Windows/win.ini", b"[windows]\r\n"),
                      ("restored.txt", b"from the archive\r\n")):
        if c.read_file(volume, "ntfs", rel) != want:
            raise Failed("C:\\%s is not as it should be: the running Windows' drive was formatted" % rel)


def running_windows_drive_not_c(c):
    """Windows runs from E: (its facts: E:\\Windows), a FAT32 volume on disk 1.
    A file-level FAT32 backup of E: restored to its place is restored into
    E: as it is, never formatted, whatever its letter (fsck.fat, mtools)."""
    c.usual_pc()
    c.standard_disks()
    c.set_ini("os", {"windows_folder": "E:\\Windows", "system_folder": "E:\\Windows\\System32"})
    tree = os.path.join(c.work, "tree")
    os.makedirs(tree)
    with open(os.path.join(tree, "restored.txt"), "wb") as f:
        f.write(b"from the archive\r\n")
    run = c.archive({"partition": {"drive": "E:", "kind": 11, "tree": tree}})
    c.snapshot()
    c.run_yarv(["expect dialog 236", "click 1036", "click 1060", "expect dialog 185", "click 1060",
                "expect dialog 184", 'expect text 229 "Completed Successfully"', "click 1057"], run)
    c.unchanged([0, 2])
    volume = c.extract(1, 2048, PART, "e-after.img")
    c.fsck_fat(volume)
    if c.read_file(volume, "fat", "data/e.txt") != b"E as backed up\r\n":
        raise Failed("E:, the running Windows' drive, was formatted: data/e.txt is gone")
    if c.read_file(volume, "fat", "restored.txt") != b"from the archive\r\n":
        raise Failed("E:\\restored.txt was not restored")


def system_partition_windows_on_disk1(c):
    """Windows' C: and D: on disk 1, disk 0 empty: a system partition item
    restored onto D: goes onto the running system's disk and is refused with
    661 (C: is not active, so 809 does not apply); nothing is written (C:
    gets the program's own folders, C:\\Yarv: the table and D: stay)."""
    c.usual_pc(system_on_host=False)
    c.table(1, [(2048, PART, 0x07), (2048 + PART + 2048, PART, 0x0C)])
    c.ntfs(c.path("c.img"), PART, 2048, {"Windows/win.ini": b"[windows]\r\n"}, "SYSTEM")
    c.write_at(1, 2048, c.path("c.img"))
    c.fat32(c.path("d.img"), PART, 2048 + PART + 2048, {"d.txt": b"D\r\n"}, "DDATA")
    c.write_at(1, 2048 + PART + 2048, c.path("d.img"))
    c.table(2, [(2048, PART, 0x0C, True)])
    c.fat32(c.path("src.img"), PART, 2048, {"boot.ini": b"[boot loader]\r\n"}, "SYSBACKUP")
    c.write_at(2, 2048, c.path("src.img"))
    c.letters([("C:", 1, 1), ("D:", 1, 2), ("E:", 2, 1)])
    run = c.archive({"compression": "zlib",
                     "disks": [{"kind": 6, "image": c.path("src.img"), "image_offset": 0, "first_sector": 2048,
                                "sectors": PART, "disk": 2, "drive": "E:", "type": 0x0C,
                                "model": "Test Disk 2"}]})
    c.snapshot()
    # Rows: Drive0, Drive1, C:, D:, Drive2, E:.
    trace = c.run_yarv(["expect dialog 236", "click 1116", "expect dialog 575", "tick 1100 3", "click 1",
                        "expect dialog 236", "click 1060", "answer ok", "expect dialog 236", "click 2"], run)
    if "You cannot restore this drive from Windows. Please Boot from CD to restore." not in trace:
        raise Failed("661 was not shown:\n" + trace)
    c.unchanged([0, 2])
    c.cmp_range(c.before(1), 0, c.image(1), 0, 2048 * 512, "disk 1's table")
    c.cmp_range(c.before(1), (2048 + PART) * 512, c.image(1), (2048 + PART) * 512,
                os.path.getsize(c.image(1)) - (2048 + PART) * 512, "D: and the rest of disk 1")


def share_helper(build):
    for folder in ("bin", os.path.join("tests", "fs")):
        path = os.path.join(build, folder, "fs_share_helper")
        if os.path.exists(path):
            return path
    raise Failed("no fs_share_helper in %s" % build)


class HeldDisk:
    """Another program of the PC holds disk `disk` (it writes the disk, as a
    copy or a deletion onto it does) until the block ends."""

    def __init__(self, c, disk):
        self.c, self.disk = c, disk
        self.ready, self.release = c.path("held-ready"), c.path("held-release")

    def __enter__(self):
        self.process = subprocess.Popen([share_helper(self.c.build), "hold-disk", self.c.pc, str(self.disk),
                                         self.ready, self.release], stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        for _ in range(300):
            if os.path.exists(self.ready):
                return self
            if self.process.poll() is not None:
                break
            time.sleep(0.1)
        self.__exit__(None, None, None)
        raise Failed("the helper could not hold disk %d" % self.disk)

    def __exit__(self, *exc):
        with open(self.release, "w"):
            pass
        try:
            self.process.wait(timeout=60)
        except Exception:
            self.process.kill()
            self.process.wait()
        return False


def held_disk(c, where):
    """Another program holds disk 1 (E:, F:) or disk 2: a partition item at
    its original place (E:) is refused naming the program that uses it (text
    731 with the drive), not as one Windows cannot restore (661); a whole
    disk onto disk 2 is refused as in another program's use before it is
    asked for or written. No disk changes (cmp)."""
    c.usual_pc()
    c.standard_disks()
    c.snapshot()
    if where == "original":
        e = c.extract(1, 2048, PART, "e-source.img")
        run = c.archive({"disks": [{"kind": 5, "image": e, "image_offset": 0, "first_sector": 2048, "sectors": PART,
                                    "disk": 1, "drive": "E:", "type": 0x0C}]})
        with HeldDisk(c, 1):
            trace = c.run_yarv(["expect dialog 236", "click 1036", "click 1060", "answer ok", "expect dialog 236",
                                "click 2"], run)
        words = "E:\\ The partition is being opened or used by another application."
        if words not in trace or "You cannot restore this drive from Windows" in trace:
            raise Failed("the refusal does not name the program that uses E::\n" + trace)
    else:
        source = c.path("disk0-source.img")
        shutil.copyfile(c.image(0), source)
        run = c.archive({"disks": [{"kind": 1, "image": source, "first_sector": 0, "sectors": 32 * MIB, "disk": 0}]})
        with HeldDisk(c, 2):
            # Rows: Drive0, D:, Drive1, E:, F:, Drive2.
            trace = c.run_yarv(["expect dialog 236", "click 1116", "expect dialog 575", "tick 1100 5", "click 1",
                                "expect dialog 236", "click 1060", "expect dialog 185", "click 1060", "answer ok",
                                "expect dialog 184", 'expect text 229 "Aborted"', "click 1057"], run)
        if "disk 2 is in use by another program" not in trace:
            raise Failed("the refusal does not name the program that uses disk 2:\n" + trace)
        if "This operation will delete all partitions" in trace:
            raise Failed("the item was confirmed (and so about to be written) before it was refused:\n" + trace)
    c.unchanged(c.disks)


CASES = {
    "x_drive_each_item_its_place": x_drive_each_item_its_place,
    "system_partition_onto_disk0_windows": lambda c: system_partition_onto_disk0(c, False),
    "system_partition_onto_disk0_winpe": lambda c: system_partition_onto_disk0(c, True),
    "file_level_c_winpe": lambda c: file_level_c(c, True),
    "file_level_c_windows": lambda c: file_level_c(c, False),
    "file_level_chooser_taken_back": file_level_chooser_taken_back,
    "chain_reference_decoded_zlib": lambda c: chain_reference_length(c, "zlib", "decoded"),
    "chain_reference_decoded_rle": lambda c: chain_reference_length(c, "rle", "decoded"),
    "chain_reference_zero": lambda c: chain_reference_length(c, "none", "zero"),
    "whole_disk_512_onto_4096": lambda c: whole_disk_sector_size(c, 512, 4096),
    "whole_disk_512_small_table_onto_4096": lambda c: whole_disk_sector_size(c, 512, 4096, small_table=True),
    "whole_disk_4096_onto_512": lambda c: whole_disk_sector_size(c, 4096, 512),
    "whole_disk_4096_onto_4096": lambda c: whole_disk_sector_size(c, 4096, 4096),
    "whole_disk_ext4_512_onto_4096": lambda c: whole_disk_sector_size(c, 512, 4096, fs="ext4"),
    "whole_disk_ext4_4096_onto_512": lambda c: whole_disk_sector_size(c, 4096, 512, fs="ext4"),
    "whole_disk_ext4_512_onto_512": lambda c: whole_disk_sector_size(c, 512, 512, fs="ext4"),
    "whole_disk_raw_512_onto_4096": lambda c: whole_disk_sector_size(c, 512, 4096, fs="none"),
    "whole_disk_raw_4096_onto_512": lambda c: whole_disk_sector_size(c, 4096, 512, fs="none"),
    "whole_disk_raw_512_onto_512": lambda c: whole_disk_sector_size(c, 512, 512, fs="none"),
    "cancel_at_volume_prompt": cancel_at_volume_prompt,
    "partition_chain_member_cut_short": lambda c: partition_archive_short(c, "chain"),
    "partition_volume_missing": lambda c: partition_archive_short(c, "volume"),
    "ntfs_partition_new_place": ntfs_partition_new_place,
    "long_names_host_folder": lambda c: long_names(c, "host"),
    "long_names_fat16": lambda c: long_names(c, "fat16"),
    "partition_in_use": partition_in_use,
    "partition_chain_member0_incremental": lambda c: partition_archive_short(c, "chain_member0_incremental"),
    "partition_chain_member0_from_another_chain": lambda c: partition_archive_short(c, "chain_member0_copy"),
    "installation_on_x_under_windows": installation_on_x_under_windows,
    "running_windows_drive_not_c": running_windows_drive_not_c,
    "system_partition_windows_on_disk1": system_partition_windows_on_disk1,
    "held_disk_original_place": lambda c: held_disk(c, "original"),
    "held_disk_whole_disk": lambda c: held_disk(c, "whole"),
}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--names", action="store_true")
    parser.add_argument("--case")
    parser.add_argument("--build")
    parser.add_argument("--keep", action="store_true", help="keep the case's folder")
    args = parser.parse_args()
    if args.names:
        print(";".join(CASES))
        return 0
    if args.case not in CASES or not args.build:
        parser.print_help()
        return 2
    print("case %s" % args.case)

    def body(case):
        CASES[args.case](case)
        print("  passed")
    return run_test(args.case, "yarv-case-", args.keep, lambda work: Case(os.path.abspath(args.build), work, args.case),
                    body)

if __name__ == "__main__":
    sys.exit(main())
