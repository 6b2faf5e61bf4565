"""The disk half of the generator of legal inputs: disks as users really have
them, drawn from a seed, made by Debian tools only, and the program run over
them (the whole-disk clone, the wipe and scan target lists, the partition
manager's list) with the results judged by tools that did not write them.

A case is drawn from its seed alone (random.Random(seed)), so a seed names
the same disk and the same runs on every machine. Dimensions drawn:

  table      mbr, gpt, hybrid (a GPT with a hybrid MBR made by sgdisk -h)
  sector     512, 4096 (native sector size of the source disk)
  size       small (a few hundred MiB), far (3 or 4 TiB, sparse, a partition
             starting past 2 TiB: past sector 2^32 in 512-byte units)
  count      partitions: 1 to 5 (6 to 9 from WIDE_FROM on)
  order      disk (entries in disk order), shuffled (GPT entry numbers, MBR
             slots and the logical drives' chain out of disk order)
  gaps       none, some (free space of 1 to 16 MiB between partitions)
  holes      GPT: none, some (used entries spread over the whole array,
             entry 128 among them)
  ebr        MBR logical drives: plain (drive, link), swapped (link, drive),
             late (the drive in slot 2 or 3), linkonly (an EBR that holds
             only a link in the middle of the chain); the EBRs of a non-plain
             chain are rewritten with printf and dd, never by our writers
  fs         per partition: ntfs, fat16, fat32, none (bytes of no file
             system), hidden (0x17, 0x1C, 0x27 on MBR, a recovery partition
             on GPT)
  dest       equal, larger (half as large again), far (3 or 4 TiB)
  dsector    the destination's native sector size: 512, 4096
  mode       basic (whole disk, by files), sector (whole disk, sector by
             sector: drawn only where the destination is no smaller)
  sizing     the basic copy's partition sizes: auto (automatic), same (same
             size: each partition keeps its size and place)

Seeds from WIDE_FROM (6000) on also draw 6 to 9 partitions and the sizing;
the seeds below keep the cases they were committed for (count 1 to 5,
automatic sizing).

Every case runs the wipe target list, the scan target list and the partition
manager's list and expects one row per disk and one per partition that the
independent readers (sfdisk -d, sgdisk -p) show (the scan and the partition
manager: one per partition the platform gave a letter, as `simpc show`
lists them); then
the whole-disk clone, which must say "The duplication is complete." and be
whole by scripts/check-clone, sfdisk -V or sgdisk -v and fsck.fat -n /
ntfsfix -n (check-clone runs them), with every disk it does not write
byte-identical; or, where the clone refuses, it must say that the destination
is unchanged and leave it byte for byte as it was.

Then the edits, each on a fresh sparse copy of the disk as disk 1 of a PC
whose disk 0 holds the running Windows (C:): the wipe of one partition
(zero write; exactly one partition zero afterwards, every other byte as it
was), and the partition manager's delete of one lettered partition, its
quick format as NTFS or FAT, and a new partition in the free space at the
disk's end (the table whole by sfdisk -V or sgdisk -v, the partitions not
edited byte for byte as they were, a new volume whole by ntfsfix -n or
fsck.fat -n and named by blkid). An edit may be refused with a message, the
disk then unchanged: the manager changes MBR disks only.
"""

import contextlib
import hashlib
import os
import random
import re
import shutil
import subprocess
import tempfile

KIND = "disks"

MIB = 1 << 20
GIB = 1 << 30
TIB = 1 << 40

DIMENSIONS = [
    ("table", ["mbr", "gpt", "hybrid"]),
    ("sector", ["512", "4096"]),
    ("size", ["small", "far"]),
    ("count", ["1", "2", "3", "4", "5", "6-9"]),
    ("order", ["disk", "shuffled"]),
    ("gaps", ["none", "some"]),
    ("holes", ["none", "some", "-"]),
    ("ebr", ["plain", "swapped", "late", "linkonly", "-"]),
    ("fs", ["ntfs", "fat16", "fat32", "none", "hidden"]),
    ("dest", ["equal", "larger", "far"]),
    ("dsector", ["512", "4096"]),
    ("mode", ["basic", "sector"]),
    ("sizing", ["auto", "same", "-"]),
]
WIDE_FROM = 6000

# Seeds that found a fault, each kept for good with what it found; the
# brief set runs them all, and a few more that widen the dimensions covered.
FAULT_SEEDS = {
    43: "a chain that lists the drive at 143360 before the one at 45056, in an extended partition that is the "
        "MBR's only entry: refused with \"Partition Error\", then \"not usable\" though nothing was written",
    97: "an MBR of 3 partitions that fill the disk, copied onto 3 TiB (converted to GPT): the last one starts past "
        "sector 2^32 and \"The partition could not be formatted.\" after the table was rewritten",
    38: "a GPT whose one partition is entry 128: missing from the wipe list",
    69: "an EBR with its drive in the second slot: the drive missing from every list; once listed, the plan gave "
        "the free surplus to that logical drive without its extended partition: \"Partition Error\"",
    86: "a chain with a link-only EBR after the second drive, the first EBR's link before its drive: the drives "
        "missing from every list",
    1020: "FAT32 partitions of 64 MiB copied onto a disk of 4096-byte sectors, half as large again as the "
          "source: refused before anything was written, as it must be (FAT32 needs 257 MiB there), but with "
          "\"The destination is too small to hold the data of the source.\"",
    30: "the partition manager's format of a partition of a GPT disk (hybrid MBR) formatted it, then said "
        "\"The new partition table could not be written. The disk keeps its old table.\" (a GPT type names no "
        "file system: there was nothing to write)",
    4003: "a far MBR disk whose one partition holds no file system (no letter): its wipe row could not be ticked; "
          "with a lettered partition after an unlettered one, each row below it wiped the next partition",
    2011: "a GPT whose first used entry (39, at 17 MiB) is not the first partition (128, at 1 MiB): the plan "
          "packed from 17 MiB, cut the other partition off at the disk's end, and the run said it was complete",
    6000: "a far MBR disk (4096-byte sectors, logical drives at 2.5 TiB) copied at the same size: the room "
          "before the first partition, 2.5 TiB of it, was copied as the loader's (over 15 minutes, more than "
          "100 GB read)",
    6006: "logical drives only, copied at the same size onto 4 TiB: the destination's free space went to the "
          "first lettered drive and moved the unlettered ones behind it out of their extended partition: "
          "\"Partition Error\"",
    7021: "a GPT of 512-byte sectors whose partitions fill it, copied onto a disk of 4096-byte sectors of the same "
          "length, listed in whole cylinders of 63 MiB: planned for the listed size, the last partition found no "
          "room and was left out (8 became 7), the run \"complete\"",
    7034: "a GPT disk of 4096-byte sectors whose partitions run past its listed size (whole cylinders of 63 MiB), "
          "copied onto a disk half as large again: scaled from the listed size the partitions grew past the "
          "destination's end and the last two were left out, the run \"complete\"",
    8129: "a GPT of 512-byte sectors copied at the same size onto a disk of 4096-byte sectors of the same length: "
          "listed in larger cylinders it looked smaller, and the tick was refused with \"The destination is too "
          "small to hold the data of the source.\"",
    8137: "a far MBR disk of 4096-byte sectors, logical drives linked out of disk order, copied at the same size: "
          "the drives without a letter were left packed, outside their extended partition: \"Partition Error\" "
          "before anything was written",
    8032: "an MBR whose logical drives are linked out of disk order, their records behind the drives, copied at "
          "the same size onto a disk 3-4 TiB large: \"Partition Error\" before anything was written",
    10020: "an MBR whose extended partition starts at 13 MiB, its first logical drive at 19 MiB, copied at the "
           "same size: the judge compared the room before the first drive over the extended partition's first "
           "record, whose link the copy rightly gives another place (a fault of check-clone, not of the copy)",
}
# Seeds that, with the ones above, cover every value of every dimension.
EXTRA_SEEDS = [4, 6018]


def brief_seeds():
    return sorted(FAULT_SEEDS) + [s for s in EXTRA_SEEDS if s not in FAULT_SEEDS]


# ---- drawing ------------------------------------------------------------------

class Part:
    """One partition, positions in native sectors of its disk."""

    def __init__(self, fs, size):
        self.fs, self.size = fs, size
        self.start = 0
        self.logical = False
        self.entry = 0        # GPT entry number (1-based), MBR slot + 1 for a primary
        self.mbr_type = 0
        self.gpt_type = "0700"
        self.label = "DATA"
        self.files = []

    def describe(self):
        where = "logical" if self.logical else f"entry {self.entry}"
        return f"{self.fs} at {self.start} ({self.size} sectors, {where}, type " + \
            (f"0x{self.mbr_type:02x}" if self.mbr_type else self.gpt_type) + ")"


class Case:
    def __init__(self, seed):
        self.seed = seed
        self.dims = {}
        self.parts = []          # in disk order
        self.chain = []          # MBR logical drives in chain order
        self.ebr_styles = []     # per chain position
        self.link_only_at = -1   # chain position after which a link-only EBR stands
        self.total = 0           # native sectors of the source disk
        self.dest_total = 0
        self.container = None    # (start, size) of the extended partition

    def describe(self):
        return ", ".join(f"{k}={v}" for k, v in self.dims.items())


def pattern(size, seed):
    """`size` bytes drawn from `seed`: the top byte of each 32-bit draw (as
    getrandbits(8) byte by byte gives them), drawn at once."""
    if size <= 0:
        return b""
    return random.Random(seed).getrandbits(32 * size).to_bytes(4 * size, "little")[3::4]


def fs_size(fs, ss, rng):
    """Native sectors of a partition that holds `fs`: FAT32 needs its 65,525
    clusters of one sector."""
    mib = MIB // ss
    if fs == "fat32":
        return (rng.choice([48, 64]) if ss == 512 else 260) * mib
    if fs == "fat16":
        return rng.choice([24, 40]) * mib
    return rng.choice([16, 24, 40]) * mib


def draw(seed):
    rng = random.Random(seed)
    c = Case(seed)
    table = rng.choice(["mbr", "mbr", "gpt", "gpt", "hybrid"])
    ss = rng.choice([512, 512, 4096])
    far = rng.random() < 0.25
    # A 512-byte MBR cannot reach past 2 TiB: a far MBR disk has 4096-byte sectors.
    if far and table == "mbr":
        ss = 4096
    count = rng.randint(1, 5)
    # Seeds from WIDE_FROM on draw more: up to 9 partitions, and the clone's
    # sizing "same size" beside "automatic" (a second generator, so the
    # seeds below keep the cases they found faults in).
    wide = random.Random(seed * 104729 + 3) if seed >= WIDE_FROM else None
    if wide and wide.random() < 0.35:
        count = wide.randint(6, 9)
    order = rng.choice(["disk", "shuffled"]) if count > 1 else "disk"
    gaps = rng.choice(["none", "some"])
    holes = rng.choice(["none", "some"]) if table != "mbr" else "-"
    fss = [rng.choice(["ntfs", "fat16", "fat32", "none", "hidden"]) for _ in range(count)]
    mib = MIB // ss

    parts = []
    for i, fs in enumerate(fss):
        p = Part(fs, 0)
        p.real = fs
        if fs == "ntfs":
            p.mbr_type, p.gpt_type = 0x07, "0700"
        elif fs == "fat16":
            p.mbr_type, p.gpt_type = 0x06, "0700"
        elif fs == "fat32":
            p.mbr_type, p.gpt_type = 0x0C, "0700"
        elif fs == "none":
            p.mbr_type, p.gpt_type = 0xDA, "8300"
        else:
            p.mbr_type = rng.choice([0x17, 0x1C, 0x27])
            p.gpt_type = "2700"
            p.real = "fat32" if (table == "mbr" and p.mbr_type == 0x1C) else "ntfs"
        p.size = fs_size(p.real if p.real != "none" else "ntfs", ss, rng)
        p.label = f"P{i + 1}{fs[:3].upper()}"
        if p.real == "ntfs":
            p.files = [("/report.bin", pattern(20000 + 1000 * i, seed * 31 + i))]
        elif p.real in ("fat16", "fat32"):
            p.files = [("/REPORT.BIN", pattern(20000 + 1000 * i, seed * 31 + i)),
                       ("/DOCS/NOTES.TXT", f"seed {seed}, partition {i + 1}\n".encode())]
        parts.append(p)

    # MBR: at most three primaries besides the extended partition; the rest
    # are logical drives.
    logical_count = 0
    if table == "mbr":
        logical_count = rng.randint(0, count) if count < 4 else rng.randint(count - 3, count)
    ebr = "-"
    if logical_count:
        ebr = rng.choice(["plain", "swapped", "late", "linkonly"])
        if ebr == "linkonly" and logical_count < 2:
            ebr = "swapped"
    primaries = parts[:count - logical_count]
    logicals = parts[count - logical_count:]

    def gap():
        return rng.randint(1, 16) * mib if gaps == "some" else 0

    # Places in disk order: the primaries, then the extended partition. A
    # far disk puts its last top-level item (a partition or the extended
    # partition) at 2.5 TiB.
    far_at = (5 * TIB // 2) // ss
    at = 1 * mib
    for i, p in enumerate(primaries):
        at += gap()
        if far and not logicals and i == len(primaries) - 1:
            at = far_at
        p.start = at
        at += p.size
    if logicals:
        at += gap()
        if far:
            at = far_at
        ext_start = at
        at += 1 * mib  # the first EBR's track
        for i, p in enumerate(logicals):
            if i:
                at += 1 * mib  # the next EBR's room
            if gaps == "some" or ebr == "linkonly":
                at += rng.randint(1, 8) * mib
            p.logical = True
            p.start = at
            at += p.size
        at += 1 * mib
        c.container = (ext_start, at - ext_start)
    if far:
        c.total = rng.choice([3, 4]) * TIB // ss
    else:
        # Free space at the end with the gaps; without them the partitions
        # fill the disk, and a scaled copy moves its last ones far.
        c.total = at + (at // 4 + 64 * mib if gaps == "some" else 1 * mib)
        # Disks of a few cylinders at least, as every real one is.
        c.total = max(c.total, 128 * mib)
    if table != "mbr":
        c.total += 64  # room for the backup table

    # Entry numbers, slots and chain order.
    if table != "mbr":
        if holes == "some":
            numbers = sorted(rng.sample(range(2, 128), count - 1) + [128])
        else:
            numbers = list(range(1, count + 1))
        if order == "shuffled":
            rng.shuffle(numbers)
        for p, num in zip(parts, numbers):
            p.entry = num
    else:
        slots = list(range(1, len(primaries) + 1))
        if order == "shuffled":
            rng.shuffle(slots)
        for p, num in zip(primaries, slots):
            p.entry = num
        c.chain = list(logicals)
        if order == "shuffled" and len(c.chain) > 1:
            while [p.start for p in c.chain] == sorted(p.start for p in c.chain):
                rng.shuffle(c.chain)
        if ebr == "plain":
            c.ebr_styles = ["plain"] * len(c.chain)
        elif ebr in ("swapped", "late"):
            c.ebr_styles = [rng.choice(["plain", ebr]) for _ in c.chain]
            c.ebr_styles[rng.randrange(len(c.chain))] = ebr
        elif ebr == "linkonly":
            c.ebr_styles = [rng.choice(["plain", "swapped"]) for _ in c.chain]
            c.link_only_at = rng.randrange(len(c.chain) - 1)

    dest = rng.choice(["equal", "larger", "far"]) if not far else rng.choice(["equal", "far"])
    dsector = rng.choice([512, 512, 4096]) if ss == 512 else rng.choice([512, 4096])
    mode = rng.choice(["basic", "sector"])
    if mode == "sector" and (dsector != ss or dest == "far" or far):
        mode = "basic"  # a sector copy needs the same sectors; TiB disks are for the basic copy
    if dest == "equal":
        c.dest_total = c.total * ss // dsector
    elif dest == "larger":
        c.dest_total = (c.total + c.total // 2) * ss // dsector
    else:
        c.dest_total = max(c.total * ss, rng.choice([3, 4]) * TIB) // dsector
    c.parts = sorted(parts, key=lambda p: p.start)
    c.ss, c.table, c.far, c.dest_ss, c.mode = ss, table, far, dsector, mode
    sizing = wide.choice(["auto", "same"]) if wide and mode == "basic" else ("auto" if mode == "basic" else "-")
    c.sizing = sizing
    c.dims = {"table": table, "sector": str(ss), "size": "far" if far else "small",
              "count": str(count) if count <= 5 else "6-9",
              "order": order, "gaps": gaps, "holes": holes, "ebr": ebr,
              "fs": ",".join(fss), "dest": dest, "dsector": str(dsector), "mode": mode, "sizing": sizing}
    return c


# ---- making the disks (Debian tools only) ---------------------------------------

class ToolFailed(Exception):
    pass


def sh(command, input=None, env=None):
    r = subprocess.run(command, shell=True, capture_output=True, input=input, env=env)
    if r.returncode != 0:
        raise ToolFailed(f"{command}\n{r.stdout.decode(errors='replace')}{r.stderr.decode(errors='replace')}")
    return r.stdout.decode(errors="replace")


class Device:
    """The image itself (512-byte sectors), or a loop device over it with
    4096-byte logical sectors, through which sfdisk and sgdisk write native
    sector numbers; detached again whatever happens."""

    def __init__(self, image, ss):
        self.image, self.ss, self.loop = image, ss, None

    def __enter__(self):
        if self.ss == 512:
            return self.image
        self.loop = sh(f"losetup -b {self.ss} -f --show '{self.image}'").strip()
        return self.loop

    def __exit__(self, *exc):
        if self.loop:
            subprocess.run(f"losetup -d {self.loop}", shell=True, capture_output=True)


def can_make(case):
    """4096-byte sectors need loop devices (root)."""
    return (case.ss == 512 and case.dest_ss == 512) or os.geteuid() == 0


def write_table(case, image):
    ss = case.ss
    with Device(image, ss) as dev:
        if case.table != "mbr":
            args = ["sgdisk -o"]
            for p in case.parts:
                args.append(f"-n {p.entry}:{p.start}:{p.start + p.size - 1} -t {p.entry}:{p.gpt_type} "
                            f"-c {p.entry}:{p.label}")
            if case.table == "hybrid":
                chosen = sorted(p.entry for p in case.parts)[:3]
                args.append("-h " + ":".join(str(n) for n in chosen))
            sh(" ".join(args) + f" '{dev}'")
            return
        lines = ["label: dos", f"label-id: 0x{0x5EED0000 + case.seed % 0xFFFF:08x}", "unit: sectors", ""]
        # sfdisk takes a partition's number from its name: a loop device's
        # partitions are named with a "p" before the number.
        part = dev + "p" if dev.startswith("/dev/") else dev
        used = set()
        for p in case.parts:
            if not p.logical:
                lines.append(f"{part}{p.entry} : start={p.start}, size={p.size}, type={p.mbr_type:x}")
                used.add(p.entry)
        if case.container:
            slot = min(set(range(1, 5)) - used)
            start, size = case.container
            lines.append(f"{part}{slot} : start={start}, size={size}, type=5")
            for n, p in enumerate(case.chain, 5):
                lines.append(f"{part}{n} : start={p.start}, size={p.size}, type={p.mbr_type:x}")
        sh(f"sfdisk -q --no-reread --no-tell-kernel '{dev}'", input=("\n".join(lines) + "\n").encode())


def read_sector(image, ss, sector):
    with open(image, "rb") as f:
        f.seek(sector * ss)
        return f.read(ss)


def slot_bytes(type_byte, first, count):
    return bytes([0, 0xFE, 0xFF, 0xFF, type_byte, 0xFE, 0xFF, 0xFF]) + first.to_bytes(4, "little") + \
        count.to_bytes(4, "little")


def dd_write(image, offset, data):
    """Writes `data` at byte `offset` of the image with printf and dd."""
    escaped = "".join(f"\\{b:03o}" for b in data)  # octal: the shell's printf knows no \\x
    sh(f"printf '{escaped}' | dd of='{image}' bs=1 seek={offset} conv=notrunc status=none")


def rewrite_ebrs(case, image):
    """The chain sfdisk wrote, rewritten to the drawn slot orders: the EBRs'
    tables are replaced with printf and dd."""
    if not case.chain or not case.ebr_styles:
        return
    ss = case.ss
    ext = case.container[0]
    # Walk the chain as sfdisk wrote it: the drive in slot 0, the link in slot 1.
    ebrs, at = [], ext
    for _ in case.chain:
        sector = read_sector(image, ss, at)
        drive = sector[446:462]
        link = sector[462:478]
        ebrs.append((at, drive, link))
        nxt = int.from_bytes(link[8:12], "little")
        if link[4] == 0:
            break
        at = ext + nxt
    if len(ebrs) != len(case.chain):
        raise ToolFailed(f"sfdisk wrote {len(ebrs)} EBRs for {len(case.chain)} logical drives")
    taken = {e[0] for e in ebrs}
    if case.link_only_at >= 0:
        # A link-only EBR between chain positions k and k + 1, in the free
        # room just before drive k + 1.
        k = case.link_only_at
        target = case.chain[k + 1]
        spot = target.start - 1
        while spot in taken:
            spot -= 1
        if any(p.start <= spot < p.start + p.size for p in case.parts):
            raise ToolFailed("no room for a link-only EBR")
        old_link = ebrs[k][2]
        next_ebr = ext + int.from_bytes(old_link[8:12], "little")
        end = target.start + target.size
        lone = slot_bytes(0x05, next_ebr - ext, end - next_ebr)
        # The lone EBR: its link in slot 0 or 1 (drawn from the seed), the rest empty.
        slots = [bytes(16)] * 4
        slots[case.seed % 2] = lone
        dd_write(image, spot * ss + 446, b"".join(slots) + b"\x55\xaa")
        at, drive, _ = ebrs[k]
        ebrs[k] = (at, drive, slot_bytes(0x05, spot - ext, end - spot))
    for (at, drive, link), style in zip(ebrs, case.ebr_styles):
        has_link = link[4] != 0
        slots = [bytes(16)] * 4
        if style == "plain":
            slots[0], slots[1] = drive, link
        elif style == "swapped":
            slots[0], slots[1] = (link, drive) if has_link else (bytes(16), drive)
        else:  # late: the drive in slot 2 or 3, the link before it
            slots[2 + case.seed % 2] = drive
            slots[0] = link
        dd_write(image, at * ss + 446, b"".join(slots))


def make_volume(case, image, part, work):
    """The partition's file system, made by mkntfs or mkfs.fat in a scratch
    file with its files (ntfscp, mtools), or bytes of no file system."""
    ss = case.ss
    scratch = os.path.join(work, "scratch.fs")
    with open(scratch, "wb") as f:
        f.truncate(part.size * ss)
    env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
    # The boot sector's 32-bit hidden-sector field holds the start as far as
    # it can (the tools refuse a larger value).
    hidden = min(part.start, 0xFFFFFFFF)
    if part.real == "ntfs":
        sh(f"mkntfs -F -Q -q -s {ss} -p {hidden} -H 255 -S 63 -L {part.label} '{scratch}'")
        for path, data in part.files:
            local = os.path.join(work, "file")
            with open(local, "wb") as f:
                f.write(data)
            sh(f"ntfscp -f '{scratch}' '{local}' '{path}'")
    elif part.real in ("fat16", "fat32"):
        bits = "32" if part.real == "fat32" else "16"
        cluster = " -s 1" if ss == 4096 or bits == "32" else ""
        sh(f"mkfs.fat -F {bits} -S {ss}{cluster} -h {hidden} -n {part.label} '{scratch}'")
        for path, data in part.files:
            local = os.path.join(work, "file")
            with open(local, "wb") as f:
                f.write(data)
            folders = path.strip("/").split("/")[:-1]
            for i in range(len(folders)):
                subprocess.run(f"mmd -i '{scratch}' '::/{'/'.join(folders[:i + 1])}'", shell=True,
                               capture_output=True, env=env)
            sh(f"mcopy -o -i '{scratch}' '{local}' '::{path}'", env=env)
    else:
        with open(scratch, "r+b") as f:
            f.write(pattern(64 * 1024, part.start & 0xFFFF))
            f.seek(part.size * ss - 4096)
            f.write(pattern(4096, 7))
    sh(f"dd if='{scratch}' of='{image}' bs=64K conv=notrunc,sparse oflag=seek_bytes seek={part.start * ss} "
       f"status=none")
    os.unlink(scratch)


def table_listing(image, ss, table):
    """(start, size) of every partition as sfdisk -d (MBR, containers left
    out) or sgdisk -p reads the image, in native sectors."""
    out = set()
    with Device(image, ss) as dev:
        if table == "mbr":
            for line in sh(f"sfdisk -d '{dev}'").splitlines():
                m = re.search(r"start=\s*(\d+), size=\s*(\d+), type=(\w+)", line)
                if m and m.group(3) not in ("5", "f", "85"):
                    out.add((int(m.group(1)), int(m.group(2))))
        else:
            for line in sh(f"sgdisk -p '{dev}'").splitlines():
                f = line.split()
                if len(f) >= 3 and f[0].isdigit() and f[1].isdigit():
                    out.add((int(f[1]), int(f[2]) - int(f[1]) + 1))
    return out


def validate_source(case, image):
    """The source must be legal by the independent checkers and hold what
    the case describes."""
    want = {(p.start, p.size) for p in case.parts}
    got = table_listing(image, case.ss, case.table)
    if got != want:
        raise ToolFailed(f"the independent reader lists {sorted(got)}, the case {sorted(want)}")
    with Device(image, case.ss) as dev:
        if case.table == "mbr":
            out = subprocess.run(f"sfdisk -V '{dev}'", shell=True, capture_output=True)
            text = out.stdout.decode(errors="replace") + out.stderr.decode(errors="replace")
            if out.returncode != 0:
                raise ToolFailed("sfdisk -V finds the generated source faulty:\n" + text)
        else:
            text = sh(f"sgdisk -v '{dev}'")
            if "No problems found" not in text:
                raise ToolFailed("sgdisk -v finds the generated source faulty:\n" + text)


def build_source(case, work):
    image = os.path.join(work, "source.img")
    with open(image, "wb") as f:
        f.truncate(case.total * case.ss)
    write_table(case, image)
    rewrite_ebrs(case, image)
    for p in case.parts:
        make_volume(case, image, p, work)
    validate_source(case, image)
    return image


# ---- running the program ---------------------------------------------------------

def simpc(build, *args):
    return sh(" ".join([os.path.join(build, "bin", "simpc")] + [f"'{a}'" for a in args]))


def sparse_digest(image):
    """A digest of a (sparse, possibly TiB) image from its data ranges only:
    the offsets and bytes of every data run."""
    h = hashlib.sha256()
    size = os.path.getsize(image)
    with open(image, "rb") as f:
        fd = f.fileno()
        pos = 0
        while pos < size:
            try:
                data = os.lseek(fd, pos, os.SEEK_DATA)
            except OSError:
                break
            hole = os.lseek(fd, data, os.SEEK_HOLE)
            f.seek(data)
            left = hole - data
            h.update(data.to_bytes(8, "little"))
            while left:
                block = f.read(min(left, 16 << 20))
                # Zero blocks inside a data run count as holes do.
                if block.strip(b"\0"):
                    h.update(block)
                left -= len(block)
            pos = hole
    h.update(size.to_bytes(8, "little"))
    return h.hexdigest()


def lettered_partitions(build, folder):
    """The partitions the platform gave a drive letter, on every disk, as
    `simpc show` lists them (the mount manager reads the tables with its own
    codec)."""
    count = 0
    section = None
    for line in simpc(build, "show", folder).splitlines():
        if line and not line.startswith(" "):
            section = line.strip()
            continue
        f = line.split()
        if section == "Partitions" and f and f[0].isdigit() and any(re.fullmatch(r"[A-Z]:", x) for x in f):
            count += 1
    return count


def build_system_disk(work):
    """The PC's own system disk (disk 2): one NTFS partition, which the
    platform letters C: when no partition of the source takes it first; the
    program runs from C:."""
    image = os.path.join(work, "system.img")
    with open(image, "wb") as f:
        f.truncate(48 * MIB)
    sh(f"sfdisk -q --no-reread --no-tell-kernel '{image}'",
       input=b"label: dos\nlabel-id: 0x5157e400\nstart=2048, size=81920, type=7\n")
    scratch = os.path.join(work, "system.fs")
    with open(scratch, "wb") as f:
        f.truncate(81920 * 512)
    sh(f"mkntfs -F -Q -q -s 512 -p 2048 -H 255 -S 63 -L SYSTEM '{scratch}'")
    sh(f"dd if='{scratch}' of='{image}' bs=64K conv=notrunc,sparse oflag=seek_bytes seek={2048 * 512} status=none")
    os.unlink(scratch)
    return image


def lists_script(rows, lettered_rows):
    """The wipe target list (every partition: `rows`), the scan target list
    and the partition manager's list (lettered partitions: `lettered_rows`)."""
    return "\n".join([
        "expect dialog 102",
        "menu 32772", "expect dialog 149", f"expect rows 1027 {rows}", "click 2",
        "expect dialog 102",
        "menu 32774", "expect dialog 154", f"expect rows 1028 {lettered_rows}", "click 2",
        "expect dialog 102",
        "menu 32776", "expect dialog 233", f"expect rows 1027 {lettered_rows}", "click 2",
        "expect dialog 102", "menu 32775", ""])


def clone_script(mode, sizing="auto"):
    s = ["expect dialog 102", "menu 32771", "expect dialog 130", 'tick 1027 "Disk 0 "']
    if mode == "sector":
        s.append("click 1009")
    s += ["click 1007", "expect dialog 134", 'tick 1027 "Disk 1:"']
    if sizing == "same":
        s.append("click 1032")  # same size: every partition keeps its size and place
    s += ["click 1007", "expect dialog 136",
          "click 1007", "expect dialog 191", "click 1011", "answer ok", "expect dialog 138", "key escape",
          "expect dialog 102", "menu 32775", ""]
    return "\n".join(s)


def drummetworks(build, folder, script_text, work, name):
    path = os.path.join(work, name + ".script")
    with open(path, "w") as f:
        f.write(script_text)
    log = os.path.join(work, name + ".log")
    r = subprocess.run([os.path.join(build, "bin", "drummetworks"), "--machine", folder, "--ui", "headless",
                        "--script", path, "--log", log], capture_output=True, timeout=1500)
    text = ""
    if os.path.exists(log):
        with open(log, errors="replace") as f:
            text = f.read()
    return r.returncode, text, r.stderr.decode(errors="replace")


def run_case(build, source_dir, seed, work, out=print):
    """Makes the case of `seed` in `work`, runs the program over it and
    returns the findings (empty: the program did what it must)."""
    case = draw(seed)
    out(f"seed {seed}: {case.describe()}")
    for p in case.parts:
        out("  " + p.describe())
    if case.chain:
        out("  chain order: " + ", ".join(str(p.start) for p in case.chain) + "; EBR slots: " +
            ", ".join(case.ebr_styles) + (f"; link-only EBR after drive {case.link_only_at + 1}"
                                          if case.link_only_at >= 0 else ""))
    if not can_make(case):
        out("  not run: 4096-byte sectors need loop devices (root)")
        return None
    source = build_source(case, work)
    destination = os.path.join(work, "destination.img")
    with open(destination, "wb") as f:
        f.truncate(case.dest_total * case.dest_ss)
    folder = os.path.join(work, "pc")
    simpc(build, "new", folder)
    simpc(build, "add-disk", folder, "0", "--image", source, "--sector", str(case.ss), "--model", "Source Disk")
    simpc(build, "add-disk", folder, "1", "--image", destination, "--sector", str(case.dest_ss), "--model",
          "Destination Disk")
    system = build_system_disk(work)
    simpc(build, "add-disk", folder, "2", "--image", system, "--model", "System Disk")
    findings = []

    # The lists: every partition the independent reader shows has its row
    # (the system disk's one partition besides), and every lettered one in
    # the lists of lettered partitions.
    listing = table_listing(source, case.ss, case.table)
    partitions = len(listing)
    lettered = lettered_partitions(build, folder)
    before = sparse_digest(source)
    system_before = sparse_digest(system)
    rc, log, err = drummetworks(build, folder, lists_script(3 + partitions + 1, 3 + lettered), work, "lists")
    if rc != 0:
        findings.append(f"lists: the wipe, scan or partition manager list does not show the {partitions} "
                        f"partitions of disk 0 ({lettered} lettered partitions on all disks) (exit {rc}):\n" +
                        "\n".join(log.splitlines()[-12:]) + err[-2000:])
    if sparse_digest(source) != before:
        findings.append("lists: looking at the lists changed disk 0")

    # The clone.
    dest_before = sparse_digest(destination)
    rc, log, err = drummetworks(build, folder, clone_script(case.mode, case.sizing), work, "clone")
    complete = "The duplication is complete." in log
    if sparse_digest(source) != before:
        findings.append("clone: the source disk changed")
    if sparse_digest(system) != system_before:
        findings.append("clone: the system disk, which nothing chose, changed")
    # A FAT32 volume needs 65,525 clusters: one below 257 MiB cannot be
    # made with 4096-byte sectors (mkfs.fat -S 4096 makes one with fewer,
    # which every reader then takes for FAT16). A copy of such a partition
    # onto such a disk may be refused before anything is written, with that
    # reason: the destination itself is large enough.
    small_fat32 = case.dest_ss == 4096 and any(p.real == "fat32" and p.size * case.ss < 257 * MIB
                                                for p in case.parts)
    fat32_reason = re.search(r"A FAT32 partition of \d+ MB cannot be made on the destination disk: with its "
                             r"4096-byte sectors, FAT32 needs at least 257 MB", log)
    if (rc != 0 or not complete) and small_fat32 and fat32_reason and sparse_digest(destination) == dest_before:
        out("  refused, as it may be: a FAT32 partition below 257 MiB onto 4096-byte sectors; "
            "the destination is unchanged")
    elif rc != 0 or not complete:
        unchanged = sparse_digest(destination) == dest_before
        said = [l for l in log.splitlines() if "unchanged" in l or "not usable" in l or "Error" in l or
                "could not" in l or "cannot" in l]
        findings.append(f"clone ({case.mode}): did not complete (exit {rc}); the destination is " +
                        ("unchanged" if unchanged else "CHANGED") + "; the program said:\n    " +
                        "\n    ".join(said[-8:] or log.splitlines()[-8:]) + ("\n" + err[-1500:] if err else ""))
        if unchanged and said and not any("unchanged" in l for l in said):
            findings.append("clone: a refusal before the first write does not say the destination is unchanged")
    else:
        dest_table = "mbr" if "label: dos" in dump_table(destination, case.dest_ss) else "gpt"
        source_style = "mbr" if case.table == "mbr" else "gpt"
        if dest_table == source_style:
            r = subprocess.run([os.path.join(source_dir, "scripts", "check-clone"), folder, "0", "1"],
                               capture_output=True)
            text = r.stdout.decode(errors="replace") + r.stderr.decode(errors="replace")
            # check-clone pairs partitions in table order (the plan may put
            # them in another), reads an EBR's drive from its first slot only,
            # and checks a copy by the source's file system (a FAT volume
            # grown past 32 GiB is copied onto NTFS). Such a copy is judged
            # by judge_files alone.
            # A far source's partitions grow with the copy as a far
            # destination's do.
            refit = any(p.real in ("fat16", "fat32") for p in case.parts) and \
                (case.dims["dest"] == "far" or case.far)
            # What check-clone reports that the program does by design: a
            # FAT volume's boot code moves onto its copy only between volumes
            # of one sector size, and the boot sector's 32-bit hidden-sector
            # field of a volume past sector 2^32 holds its largest value.
            fails = [l for l in text.splitlines() if "FAIL" in l]
            by_design = [l for l in fails if (case.ss != case.dest_ss and re.search(r"FAT(32)? volume boot code is different", l)) or
                         re.search(r"hidden sectors field is 4294967295, its partition starts at sector "
                                   r"(\d{10,})", l) and int(re.search(r"starts at sector (\d+)", l).group(1)) >> 32]
            if r.returncode not in (0, 3) and (case.dims["order"] == "shuffled" or refit or
                                                case.dims["ebr"] not in ("plain", "-")):
                out("  check-clone cannot pair or judge this copy; its complaints:\n    " + "\n    ".join(fails))
            elif r.returncode not in (0, 3) and fails and len(by_design) == len(fails):
                out("  check-clone's complaints about what the program does by design:\n    " +
                    "\n    ".join(by_design))
            elif r.returncode not in (0, 3):
                findings.append("clone: check-clone does not find the copy whole:\n" + text[-4000:])
            elif r.returncode == 3:
                out("  check-clone: nothing differs, but something was not checked:\n" +
                    "\n".join(l for l in text.splitlines() if "NOT CHECKED" in l or "not checked" in l))
        findings += judge_files(case, destination, dest_table)
        verdict = verify_table(destination, case.dest_ss, dest_table)
        if verdict:
            findings.append("clone: the copy's partition table is faulty: " + verdict)
    findings += run_edits(build, case, source, listing, system, work, out)
    return findings


def dump_table(image, ss):
    with Device(image, ss) as dev:
        r = subprocess.run(f"sfdisk -d '{dev}'", shell=True, capture_output=True)
        return r.stdout.decode(errors="replace")


def verify_table(image, ss, table):
    with Device(image, ss) as dev:
        command = f"sfdisk -V '{dev}'" if table == "mbr" else f"sgdisk -v '{dev}'"
        r = subprocess.run(command, shell=True, capture_output=True)
        text = r.stdout.decode(errors="replace") + r.stderr.decode(errors="replace")
        if r.returncode != 0 or (table != "mbr" and "No problems found" not in text):
            return f"{command}:\n{text}"
    return ""


ESP_TYPE = "C12A7328-F81F-11D2-BA4B-00A0C93EC93B"


def copy_partitions(image, ss, table):
    """(start, size, type) of the copy's partitions in disk order, native
    sectors; extended containers and EFI system partitions (which a
    conversion to GPT adds) left out."""
    out = []
    with Device(image, ss) as dev:
        for line in sh(f"sfdisk -d '{dev}'").splitlines():
            m = re.search(r"start=\s*(\d+), size=\s*(\d+), type=([\w-]+)", line)
            if not m or m.group(3).lower() in ("5", "f", "85") or m.group(3).upper() == ESP_TYPE:
                continue
            out.append((int(m.group(1)), int(m.group(2)), m.group(3)))
    return sorted(out)


class VolumeLoop:
    """A read-only loop device over the bytes [offset, offset + length) of an
    image, detached again whatever happens."""

    def __init__(self, image, offset, length):
        self.image, self.offset, self.length, self.loop = image, offset, length, None

    def __enter__(self):
        self.loop = sh(f"losetup -r -f --show -o {self.offset} --sizelimit {self.length} '{self.image}'").strip()
        return self.loop

    def __exit__(self, *exc):
        subprocess.run(f"losetup -d {self.loop}", shell=True, capture_output=True)


def read_file_from_volume(loop, fs, path):
    """A file's bytes read from the volume on `loop`: ntfscat for NTFS,
    mtype for FAT."""
    if fs == "ntfs":
        r = subprocess.run(["ntfscat", "-f", loop, path], capture_output=True)
    else:
        r = subprocess.run(["mtype", "-i", loop, "::" + path], capture_output=True,
                           env=dict(os.environ, MTOOLS_SKIP_CHECK="1"))
    return r.stdout if r.returncode == 0 else None


def check_volume(loop, fs):
    command = ["ntfsfix", "-n", loop] if fs == "ntfs" else ["fsck.fat", "-n", loop]
    r = subprocess.run(command, capture_output=True)
    text = r.stdout.decode(errors="replace") + r.stderr.decode(errors="replace")
    return "" if r.returncode == 0 else f"{' '.join(command)}: {text[-800:]}"


def volume_label(loop):
    r = subprocess.run(["blkid", "-p", "-o", "value", "-s", "LABEL", loop], capture_output=True)
    return r.stdout.decode(errors="replace").strip()


def judge_files(case, destination, dest_table):
    """Every partition of the source has its copy, and every file the
    generator put in reads back from the copy byte for byte (ntfscat,
    mtype), on a volume ntfsfix -n and fsck.fat -n find clean; a partition
    of no file system starts with the same bytes. The copy may place the
    partitions in another order (the plan keeps the first table entry
    first): a volume is paired with its copy by its label, a partition of
    no file system by its first bytes."""
    if os.geteuid() != 0:
        return []
    copies = copy_partitions(destination, case.dest_ss, dest_table)
    if len(copies) != len(case.parts):
        return [f"clone: the source has {len(case.parts)} partitions, the copy {len(copies)}: " +
                ", ".join(f"{s}+{n} ({t})" for s, n, t in copies)]
    spans = [(start * case.dest_ss, size * case.dest_ss) for start, size, _ in copies]
    with contextlib.ExitStack() as held:
        loops = [held.enter_context(VolumeLoop(destination, o, n)) for o, n in spans]
        return judge_copies(case, destination, spans, loops)


def judge_copies(case, destination, spans, loops):
    """judge_files' pairing and reading, each copy's volume on its loop
    device in `loops`."""
    findings = []
    labels = [volume_label(loop) for loop in loops]
    heads = []
    with open(destination, "rb") as f:
        for o, _ in spans:
            f.seek(o)
            heads.append(f.read(64 * 1024))
    for p in case.parts:
        name = f"partition at {p.start} ({p.fs})"
        if p.real in ("ntfs", "fat16", "fat32"):
            matches = [i for i, label in enumerate(labels) if label == p.label]
            if len(matches) != 1:
                findings.append(f"clone: the {name} has no copy (no copy's volume is labelled {p.label}; "
                                f"labels: {labels})")
                continue
            loop = loops[matches[0]]
            copy_fs = "ntfs" if heads[matches[0]][3:7] == b"NTFS" else "fat"
            verdict = check_volume(loop, copy_fs)
            if verdict:
                findings.append(f"clone: the copy of the {name} is damaged: {verdict}")
            for path, data in p.files:
                got = read_file_from_volume(loop, copy_fs, path)
                if got != data:
                    findings.append(f"clone: {path} of the {name} " +
                                    ("is missing on the copy" if got is None else "differs on the copy"))
        else:
            want = pattern(64 * 1024, p.start & 0xFFFF)
            if want not in heads:
                findings.append(f"clone: the bytes of the {name} are not on the copy")
    return findings


# ---- the wipe and the partition manager's edits over the generated disk -------------

def range_digest(image, offset, length):
    """A digest of bytes [offset, offset + length) of a sparse image, read
    through its data runs only, in 64 KiB pieces from `offset` on: zero
    pieces count as holes, so two images with the same bytes have the same
    digest however their data runs lie."""
    piece = 1 << 16
    h = hashlib.sha256()
    end = offset + length
    with open(image, "rb") as f:
        fd = f.fileno()
        pos = offset
        while pos < end:
            try:
                data = os.lseek(fd, pos, os.SEEK_DATA)
            except OSError:
                break
            if data >= end:
                break
            hole = min(os.lseek(fd, data, os.SEEK_HOLE), end)
            at = offset + (data - offset) // piece * piece
            while at < hole:
                n = min(piece, end - at)
                f.seek(at)
                block = f.read(n)
                if block.strip(b"\0"):
                    h.update(at.to_bytes(8, "little") + block)
                at += n
            pos = at
    return h.hexdigest()


def is_zero(image, offset, length):
    with open(image, "rb") as f:
        fd = f.fileno()
        pos, end = offset, offset + length
        while pos < end:
            try:
                data = os.lseek(fd, pos, os.SEEK_DATA)
            except OSError:
                return True
            if data >= end:
                return True
            hole = min(os.lseek(fd, data, os.SEEK_HOLE), end)
            f.seek(data)
            at = data
            while at < hole:
                block = f.read(min(hole - at, 16 << 20))
                if block.strip(b"\0"):
                    return False
                at += len(block)
            pos = hole
    return True


def same_outside(a, b, spans):
    """Whether images `a` and `b` hold the same bytes outside the byte
    `spans` [(offset, length)], read through both images' data runs."""
    size = max(os.path.getsize(a), os.path.getsize(b))
    edges, at = [], 0
    for offset, length in sorted(spans):
        if offset > at:
            edges.append((at, offset - at))
        at = max(at, offset + length)
    if at < size:
        edges.append((at, size - at))
    return all(range_digest(a, o, n) == range_digest(b, o, n) for o, n in edges)


def shown_partitions(build, folder, disk):
    """(start, length, letter or None) of each partition of `disk` as `simpc
    show` lists them, start and length in its own words ("20.0 MiB")."""
    rows, section = [], None
    for line in simpc(build, "show", folder).splitlines():
        if line and not line.startswith(" "):
            section = line.strip()
            continue
        f = line.split()
        if section == "Partitions" and len(f) > 6 and f[0] == str(disk) and f[1].isdigit():
            letter = next((x for x in f if re.fullmatch(r"[A-Z]:", x)), None)
            rows.append((f"{f[2]} {f[3]}", f"{f[4]} {f[5]}", letter))
    return rows


def edits_machine(build, case, source, system, work, name):
    """A PC whose disk 0 is the system disk (C:, the running Windows) and
    disk 1 a fresh sparse copy of the generated disk: the wipe and the
    partition manager refuse every partition of the running system's disk,
    so the generated disk must be another."""
    folder = os.path.join(work, name)
    disk = os.path.join(work, name + ".img")
    own_system = os.path.join(work, name + "-system.img")
    sh(f"cp --sparse=always '{source}' '{disk}'")
    sh(f"cp --sparse=always '{system}' '{own_system}'")
    simpc(build, "new", folder)
    simpc(build, "add-disk", folder, "0", "--image", own_system, "--model", "System Disk")
    simpc(build, "add-disk", folder, "1", "--image", disk, "--sector", str(case.ss), "--model", "Generated Disk")
    return folder, disk


def last_message(log):
    said = [l for l in log.splitlines() if l.startswith('message box "')]
    return said[-1] if said else ""


def wipe_script(row):
    """The zero write of list row `row`; the report saved as C:\\report.txt."""
    return "\n".join(["expect dialog 102", "menu 32772", "expect dialog 149", f"tick 1027 {row}", "click 1007",
                      "expect dialog 141", "click 1007", "expect dialog 151", "click 1038", "answer yes",
                      "answer ok", "expect dialog 152", 'expect text 1070 "Completed"', "click 1067",
                      'choose "C:\\report.txt"', "click 1026", "expect dialog 207", "click 2", "expect dialog 102",
                      "menu 32775", ""])


def size_text(count):
    """A byte count as `simpc show` prints it."""
    value, unit = float(count), "B"
    for name in ("KiB", "MiB", "GiB", "TiB"):
        if value < 1024:
            break
        value, unit = value / 1024, name
    return f"{value:.1f} {unit}"


def partition_letters(build, folder, disk, listing, ss):
    """{(start, size): letter or None} for the partitions of `listing`, by
    the start and length `simpc show` prints; partitions it cannot tell
    apart are left out."""
    rows = shown_partitions(build, folder, disk)
    out = {}
    for start, size in listing:
        shown = [r for r in rows if r[:2] == (size_text(start * ss), size_text(size * ss))]
        if len(shown) == 1 and sum(1 for s, n in listing if (size_text(s * ss), size_text(n * ss)) ==
                                   shown[0][:2]) == 1:
            out[(start, size)] = shown[0][2]
    return out


def saved_report(system_image):
    """The wipe's report saved on C: (the system disk's NTFS volume at 1 MiB)."""
    with VolumeLoop(system_image, MIB, 40 * MIB) as loop:
        r = subprocess.run(["ntfscat", loop, "/report.txt"], capture_output=True)
        return r.stdout.decode("utf-16", errors="replace") if r.returncode == 0 else ""


def manager_script(row, steps):
    """The partition manager: the list's row `row` picked (a partition: the
    bar's cursor goes to it; a disk: the cursor to its first segment with
    Home, or its last with End), the bar's menu opened from the keyboard and
    `steps` run; the manager is closed again."""
    s = ["expect dialog 102", "menu 32776", "expect dialog 233", f"select 1027 {row}", "wait 500", "key tab"]
    return "\n".join(s + steps + ["expect dialog 233", "click 2", "expect dialog 102", "menu 32775", ""])


def volume_verdict(image, offset, length, want):
    """ntfsfix -n or fsck.fat -n over a volume, and blkid naming it `want`
    ("ntfs" or "vfat"); empty when whole."""
    with VolumeLoop(image, offset, length) as loop:
        verdict = check_volume(loop, "ntfs" if want == "ntfs" else "fat")
        if verdict:
            return verdict
        kind = subprocess.run(["blkid", "-p", "-o", "value", "-s", "TYPE", loop], capture_output=True)
        got = kind.stdout.decode(errors="replace").strip()
        return "" if got == want else f"blkid names it {got or 'nothing'}, not {want}"


def run_edits(build, case, source, listing, system, work, out):
    """The wipe of one partition and the partition manager's delete, format
    and new partition, each on a fresh copy of the generated disk, judged by
    the independent readers: the table whole (sfdisk -V, sgdisk -v), the
    partitions touched as they must be, every other byte unchanged.
    `listing`: the source's partitions as table_listing read them."""
    if os.geteuid() != 0:
        return []
    findings = []
    rng = random.Random(case.seed * 7919 + 17)
    ss = case.ss
    before = sorted(listing)

    def spans(listing):
        return [(s * ss, n * ss) for s, n in listing]

    def table_verdict(image):
        return verify_table(image, ss, "mbr" if case.table == "mbr" else "gpt")

    # The wipe: one row of the generated disk (every partition has one).
    # The report names the ticked row (its letter, "( :)" for none, and its
    # size): the zeroed partition must be that one.
    folder, disk = edits_machine(build, case, source, system, work, "wipe-pc")
    letters = partition_letters(build, folder, 1, before, ss)
    row = 3 + rng.randrange(len(before))
    rc, log, err = drummetworks(build, folder, wipe_script(row), work, "wipe")
    report = saved_report(os.path.join(work, "wipe-pc-system.img"))
    named = re.search(r"Partition \((.) ?:\)", report)
    if rc != 0 or "The deletion is complete." not in log:
        findings.append(f"wipe (row {row}): did not complete (exit {rc}):\n    " +
                        "\n    ".join(log.splitlines()[-8:]) + err[-800:])
    else:
        wiped = [(s, n) for s, n in before if is_zero(disk, s * ss, n * ss)]
        ticked = named.group(1).strip() + ":" if named and named.group(1).strip() else None
        if len(wiped) != 1:
            findings.append(f"wipe (row {row}): {len(wiped)} partitions are zero afterwards, not one: {wiped}")
        elif not same_outside(disk, source, spans(wiped)):
            findings.append(f"wipe (row {row}): bytes outside the wiped partition at {wiped[0][0]} changed")
        elif not named:
            findings.append(f"wipe (row {row}): the saved report names no partition:\n{report[:600]}")
        elif wiped[0] in letters and letters[wiped[0]] != ticked:
            findings.append(f"wipe (row {row}): the row ticked was {named.group(0)}, but the partition zeroed is "
                            f"the one at {wiped[0][0]} ({letters[wiped[0]] or 'no letter'})")
        else:
            out(f"  wipe: the partition at {wiped[0][0]} ({ticked or 'no letter'}) is zero, every other byte as "
                "it was")
    os.unlink(disk)

    # The partition manager lists the lettered partitions of each disk.
    folder, disk = edits_machine(build, case, source, system, work, "delete-pc")
    lettered = [r[2] for r in shown_partitions(build, folder, 1) if r[2]]
    first_row = 3  # disk 0, its C:, disk 1
    if not lettered:
        out("  partition manager: no partition of the generated disk has a letter; no edit to make")
        return findings

    # Delete one lettered partition.
    row = first_row + rng.randrange(len(lettered))
    rc, log, err = drummetworks(build, folder, manager_script(row, ["key shift+f10", "menu 32780", "answer yes"]),
                                work, "delete")
    after = sorted(table_listing(disk, ss, case.table)) if rc == 0 else before
    gone = [p for p in before if p not in after]
    if rc != 0:
        if "message box" in log and not gone and same_outside(disk, source, []):
            out(f"  delete (row {row}): refused, the disk unchanged: {last_message(log)}")
        else:
            findings.append(f"partition manager, delete (row {row}): the script failed (exit {rc}); the table "
                            f"held {before}, now {after}:\n    " + "\n    ".join(log.splitlines()[-8:]))
    elif len(gone) != 1 or len(after) != len(before) - 1:
        findings.append(f"partition manager, delete (row {row}): the table held {before}, now {after}")
    else:
        verdict = table_verdict(disk)
        changed = [p for p in after if range_digest(disk, p[0] * ss, p[1] * ss) !=
                   range_digest(source, p[0] * ss, p[1] * ss)]
        if verdict:
            findings.append(f"partition manager, delete (row {row}): the table is faulty: {verdict}")
        if changed:
            findings.append(f"partition manager, delete (row {row}): the partitions kept changed: {changed}")
        if not verdict and not changed:
            out(f"  delete: the partition at {gone[0][0]} is gone, the others and the table whole")
    os.unlink(disk)

    # Format one lettered partition (quick) as NTFS or FAT.
    folder, disk = edits_machine(build, case, source, system, work, "format-pc")
    row = first_row + rng.randrange(len(lettered))
    chosen = rng.choice(["NTFS", "FAT"])
    steps = ["key shift+f10", "menu 32782", "expect dialog 237", f'select 1030 "{chosen}"', "click 1167",
             "click 1007", "expect dialog 216", "wait 60000", "answer ok"]
    rc, log, err = drummetworks(build, folder, manager_script(row, steps), work, "format")
    after = sorted(table_listing(disk, ss, case.table))
    touched = [p for p in before if range_digest(disk, p[0] * ss, p[1] * ss) !=
               range_digest(source, p[0] * ss, p[1] * ss)]
    if rc != 0:
        refused = "message box" in log and not touched and same_outside(disk, source, [])
        if refused:
            out(f"  format as {chosen} (row {row}): refused, the disk unchanged: {last_message(log)}")
        else:
            findings.append(f"partition manager, format as {chosen} (row {row}): the script failed (exit {rc}); "
                            f"partitions changed: {touched}:\n    " + "\n    ".join(log.splitlines()[-8:]))
    elif after != before or len(touched) != 1:
        # The table may take the new type byte; every other partition keeps
        # its bytes.
        findings.append(f"partition manager, format as {chosen} (row {row}): the table held {before}, now "
                        f"{after}; partitions changed: {touched}")
    else:
        start, size = touched[0]
        verdict = volume_verdict(disk, start * ss, size * ss, "ntfs" if chosen == "NTFS" else "vfat") or \
            table_verdict(disk)
        if verdict:
            findings.append(f"partition manager, format as {chosen} (row {row}): the partition at {start}: {verdict}")
        else:
            out(f"  format as {chosen}: the partition at {start} holds a whole volume, the rest as it was")
    os.unlink(disk)

    # A new partition in the free space at the disk's end, where there is room.
    free = case.total - (max(s + n for s, n in before) + (64 if case.table != "mbr" else 0))
    if free * ss < 48 * MIB:
        return findings
    folder, disk = edits_machine(build, case, source, system, work, "create-pc")
    # FAT holds 4 GiB at most (FAT32 made by the format page, 32 GiB): a far
    # disk's free TiB take NTFS.
    chosen = rng.choice(["NTFS", "FAT"]) if free * ss < 4 * GIB else "NTFS"
    # With three primaries and no extended partition the fourth entry the
    # wizard makes is an extended partition (it keeps room for logical
    # drives): no file system, no format.
    extended = case.table == "mbr" and not case.container and len(case.parts) == 3
    if extended:
        chosen = "extended"
        steps = ["key end", "key shift+f10", "menu 32779", "expect dialog 236", "click 1161", "expect dialog 242",
                 "click 1161", "expect dialog 243", "click 1161"]
    else:
        steps = ["key end", "key shift+f10", "menu 32779", "expect dialog 236", "click 1161", "expect dialog 242",
                 "click 1032", f'select 1030 "{chosen}"', "click 1161", "expect dialog 243", "click 1161",
                 "expect dialog 216", "wait 60000", "answer ok"]
    rc, log, err = drummetworks(build, folder, manager_script(2, steps), work, "create")
    after = sorted(table_listing(disk, ss, case.table))
    added = [p for p in after if p not in before]
    kept = all(range_digest(disk, s * ss, n * ss) == range_digest(source, s * ss, n * ss) for s, n in before)
    containers = [l for l in dump_table(disk, ss).splitlines() if re.search(r"type=(5|f)\b", l)]
    if extended and rc == 0:
        verdict = table_verdict(disk)
        if after != before or not kept or len(containers) != 1 or verdict:
            findings.append(f"partition manager, new extended partition: the table held {before}, now {after}; "
                            f"containers: {containers}" + (f"; {verdict}" if verdict else "") +
                            ("" if kept else "; a partition that was there changed"))
        else:
            out(f"  new extended partition: {containers[0].split(':', 1)[1].strip()}, the others as they were")
    elif rc != 0:
        # A refusal: a message, or a command the bar's menu does not offer.
        if ("message box" in log or "is disabled" in log) and same_outside(disk, source, []):
            out(f"  new {chosen} partition: refused, the partitions unchanged: {last_message(log)}")
        else:
            findings.append(f"partition manager, new {chosen} partition: the script failed (exit {rc}); the "
                            f"table held {before}, now {after}:\n    " + "\n    ".join(log.splitlines()[-8:]))
    elif len(added) != 1 or len(after) != len(before) + 1 or not kept:
        findings.append(f"partition manager, new {chosen} partition: the table held {before}, now {after}" +
                        ("" if kept else "; a partition that was there changed"))
    else:
        start, size = added[0]
        last_end = max(s + n for s, n in before)
        verdict = ("it starts inside the partitions that were there" if start < last_end else "") or \
            volume_verdict(disk, start * ss, size * ss, "ntfs" if chosen == "NTFS" else "vfat") or \
            table_verdict(disk)
        if verdict:
            findings.append(f"partition manager, new {chosen} partition at {start}: {verdict}")
        else:
            out(f"  new {chosen} partition at {start} ({size} sectors): a whole volume, the others as they were")
    os.unlink(disk)
    return findings
