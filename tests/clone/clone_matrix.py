#!/usr/bin/env python3
"""The clone's pairwise matrix: every way to clone, on every kind of disk,
each run through the real program headless and judged by tools that did not
write the data.

    clone_matrix.py rows                   the rows, one a line: case name and values
    clone_matrix.py names                  the case names (CTest makes one test of each)
    clone_matrix.py pairs                  checks that the rows hold every pair of values
                                           that some possible row holds
    clone_matrix.py run BUILD SOURCE CASE  runs one row

Factors and values:
  mode     basic (whole disk, basic), sector (whole disk, sector by sector),
           partition (a single partition onto another), oneclick (One Click Copy)
  layout   mbr (primaries), logical (MBR with a logical drive), gpt, 4k (MBR on
           disks of 4096-byte sectors)
  dest     the destination (the disk, or for a partition copy the partition)
           smaller (three quarters), equal, larger (half as large again),
           shorter (a few sectors short: for a disk, the same whole cylinders)
  fs       what the copied partition holds: ntfs, fat32, fat16, nofs (none:
           bytes of no file system), hidden (hidden and recovery partitions:
           0x27, 0x1C, and 0x17 as a logical drive; GPT: a recovery partition)
  sizing   auto (automatic, or what the copy forces), manual (a partition sized
           by hand to its maximum on the destination page)
  session  fresh, scan (a stand-alone scan finished first in the same session),
           cancelled (a stand-alone scan cancelled first)

Impossible rows are left out (and so are the pairs only they hold): a sector
copy and One Click Copy offer no manual sizing, nor does the copy of a
partition without a drive letter (no file system, hidden), which is copied
sector by sector.

A row builds a simulated PC with simpc whose disks sfdisk, sgdisk, mkfs.fat
and mkntfs made (files put in by mtools and ntfscp): disk 0 the source, disk 1
the destination, disk 2 a USB stick that nothing chooses. It runs Drummetworks
headless with a script of the pages a user walks, and judges:
  - a run expected to complete must say "The duplication is complete." and
    be whole: scripts/check-clone of the two disks (sfdisk -d, sgdisk -v,
    ntfsfix -n, fsck.fat -n, every file compared); for a partition copy, the
    two partitions each in a disk of its own, and the destination's other
    partition untouched;
  - a run expected to be refused must show the refusal's words, never say it
    completed, and leave the destination byte for byte as it was;
  - every disk not chosen (the source too) is byte-identical after the run.
Exit status 0 passed, 1 failed, 77 a row waiting for another change (named).
"""

import hashlib
import itertools
import os
import shutil
import struct
import subprocess
import sys
import tempfile

FACTORS = [
    ("mode", ["basic", "sector", "partition", "oneclick"]),
    ("layout", ["mbr", "logical", "gpt", "4k"]),
    ("dest", ["smaller", "equal", "larger", "shorter"]),
    ("fs", ["ntfs", "fat32", "fat16", "nofs", "hidden"]),
    ("sizing", ["auto", "manual"]),
    ("session", ["fresh", "scan", "cancelled"]),
]
NAMES = [name for name, _ in FACTORS]

# Rows that fail only because of a change another piece of work makes; they
# stay in the matrix and are skipped (exit 77) with the reason until then.
# DRUM_MATRIX_RUN_WAITING=1 runs them all the same.
WAITING = []


def possible(row):
    if row["sizing"] == "manual" and row["mode"] in ("sector", "oneclick"):
        return False
    if row["sizing"] == "manual" and row["mode"] == "partition" and row["fs"] in ("nofs", "hidden"):
        return False
    return True


def all_rows():
    for values in itertools.product(*[v for _, v in FACTORS]):
        row = dict(zip(NAMES, values))
        if possible(row):
            yield row


def pairs_of(row):
    items = [(n, row[n]) for n in NAMES]
    return {(a, b) for a, b in itertools.combinations(items, 2)}


def matrix():
    """A covering array of strength 2, the same on every run: greedily the
    possible row that holds most pairs not yet held (the first in product
    order on a tie)."""
    candidates = list(all_rows())
    needed = set()
    for row in candidates:
        needed |= pairs_of(row)
    chosen = []
    while needed:
        best, gain = None, 0
        for row in candidates:
            g = len(pairs_of(row) & needed)
            if g > gain:
                best, gain = row, g
        chosen.append(best)
        needed -= pairs_of(best)
    return chosen


def case_name(row):
    return "-".join(row[n] for n in NAMES)


def waiting_reason(row):
    for match, reason in WAITING:
        if all(row[k] == v for k, v in match.items()):
            return reason
    return None


# ---- disks ----------------------------------------------------------------

MIB = 1 << 20
CYLINDER = 255 * 63  # sectors of one cylinder of the platform's geometry


def sh(command, **kw):
    r = subprocess.run(command, shell=True, capture_output=True, **kw)
    if r.returncode != 0:
        raise RuntimeError(f"{command}\n{r.stdout.decode(errors='replace')}{r.stderr.decode(errors='replace')}")
    return r.stdout.decode(errors="replace")


def pattern(size, seed):
    out, x = bytearray(size), seed
    for i in range(size):
        x = (x * 1103515245 + 12345) & 0x7FFFFFFF
        out[i] = (x >> 16) & 0xFF
    return bytes(out)


class Part:
    """One partition: start and size in native sectors, its type (an MBR
    byte, or an sgdisk type code), its file system and files, and whether it
    is a logical drive."""

    def __init__(self, start, size, mbr_type, fs=None, label="DATA", files=(), logical=False, gpt_type="0700",
                 active=False):
        self.start, self.size, self.mbr_type, self.fs = start, size, mbr_type, fs
        self.label, self.files, self.logical, self.gpt_type, self.active = label, list(files), logical, gpt_type, active


def make_volume(work, image, ss, part):
    """The partition's file system, made by mkfs.fat or mkntfs in a scratch
    file with its files (mtools, ntfscp), or bytes of no file system."""
    scratch = os.path.join(work, "scratch.fs")
    with open(scratch, "wb") as f:
        f.truncate(part.size * ss)
    env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
    if part.fs == "ntfs":
        sh(f"mkntfs -F -Q -q -s {ss} -p {part.start} -H 255 -S 63 -L {part.label} {scratch}")
    elif part.fs in ("fat16", "fat32"):
        bits = "32" if part.fs == "fat32" else "16"
        # One sector a cluster for FAT16 of 4096-byte sectors: mkfs.fat's own
        # choice leaves a small volume too few clusters.
        cluster = " -s 1" if ss == 4096 and bits == "16" else ""
        sh(f"mkfs.fat -F {bits} -S {ss}{cluster} -h {part.start} -n {part.label} {scratch}")
    elif part.fs == "raw":
        with open(scratch, "r+b") as f:
            f.write(pattern(min(part.size * ss, 3 * MIB), part.start & 0xFFFF))
            f.seek(part.size * ss - 4096)
            f.write(pattern(4096, 7))
    for path, data in part.files:
        local = os.path.join(work, "scratch.file")
        with open(local, "wb") as f:
            f.write(data)
        if part.fs == "ntfs":
            sh(f"ntfscp -f {scratch} {local} '{path}'")
        else:
            folders = path.strip("/").split("/")[:-1]
            for i in range(len(folders)):
                subprocess.run(f"mmd -i {scratch} '::/{'/'.join(folders[:i + 1])}'", shell=True,
                               capture_output=True, env=env)
            sh(f"mcopy -o -i {scratch} {local} '::{path}'", env=env)
    sh(f"dd if={scratch} of={image} bs=64K conv=notrunc,sparse oflag=seek_bytes seek={part.start * ss} status=none")
    os.unlink(scratch)


def write_table(image, ss, style, parts, label_id):
    if style == "gpt":
        sh(f"sgdisk -Z {image} >/dev/null 2>&1 || true")
        for i, p in enumerate(parts, 1):
            sh(f"sgdisk -n {i}:{p.start}:{p.start + p.size - 1} -t {i}:{p.gpt_type} -c {i}:'{p.label}' {image}")
        return
    lines = ["label: dos", f"label-id: 0x{label_id:08x}", "unit: sectors"]
    for p in [p for p in parts if not p.logical]:
        lines.append(f"start={p.start}, size={p.size}, type={p.mbr_type:x}" + (", bootable" if p.active else ""))
    for p in [p for p in parts if p.logical]:
        lines.append(f"start={p.start}, size={p.size}, type={p.mbr_type:x}")
    # sfdisk reads an image as 512-byte sectors; on a disk of 4096-byte
    # sectors its entries hold native sectors all the same (primaries only:
    # an EBR would land at a 512-byte sector's place).
    sh(f"sfdisk -q {image}", input="\n".join(lines).encode() + b"\n")


def build_disk(work, image, ss, total_sectors, style, parts, label_id):
    with open(image, "wb") as f:
        f.truncate(total_sectors * ss)
    write_table(image, ss, style, parts, label_id)
    for p in parts:
        if p.fs:
            make_volume(work, image, ss, p)


def source_parts(row, ss):
    """The source disk's partitions (native sectors) and the one a
    partition copy takes (its index), for the row's layout and file system."""
    mib = MIB // ss
    layout, fs = row["layout"], row["fs"]
    big = 400 if ss == 4096 else 48  # FAT32 of 4096-byte sectors needs 65525 clusters (256 MiB)
    # ntfscp puts files into the root folder only.
    fat_files = [("/DOCS/REPORT.BIN", pattern(300000, 3)), ("/NOTES.TXT", b"the copied partition\n")]
    ntfs_files = [("/report.bin", pattern(300000, 3)), ("/notes.txt", b"the copied partition\n")]
    files = fat_files if fs in ("fat16", "fat32") else ntfs_files
    data = Part(0, 32 * mib, 0x07, "ntfs", "DATA", [("/data.bin", pattern(100000, 4))])
    gpt = layout == "gpt"
    if fs == "hidden":
        recovery = Part(0, 16 * mib, 0x27, "ntfs", "RECOVERY", [("/Recovery.txt", b"recovery\n")], gpt_type="2700")
        system = Part(0, 48 * mib, 0x07, "ntfs", "SYSTEM", ntfs_files, active=True)
        tools = Part(0, big * mib, 0x1C, "fat32", "TOOLS", [("/TOOL.BIN", pattern(200000, 5))])
        hidden_logical = Part(0, 16 * mib, 0x17, "ntfs", "HIDDEN", [("/hidden.txt", pattern(30000, 6))], logical=True)
        if gpt:
            parts, chosen = [recovery, system], 0
        elif layout == "logical":
            parts, chosen = [recovery, system, tools, hidden_logical], 3
        else:
            parts, chosen = [recovery, system, tools], 2
    else:
        size = {"fat32": big, "fat16": 48, "ntfs": 48, "nofs": 48}[fs]
        main_type = {"ntfs": 0x07, "fat32": 0x0C, "fat16": 0x06, "nofs": 0xDA}[fs]
        main_fs = {"ntfs": "ntfs", "fat32": "fat32", "fat16": "fat16", "nofs": "raw"}[fs]
        main = Part(0, size * mib, main_type, main_fs, "MAIN", files if fs != "nofs" else [],
                    gpt_type="8300" if fs == "nofs" else "0700", active=True)
        if layout == "logical":
            main.logical, main.active = True, False
            parts, chosen = [data, main], 1
        else:
            parts, chosen = [main, data], 0
    # Places: from 1 MiB on, 1 MiB apart; a logical drive 1 MiB into its container.
    at = 1 * mib
    for p in parts:
        if p.logical:
            at += mib
        p.start, at = at, at + p.size + mib
    used = at
    return parts, chosen, used


def logical_container(parts, ss, end):
    """sfdisk's extended partition for the logical drives: from 1 MiB before
    the first to `end`."""
    logical = [p for p in parts if p.logical]
    if not logical:
        return []
    start = logical[0].start - MIB // ss
    return [Part(start, end - start, 0x05)]


def layout_style(row):
    return "gpt" if row["layout"] == "gpt" else "mbr"


class Pc:
    def __init__(self, work, build, row):
        self.work, self.build, self.row = work, build, row
        self.folder = os.path.join(work, "pc")
        self.ss = 4096 if row["layout"] == "4k" else 512
        self.images = {}

    def simpc(self, *args):
        sh(" ".join([os.path.join(self.build, "bin", "simpc")] + [f"'{a}'" for a in args]))

    def add(self, n, image, ss, model, bus=None):
        args = ["add-disk", self.folder, str(n), "--image", image, "--sector", str(ss), "--model", model]
        if bus:
            args += ["--bus", bus]
        self.simpc(*args)
        self.images[n] = image

    def make(self):
        row, ss = self.row, self.ss
        mib = MIB // ss
        self.simpc("new", self.folder)
        style = layout_style(row)
        parts, chosen, used = source_parts(row, ss)
        self.source_parts, self.chosen = parts, chosen
        # The source: room for a free tail of a quarter of what it holds, and a
        # size that is not whole cylinders (a shorter disk can then have the
        # same listed size). GPT keeps 33 sectors for its backup table.
        total = used + used // 4 + (34 if style == "gpt" else 0)
        total += 777 // (ss // 512)
        container = logical_container(parts, ss, total - 1) if style == "mbr" else []
        source = os.path.join(self.work, "source.img")
        build_disk(self.work, source, ss, total, style, parts + container, 0x5EED0000 + ss)
        self.source_total = total
        self.add(0, source, ss, "Source Disk")
        destination = os.path.join(self.work, "destination.img")
        if row["mode"] == "partition":
            self.make_partition_destination(destination, style, parts[chosen])
        else:
            d = self.destination_size(total)
            with open(destination, "wb") as f:
                f.truncate(d * ss)
        self.add(1, destination, ss, "Destination Disk")
        # A USB stick with a FAT partition: no row chooses it.
        stick = os.path.join(self.work, "stick.img")
        build_disk(self.work, stick, 512, 16 * 2048, "mbr",
                   [Part(2048, 12 * 2048, 0x06, "fat16", "STICK", [("/STICK.TXT", b"not chosen\n")])], 0x51C0FFEE)
        self.add(2, stick, 512, "Stick", bus="usb")

    def destination_size(self, source_total):
        dest = self.row["dest"]
        if dest == "equal":
            return source_total
        if dest == "larger":
            return source_total + source_total // 2
        if dest == "smaller":
            return source_total * 3 // 4
        # shorter: the source's whole cylinders (of native sectors), no more:
        # the two disks' listed sizes are equal.
        whole = source_total // CYLINDER * CYLINDER
        assert 0 < whole < source_total
        return whole

    def destination_partition_size(self, size):
        dest = self.row["dest"]
        return {"equal": size, "larger": size + size // 2, "smaller": size * 3 // 4,
                "shorter": size - 8}[dest]

    def make_partition_destination(self, image, style, source):
        """The destination disk of a partition copy: a partition that is kept
        (with files), then the destination partition (NTFS, so that it has a
        drive letter), then free space it may grow into; for the logical
        layout both inside an extended partition."""
        ss, mib = self.ss, MIB // self.ss
        keep = Part(1 * mib, 32 * mib, 0x07, "ntfs", "KEEP", [("/keep.bin", pattern(150000, 8))], gpt_type="0700")
        size = self.destination_partition_size(source.size)
        target = Part(keep.start + keep.size + mib, size, 0x07, "ntfs", "TARGET", [], gpt_type="0700")
        if self.row["layout"] == "logical":
            keep.logical = target.logical = True
            keep.start += mib
            target.start = keep.start + keep.size + mib
        free = max(source.size, 64 * mib)
        total = target.start + target.size + free + 34
        parts = [keep, target]
        container = logical_container(parts, ss, total - 1) if style == "mbr" else []
        build_disk(self.work, image, ss, total, style, parts + container, 0x0DE50000 + ss)
        self.keep, self.target = keep, target

    def digest(self, n):
        h = hashlib.sha256()
        with open(self.images[n], "rb") as f:
            for block in iter(lambda: f.read(4 << 20), b""):
                h.update(block)
        return h.hexdigest()


# ---- the walk -----------------------------------------------------------------

def partition_rows(pc):
    """Rows of the wizard's lists: disk 0's row, its partitions, disk 1's row,
    its partitions (the lists show every partition; logical drives after the
    primaries)."""
    def order(parts):
        return [p for p in parts if not p.logical] + [p for p in parts if p.logical]
    source = order(pc.source_parts)
    source_row = 1 + source.index(pc.source_parts[pc.chosen])
    destination_row = None
    if pc.row["mode"] == "partition":
        dest = order([pc.keep, pc.target])
        destination_row = 1 + len(source) + 1 + dest.index(pc.target)
    return source_row, destination_row


def lettered(part):
    return part.fs in ("ntfs", "fat16", "fat32") and part.mbr_type not in (0x17, 0x27, 0x1C) and part.gpt_type != "2700"


def expect_refusal(pc):
    """The words a refused row must show, or None when the copy must complete."""
    row = pc.row
    small = row["dest"] in ("smaller", "shorter")
    if row["mode"] == "sector" and small:
        return "The destination is too small to hold the data of the source."
    if row["mode"] == "partition" and small and not lettered(pc.source_parts[pc.chosen]):
        return "The destination is too small to hold the data of the source."
    return None


def scan_steps(row):
    if row["session"] == "fresh":
        return []
    steps = ["menu 32774", "expect dialog 154", 'tick 1028 "Disk 2 "', "click 1039", "answer yes",
             "expect dialog 155"]
    if row["session"] == "cancelled":
        steps += ["click 1026", "answer yes"]
    else:
        steps += ["click 1011", "answer ok", "expect dialog 193", "click 1000"]
    return steps + ["expect dialog 102"]


def script(pc):
    row = pc.row
    refusal = expect_refusal(pc)
    source_row, destination_row = partition_rows(pc)
    s = ["expect dialog 102"] + scan_steps(row)
    start_and_summary = ["expect dialog 191", "click 1011", "answer ok", "expect dialog 138",
                         'expect text 1024 "Completed"', "key escape"]
    if row["mode"] == "oneclick":
        s += ["menu 32788"] + start_and_summary
    else:
        s += ["menu 32771", "expect dialog 130"]
        if row["mode"] == "partition":
            s += [f"tick 1027 {source_row}"]
            if lettered(pc.source_parts[pc.chosen]):
                s += ["expect checked 1008"]
            else:
                s += ["expect disabled 1008", "expect checked 1009"]
        else:
            s += ['tick 1027 "Disk 0 "']
        if row["mode"] == "sector":
            s += ["click 1009"]
        s += ["click 1007", "expect dialog 134"]
        s += [f"tick 1027 {destination_row}" if row["mode"] == "partition" else 'tick 1027 "Disk 1:"']
        if refusal:
            s += ["answer ok", "expect disabled 1007", "click 2", "expect dialog 102", "menu 32775"]
            return "\n".join(s) + "\n"
        if row["sizing"] == "manual":
            s += ["click 1033"]
            if row["mode"] == "basic":
                s += [f"select 1029 {manual_line(pc)}"]
            s += ["expect visible 1126", 'type 1017 "99999999"', "click 1126"]
        s += ["click 1007"]
        if row["mode"] == "partition":
            s += ["answer yes"]  # the destination disk holds partitions
        s += ["expect dialog 136", "click 1007"] + start_and_summary
    s += ["expect dialog 102", "menu 32775"]
    return "\n".join(s) + "\n"


def manual_line(pc):
    """The line of the partition combo (one line per planned partition, in
    disk order) of the first lettered partition that follows every partition
    the plan cannot size (those before the system, and unlettered ones)."""
    ordered = sorted(pc.source_parts, key=lambda p: p.start)
    for i, p in enumerate(ordered):
        if lettered(p):
            return i
    return 0


# ---- the judgement ------------------------------------------------------------

class Failures(Exception):
    pass


def check_clone(source_dir, work, label):
    r = subprocess.run([os.path.join(source_dir, "scripts", "check-clone")] + label, capture_output=True)
    out = r.stdout.decode(errors="replace") + r.stderr.decode(errors="replace")
    print(out)
    return r.returncode


def partition_view(work, name, image, ss, part_start, part_size, style, type_byte, type_guid):
    """A disk of its own for one partition: its bytes where they lie on
    their own disk (so that what the volume records of its place, such as
    its boot sector's hidden sectors, holds in the view too), in a table of
    the same style and type as the partition has."""
    view = os.path.join(work, name)
    offset, length = part_start * ss, part_size * ss
    with open(view, "wb") as f:
        f.truncate(offset + length + MIB)
    sh(f"dd if={image} of={view} bs=64K iflag=skip_bytes,count_bytes oflag=seek_bytes conv=notrunc,sparse "
       f"skip={offset} count={length} seek={offset} status=none")
    first = offset // 512
    if style == "gpt":
        sh(f"sgdisk -n 1:{first}:{first + length // 512 - 1} -t 1:{type_guid} {view}")
    else:
        sh(f"sfdisk -q {view}", input=f"label: dos\nstart={first}, size={length // 512}, type={type_byte:x}\n".encode())
    return view


def table_entry(image, ss, style, start):
    """(type byte, type GUID, size) of the partition of `image` that starts at
    native sector `start`."""
    if style == "gpt":
        out = sh(f"sgdisk -p {image}")
        for line in out.splitlines():
            f = line.split()
            if len(f) >= 6 and f[0].isdigit() and int(f[1]) == start:
                info = sh(f"sgdisk -i {f[0]} {image}")
                guid = [l.split(":", 1)[1].split("(")[0].strip() for l in info.splitlines()
                        if l.startswith("Partition GUID code")][0]
                return None, guid, int(f[2]) - int(f[1]) + 1
        return None, None, None
    out = sh(f"sfdisk -d {image}")
    for line in out.splitlines():
        if "start=" not in line:
            continue
        fields = dict(x.strip().split("=", 1) for x in line.split(":", 1)[1].split(",") if "=" in x)
        if int(fields["start"]) == start:
            return int(fields["type"], 16), None, int(fields["size"])
    return None, None, None


def judge_partition_copy(pc, source_dir, before):
    ss, style = pc.ss, layout_style(pc.row)
    src = pc.source_parts[pc.chosen]
    s_type, s_guid, s_size = table_entry(pc.images[0], ss, style, src.start)
    d_type, d_guid, d_size = table_entry(pc.images[1], ss, style, pc.target.start)
    if d_size is None:
        raise Failures(f"the destination has no partition at sector {pc.target.start} any more")
    view_dir = os.path.join(pc.work, "view")
    os.makedirs(view_dir)
    a = partition_view(view_dir, "source.img", pc.images[0], ss, src.start, s_size, style, s_type or 0, s_guid)
    b = partition_view(view_dir, "copy.img", pc.images[1], ss, pc.target.start, d_size, style, d_type or 0, d_guid)
    sh(f"{pc.build}/bin/simpc new {view_dir}/machine")
    sh(f"{pc.build}/bin/simpc add-disk {view_dir}/machine 0 --image {a}")
    sh(f"{pc.build}/bin/simpc add-disk {view_dir}/machine 1 --image {b}")
    problems = []
    if check_clone(source_dir, pc.work, [f"{view_dir}/machine", "0", "1"]) != 0:
        problems.append("check-clone of the two partitions does not find the copy whole")
    # The destination disk's other partition is as it was.
    with open(pc.images[1], "rb") as f:
        f.seek(pc.keep.start * ss)
        if hashlib.sha256(f.read(pc.keep.size * ss)).hexdigest() != before["keep"]:
            problems.append("the destination's other partition changed")
    if pc.row["sizing"] == "manual" and d_size <= pc.target.size:
        problems.append(f"the partition sized by hand keeps {d_size} sectors (it had {pc.target.size})")
    if problems:
        raise Failures("; ".join(problems))


def run_row(build, source_dir, case):
    rows = {case_name(r): r for r in matrix()}
    if case not in rows:
        print(f"no row named {case}")
        return 2
    row = rows[case]
    print("row: " + ", ".join(f"{n}={row[n]}" for n in NAMES))
    reason = waiting_reason(row)
    if reason and os.environ.get("DRUM_MATRIX_RUN_WAITING") != "1":
        print(f"SKIPPED: {reason}")
        return 77
    work = tempfile.mkdtemp(prefix="clone-matrix.")
    try:
        pc = Pc(work, build, row)
        pc.make()
        text = script(pc)
        print("script:\n" + text)
        script_path = os.path.join(work, "row.script")
        with open(script_path, "w") as f:
            f.write(text)
        print(sh(f"sfdisk -d {pc.images[0]}") if layout_style(row) == "mbr"
              else sh(f"sgdisk -p {pc.images[0]}"))
        before = {n: pc.digest(n) for n in pc.images}
        if row["mode"] == "partition":
            with open(pc.images[1], "rb") as f:
                f.seek(pc.keep.start * pc.ss)
                before["keep"] = hashlib.sha256(f.read(pc.keep.size * pc.ss)).hexdigest()
        log = os.path.join(work, "run.log")
        r = subprocess.run([os.path.join(build, "bin", "drummetworks"), "--machine", pc.folder, "--ui", "headless",
                            "--script", script_path, "--log", log], capture_output=True, timeout=900)
        with open(log, errors="replace") as f:
            log_text = f.read()
        said_complete = "The duplication is complete." in log_text
        refusal = expect_refusal(pc)
        problems = []
        if r.returncode != 0:
            problems.append(f"the program's run did not go as the script says (exit {r.returncode})")
        for n in (0, 2):
            if pc.digest(n) != before[n]:
                problems.append(f"disk {n}, which the row does not choose as its destination, changed")
        if refusal:
            if refusal not in log_text:
                problems.append(f"the refusal \"{refusal}\" was not shown")
            if said_complete:
                problems.append("a refused copy said it was complete")
            if pc.digest(1) != before[1]:
                problems.append("the destination of a refused copy changed")
        elif not said_complete:
            problems.append("the copy did not say it was complete")
        elif row["mode"] == "partition":
            try:
                judge_partition_copy(pc, source_dir, before)
            except Failures as e:
                problems.append(str(e))
        elif check_clone(source_dir, work, [pc.folder, "0", "1"]) != 0:
            problems.append("check-clone does not find the copy whole")
        if problems:
            print(log_text[-20000:])
            print(r.stderr.decode(errors="replace"))
            for p in problems:
                print("FAIL: " + p)
            return 1
        print(f"{case}: " + (f"refused with \"{refusal}\", nothing written" if refusal else "complete and whole"))
        return 0
    finally:
        if os.environ.get("DRUM_MATRIX_KEEP") == "1":
            print(f"kept: {work}")
        else:
            shutil.rmtree(work, ignore_errors=True)


def main():
    if len(sys.argv) >= 2 and sys.argv[1] == "rows":
        for row in matrix():
            print(f"{case_name(row):45} " + " ".join(f"{n}={row[n]}" for n in NAMES) +
                  (f"  [{waiting_reason(row)}]" if waiting_reason(row) else ""))
        return 0
    if len(sys.argv) >= 2 and sys.argv[1] == "names":
        print(";".join(case_name(r) for r in matrix()))
        return 0
    if len(sys.argv) >= 2 and sys.argv[1] == "pairs":
        rows = matrix()
        needed = set()
        for row in all_rows():
            needed |= pairs_of(row)
        held = set()
        for row in rows:
            held |= pairs_of(row)
        missing = needed - held
        every = set()
        for (i, (a, av)), (j, (b, bv)) in itertools.combinations(enumerate(FACTORS), 2):
            every |= {((a, x), (b, y)) for x in av for y in bv}
        print(f"{len(rows)} rows hold {len(held & needed)} of the {len(needed)} possible pairs")
        for pair in sorted(every - needed):
            print(f"impossible, left out: {pair[0][0]}={pair[0][1]} with {pair[1][0]}={pair[1][1]}")
        for m in sorted(missing):
            print(f"MISSING: {m}")
        return 1 if missing else 0
    if len(sys.argv) == 5 and sys.argv[1] == "run":
        return run_row(sys.argv[2], sys.argv[3], sys.argv[4])
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main())
