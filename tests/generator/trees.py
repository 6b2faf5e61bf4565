"""The tree half of the generator of legal inputs: volumes' trees as users
really have them, drawn from a seed, made by Debian tools only, and the
program's file copies run over them (the clone by files with its verify
pass, the migration onto NTFS and onto FAT32), the results judged by tools
that did not write them.

A case is drawn from its seed alone (random.Random(seed)), so a seed names
the same tree and the same runs on every machine. An NTFS volume is made by
mkntfs and filled through ntfs-3g's own driver (FUSE), with what NTFS keeps
beside a file's bytes set through ntfs-3g's system.ntfs_* and user.*
extended attributes; a FAT volume is made by mkfs.fat and filled by mtools.
Dimensions drawn:

  fs         ntfs, fat32, fat16 (the source volume)
  names      plain, 8.3 (upper case), lower (8.3 in lower case), mixed (an
             8.3 name but for its case: "Docs", "Readme.txt"), accented
             ("Résumé.doc"), long (past 8.3), collide (NTFS: names the file
             calls take as one, "Twin.txt" and "TWIN.TXT", "notes" and
             "notes.")
  depth      shallow, deep (a chain of folders whose path passes 260
             characters)
  links      NTFS: junction (to another folder), loop (a junction to its own
             folder or an ancestor), up (a relative folder link to the
             volume's root), filelink (a file symbolic link), longtarget (a
             junction whose target is several hundred characters long), mount
             (a volume mount point)
  extras     NTFS: streams, hardlinks, sparse, short (a chosen short name);
             audit lists are left to the unit tests (see draw)
  runs       clone (the whole disk by files with verify, drummetworks headless
             through the wizard), migrate-ntfs, migrate-fat (the ticked tree
             into a folder of an NTFS or FAT32 volume)

Judged: the clone by scripts/check-clone (every item's bytes, streams,
security with its SACL, short name, hard links and reparse data; fsck.fat -n
or ntfsfix -n), where only a volume mount point may be missing on the copy;
the migration by the copy read back through ntfs-3g (FUSE) or mtools: every
file of the tree with its own bytes, once, nothing below a link; on NTFS each
link made again with the source's own link data, streams, audit lists and
chosen short names kept; every item the destination cannot hold (a link on
FAT, a mount point, a name FAT takes as another's) named in the end message;
ntfsfix -n or fsck.fat -n clean; and each run ends within its time bound.
"""

import ctypes
import os
import random
import re
import select
import shutil
import struct
import subprocess
import tempfile

KIND = "trees"

MIB = 1 << 20

DIMENSIONS = [
    ("fs", ["ntfs", "fat32", "fat16"]),
    ("names", ["plain", "8.3", "lower", "mixed", "accented", "long", "collide"]),
    ("depth", ["shallow", "deep"]),
    ("links", ["junction", "loop", "up", "filelink", "longtarget", "mount"]),
    ("extras", ["streams", "hardlinks", "sparse", "short", "sacl"]),
    ("runs", ["clone", "migrate-ntfs", "migrate-fat"]),
]

# Seeds that found a fault, each kept for good with what it found; the brief
# set runs them all, and a few more that widen the dimensions covered.
FAULT_SEEDS = {
    5706: "a junction to its own folder was walked as a folder: the migration copied the tree into itself level "
          "after level, and the copy page's size walk never ended",
    5707: "a FAT copy gave mixed-case 8.3 names tailed aliases (Docs: DOCS~1, Readme.txt: README~1.TXT) where "
          "the source had DOCS and README.TXT",
    5708: "a volume mount point became an empty folder listed without its reason (twice with verify)",
    600013: "a further name of Twin.txt, whose folder holds TWIN.TXT too, became a file of its own on the copy: the "
            "link took the twin as holding its name",
    621113: "a folder README.TXT and a file Readme.txt side by side, migrated onto FAT: the file's copy was named by "
            "its destination path as \"cannot be created\", not by its own path as a name taken by an item copied "
            "before it",
}
# Seeds that, with the ones above, cover every value of every dimension.
EXTRA_SEEDS = [23, 400019]
SACL_FROM = 400000


def brief_seeds():
    return sorted(FAULT_SEEDS) + [s for s in EXTRA_SEEDS if s not in FAULT_SEEDS]


# ---- drawing a case ------------------------------------------------------

NAMES = {
    "plain": ["notes.txt", "photo.jpg", "data.bin", "report.pdf", "Music", "Pictures"],
    "8.3": ["README.TXT", "SETUP.EXE", "DATA", "CONFIG.SYS"],
    "lower": ["lower.txt", "autoexec.bat", "docs"],
    "mixed": ["Docs", "Readme.txt", "ReadMe.md", "Notes.Txt", "Src"],
    "accented": ["Résumé.doc", "Über.txt", "Café", "Ärger im Büro.txt"],
    "long": ["A long file name of some length.docx", "Program Files", "Quarterly report 2024 (final).xlsx",
             "name.with.many.dots.tar.gz"],
}
TAG_MOUNT_POINT = 0xA0000003
TAG_SYMLINK = 0xA000000C


class Item:
    """One item of the tree: a folder, a file with its bytes, or a link."""

    def __init__(self, path, kind, data=b"", link=None, extras=None):
        self.path = path            # "/Tree/Docs/a.txt"
        self.kind = kind            # "folder", "file", "link"
        self.data = data            # a file's bytes (sparse files: see extras)
        self.link = link            # (reparse data bytes, folder?, is a mount point?)
        self.extras = extras or {}  # streams, sacl, short, hardlink_of, sparse


class Case:
    def __init__(self, seed):
        self.seed = seed
        self.fs = "ntfs"
        self.items = []
        self.covered = set()
        self.runs = ["clone", "migrate-ntfs", "migrate-fat"]

    def describe(self):
        return f"seed {self.seed}: {self.fs}, {len(self.items)} items, " + ", ".join(sorted(self.covered))

    @property
    def dims(self):
        """{dimension: values drawn, ','-joined} ("-": none drawn), as the
        runner's coverage reads them; every case runs all three runs."""
        out = {}
        for name, _ in DIMENSIONS:
            values = sorted(c.split("=", 1)[1] for c in self.covered if c.startswith(name + "="))
            out[name] = ",".join(values) or "-"
        out["runs"] = ",".join(self.runs)
        return out


def pattern(size, seed):
    """At least `size` bytes: 4 KiB drawn from `seed` (the top byte of each
    32-bit draw, as getrandbits(8) byte by byte gives them), repeated."""
    n = min(size, 4096)
    head = random.Random(seed).getrandbits(32 * n).to_bytes(4 * n, "little")[3::4] if n else b""
    return head * (size // 4096 + 1)


def link_data(tag, substitute, print_name, flags=None):
    """Reparse data of a junction or symbolic link, as ntfs-3g takes it."""
    names = substitute.encode("utf-16-le") + b"\0\0" + print_name.encode("utf-16-le") + b"\0\0"
    sub_len, print_off = len(substitute) * 2, (len(substitute) + 1) * 2
    head = struct.pack("<HHHH", 0, sub_len, print_off, len(print_name) * 2)
    body = head + (struct.pack("<I", flags) if tag == TAG_SYMLINK else b"") + names
    return struct.pack("<IHH", tag, len(body), 0) + body


def audited_descriptor():
    """Owner S-1-5-21-1-2-3-1001, group -513, a protected DACL of one entry
    and an audit list (Everyone, success and failure of full access)."""
    def sid(rid):
        return bytes([1, 5, 0, 0, 0, 0, 0, 5, 21, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0]) + struct.pack("<I", rid)
    owner, group = sid(1001), sid(513)
    dacl = bytes([2, 0, 44, 0, 1, 0, 0, 0, 0, 0, 36, 0, 0xBF, 0x01, 0x13, 0x00]) + owner
    sacl = bytes([2, 0, 28, 0, 1, 0, 0, 0, 2, 0xC0, 20, 0, 0xFF, 0x01, 0x1F, 0x00,
                  1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0])
    head = struct.pack("<BBHIIII", 1, 0, 0x9014, 20, 48, 76 + len(dacl), 76)
    return head + owner + group + dacl + sacl


def draw(seed):
    rng = random.Random(seed)
    case = Case(seed)
    forced = {5706: "ntfs", 5707: "fat16", 5708: "ntfs"}
    case.fs = forced.get(seed) or rng.choice(["ntfs", "ntfs", "fat32", "fat16"])
    ntfs = case.fs == "ntfs"
    case.covered.add("fs=" + case.fs)
    items = case.items
    used = set()

    def add(item):
        key = item.path.lower() if not ntfs else item.path
        if key in used:
            return None
        used.add(key)
        items.append(item)
        return item

    add(Item("/Tree", "folder"))
    folders = ["/Tree"]
    kinds = ["plain", "8.3", "lower", "mixed", "accented", "long"]
    if seed == 5707:
        kinds = ["mixed", "accented", "8.3", "long"]
    for n in range(rng.randint(6, 12)):
        kind = rng.choice(kinds)
        name = rng.choice(NAMES[kind])
        parent = rng.choice(folders)
        path = parent + "/" + name
        folder = "." not in name or rng.random() < 0.2
        if folder and parent.count("/") < 4:
            if add(Item(path, "folder")):
                folders.append(path)
                case.covered.add("names=" + kind)
        else:
            size = rng.choice([0, 17, 5000, 70000, 5 * MIB + 123]) if n % 4 == 0 else rng.choice([0, 17, 5000])
            if add(Item(path, "file", pattern(size, seed * 100 + n)[:size])):
                case.covered.add("names=" + kind)
    # Every folder holds a file of its own, so a folder copied empty shows.
    for i, folder in enumerate(list(folders)):
        add(Item(folder + f"/own{i}.txt", "file", f"{folder} {seed}".encode()))
    if ntfs and (rng.random() < 0.6 or seed == 5706):
        twin = rng.choice(folders)
        add(Item(twin + "/Twin.txt", "file", b"lower twin"))
        add(Item(twin + "/TWIN.TXT", "file", b"UPPER TWIN"))
        add(Item(twin + "/notes", "file", b"plain notes"))
        add(Item(twin + "/notes.", "file", b"dotted notes"))
        case.covered.add("names=collide")
    if rng.random() < 0.5 or seed == 5706:
        deep = "/Tree"
        for level in range(rng.randint(10, 16)):
            deep += f"/Level {level:02d} of a deep path"
            add(Item(deep, "folder"))
        add(Item(deep + "/bottom.txt", "file", b"at the bottom"))
        case.covered.add("depth=deep")
    else:
        case.covered.add("depth=shallow")
    if ntfs:
        links = ["junction", "loop", "up", "filelink", "longtarget", "mount"]
        chosen = links if seed in (5706, 5708) else rng.sample(links, rng.randint(1, 4))
        for kind in chosen:
            where = rng.choice(folders)
            target = rng.choice([f for f in folders if f != where] or ["/Tree"])
            win = lambda p: "C:" + p.replace("/", "\\")
            if kind == "junction":
                data = link_data(TAG_MOUNT_POINT, "\\??\\" + win(target), win(target))
                item = Item(where + "/Junction", "link", link=(data, True, False))
            elif kind == "loop":
                # To its own folder, or to an ancestor of it.
                up = where if rng.random() < 0.5 else "/Tree"
                data = link_data(TAG_MOUNT_POINT, "\\??\\" + win(up), win(up))
                item = Item(where + "/Loop", "link", link=(data, True, False))
            elif kind == "up":
                back = "\\".join([".."] * where.count("/"))
                data = link_data(TAG_SYMLINK, back, back, 1)
                item = Item(where + "/Up", "link", link=(data, True, False))
            elif kind == "filelink":
                files = [i.path for i in items if i.kind == "file" and not i.path.endswith(".")]
                data = link_data(TAG_SYMLINK, "\\??\\" + win(files[0]), win(files[0]), 0)
                item = Item(where + "/a file link.txt", "link", link=(data, False, False))
            elif kind == "longtarget":
                far = "C:\\Far" + "".join(f"\\Segment {i:02d} of a long target" for i in range(18))
                data = link_data(TAG_MOUNT_POINT, "\\??\\" + far, far)
                item = Item(where + "/Far", "link", link=(data, True, False))
            else:
                volume = "\\??\\Volume{%08x-4b5a-6978-8796-a5b4c3d2e1f0}\\" % rng.getrandbits(32)
                data = link_data(TAG_MOUNT_POINT, volume, "")
                item = Item(where + "/Mounted", "link", link=(data, True, True))
            if add(item):
                case.covered.add("links=" + kind)
        files = [i for i in items if i.kind == "file" and i.data]
        # Audit lists (system.ntfs_acl) are drawn apart, below: ntfs-3g
        # answers a first, short buffer for a descriptor with one with EIO
        # (as os.getxattr asks), and gives it whole to read_xattr's buffer.
        extras = ["streams", "hardlinks", "sparse", "short"]
        for kind in (extras if seed == 5708 else rng.sample(extras, rng.randint(1, 4))):
            target = rng.choice(files)
            if kind == "streams":
                target.extras["streams"] = {"user.Zone.Identifier": b"[ZoneTransfer]\r\nZoneId=3\r\n"}
            elif kind == "hardlinks":
                other = rng.choice(folders) + "/another name.bin"
                if "short" in target.extras:
                    continue
                if add(Item(other, "file", target.data, extras={"hardlink_of": target.path})) is None:
                    continue
            elif kind == "sparse":
                if not add(Item(rng.choice(folders) + "/sparse.vhd", "file", b"", extras={"sparse": 40 * MIB})):
                    continue
            elif kind == "sacl":
                target.extras["sacl"] = audited_descriptor()
                folder = rng.choice([i for i in items if i.kind == "folder"])
                folder.extras["sacl"] = audited_descriptor()
            elif kind == "short":
                # NTFS keeps a chosen short name on a file of one name only
                # (ntfs-3g refuses one on a hard-linked file with EMLINK).
                linked = {i.extras["hardlink_of"] for i in items if "hardlink_of" in i.extras}
                long_named = [i for i in items if i.kind == "file" and len(os.path.basename(i.path)) > 12
                              and "." in i.path and not i.path.endswith(".") and "hardlink_of" not in i.extras
                              and i.path not in linked]
                if not long_named:
                    continue
                long_named[0].extras["short"] = "CHOSEN~7" + os.path.splitext(long_named[0].path)[1][:4].upper()
            case.covered.add("extras=" + kind)
        # Seeds from SACL_FROM on may give a file and a folder an audit list
        # (a second random stream: the seeds below keep their cases).
        wide = random.Random(seed * 7919 + 5) if seed >= SACL_FROM else None
        if wide and wide.random() < 0.5:
            wide.choice(files).extras["sacl"] = audited_descriptor()
            wide.choice([i for i in items if i.kind == "folder"]).extras["sacl"] = audited_descriptor()
            case.covered.add("extras=sacl")
    return case


# ---- making the source volume -------------------------------------------

class ToolFailed(Exception):
    pass


def sh(command, timeout=300, env=None):
    r = subprocess.run(command, shell=True, capture_output=True, timeout=timeout, env=env)
    if r.returncode != 0:
        raise ToolFailed(f"{command}: {r.returncode}: {r.stderr.decode(errors='replace')[-600:]}")
    return r.stdout.decode(errors="replace")


def q(text):
    return "'" + text.replace("'", "'\\''") + "'"


MTOOLS = "LC_ALL=C.UTF-8 MTOOLS_SKIP_CHECK=1 "


class FuseMount:
    def __init__(self, image, folder, read_only=False):
        self.folder = folder
        os.makedirs(folder, exist_ok=True)
        # ntfs-3g returns once the volume is mounted, and goes on as a daemon.
        sh(f"timeout 30 ntfs-3g -o streams_interface=xattr{',ro' if read_only else ''} {q(image)} {q(folder)}")
        self.daemon = ntfs_3g_serving(folder)

    def close(self):
        sh(f"timeout 30 fusermount -u {q(self.folder)}")
        # ntfs-3g ends after writing the volume back: the image is whole once
        # its daemon has ended (waited for on a process handle, as it is not
        # a child of this one).
        if self.daemon is not None:
            try:
                ready, _, _ = select.select([self.daemon], [], [], 30)
                if not ready:
                    raise ToolFailed(f"ntfs-3g serving {self.folder} did not end within 30 s of its unmount")
            finally:
                os.close(self.daemon)
                self.daemon = None


def ntfs_3g_serving(folder):
    """A process handle (pidfd) of the ntfs-3g that serves `folder`, read
    from the processes' command lines; None when it has ended already."""
    target = os.fsencode(os.path.abspath(folder))
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                argv = f.read().split(b"\0")
        except OSError:
            continue
        if argv and os.path.basename(argv[0]) == b"ntfs-3g" and target in argv:
            try:
                return os.pidfd_open(int(entry))
            except ProcessLookupError:
                return None
    return None


# Where a sparse file holds data (4 KiB at each); the rest is holes.
SPARSE_DATA = (MIB, 17 * MIB, 39 * MIB)


def expected_bytes(item):
    if "sparse" not in item.extras:
        return item.data
    data = bytearray(item.extras["sparse"])
    for at in SPARSE_DATA:
        data[at:at + 4096] = pattern(4096, at)[:4096]
    return bytes(data)


def make_ntfs(case, image, work):
    sh(f"mkntfs -F -f -q -L SOURCE -s 512 -p 2048 -H 255 -S 63 {q(image)}")
    mount = FuseMount(image, os.path.join(work, "fill"))
    try:
        root = mount.folder
        for item in case.items:
            path = root + item.path
            if item.kind == "folder":
                os.mkdir(path)
            elif item.kind == "link":
                data, folder, _ = item.link
                if folder:
                    os.mkdir(path)
                else:
                    open(path, "wb").close()
                os.setxattr(path, "system.ntfs_reparse_data", data)
            elif "hardlink_of" in item.extras:
                os.link(root + item.extras["hardlink_of"], path)
            elif "sparse" in item.extras:
                with open(path, "wb") as f:
                    f.truncate(item.extras["sparse"])
                    for at in SPARSE_DATA:
                        f.seek(at)
                        f.write(pattern(4096, at)[:4096])
            else:
                with open(path, "wb") as f:
                    f.write(item.data)
            for name, value in item.extras.get("streams", {}).items():
                os.setxattr(path, name, value)
            if "sacl" in item.extras:
                os.setxattr(path, "system.ntfs_acl", item.extras["sacl"])
            if "short" in item.extras:
                os.setxattr(path, "system.ntfs_dos_name", item.extras["short"].encode())
    finally:
        mount.close()
    sh(f"ntfsfix -n {q(image)}")


def make_fat(case, image, work):
    bits = "32" if case.fs == "fat32" else "16"
    sh(f"mkfs.fat -F {bits} -n SOURCE -h 2048 -S 512 {q(image)}")
    for item in case.items:
        if item.kind == "folder":
            sh(MTOOLS + f"mmd -i {q(image)} {q('::' + item.path)}")
        else:
            host = os.path.join(work, "file.bin")
            with open(host, "wb") as f:
                f.write(item.data)
            sh(MTOOLS + f"mcopy -i {q(image)} {q(host)} {q('::' + item.path)}")
    sh(f"fsck.fat -n {q(image)}")


# ---- the simulated PC and the program ------------------------------------

VOLUME_BYTES = 160 * MIB
START = 2048


def disk_image(machine, number):
    text = open(os.path.join(machine, "machine.ini")).read()
    section = re.search(r"\[disk %d\](.*?)(?=\n\[|\Z)" % number, text, re.S).group(1)
    path = re.search(r"^image\s*=\s*(.+)$", section, re.M).group(1).strip()
    return path if path.startswith("/") else os.path.join(machine, path)


def put_volume(machine, number, volume, type_byte):
    disk = disk_image(machine, number)
    sh(f"printf 'label: dos\\nstart={START}, size={VOLUME_BYTES // 512}, type={type_byte}\\n' | "
       f"sfdisk -q --no-reread --no-tell-kernel {q(disk)}")
    sh(f"dd if={q(volume)} of={q(disk)} bs=1M oflag=seek_bytes seek={START * 512} conv=notrunc,sparse status=none")


def new_machine(build, folder, disks):
    simpc = os.path.join(build, "bin", "simpc")
    sh(f"{q(simpc)} new {q(folder)}")
    for number in range(disks):
        sh(f"{q(simpc)} add-disk {q(folder)} {number} --size 256M --bus sata --vendor ATA --model 'Disk {number}'")


def run_program(build, machine, script_text, work, name):
    script = os.path.join(work, name + ".script")
    with open(script, "w") as f:
        f.write(script_text)
    log = os.path.join(work, name + ".log")
    program = os.path.join(build, "bin", "drummetworks")
    r = subprocess.run([program, "--machine", machine, "--ui", "headless", "--script", script, "--log", log],
                       capture_output=True, timeout=240)
    text = open(log, errors="replace").read() if os.path.exists(log) else ""
    return r.returncode, text + r.stdout.decode(errors="replace") + r.stderr.decode(errors="replace")


MIGRATE_SCRIPT = """expect dialog 102
menu 32791
expect dialog 205
expand 1172 "Desktop/Computer"
expand 1172 "Desktop/Computer/SOURCE (C:)"
tick 1172 "Desktop/Computer/SOURCE (C:)/Tree"
click 1026
choose "{destination}"
click 1007
expect dialog 248
click 1011
answer ok
expect dialog 102
menu 32775
"""


# ---- judging ---------------------------------------------------------------

LIBC = ctypes.CDLL(None, use_errno=True)


def read_xattr(path, name, follow=True):
    """An extended attribute read into a buffer that holds any value at once:
    ntfs-3g answers a first, short buffer (Python's os.getxattr starts with
    one) for long reparse data with EIO rather than ERANGE."""
    buffer = ctypes.create_string_buffer(65536)
    read = LIBC.getxattr if follow else LIBC.lgetxattr
    n = read(os.fsencode(path), name.encode(), buffer, ctypes.c_size_t(65536))
    if n < 0:
        e = ctypes.get_errno()
        raise OSError(e, os.strerror(e), path)
    return buffer.raw[:n]


def below_link(case, path):
    return any(i.kind == "link" and path.startswith(i.path + "/") for i in case.items)


def win_path(path):
    return "C:" + path.replace("/", "\\")


def judge_migration(case, machine, log, dest_fs, work, findings):
    label = "migrate-" + dest_fs
    volume = os.path.join(work, label + ".img")
    disk = disk_image(machine, 1)
    sh(f"dd if={q(disk)} of={q(volume)} bs=1M iflag=skip_bytes,count_bytes skip={START * 512} count={VOLUME_BYTES} "
       "conv=sparse status=none")
    # What was not copied; the end message's notes on what the destination
    # does not keep of copied files follow it.
    log = log.split("Every copied file is whole")[0]
    named = lambda item: (win_path(item.path) + ":") in log
    if dest_fs == "ntfs":
        try:
            sh(f"ntfsfix -n {q(volume)}")
        except ToolFailed as e:
            findings.append(f"{label}: ntfsfix -n: {e}")
        mount = FuseMount(volume, os.path.join(work, label + "-mnt"), read_only=True)
        try:
            root = mount.folder
            expected = set()
            for item in case.items:
                if below_link(case, item.path):
                    continue
                at = root + item.path
                if item.kind == "link":
                    data, _, is_mount = item.link
                    if is_mount:
                        if os.path.lexists(at):
                            findings.append(f"{label}: {item.path}: a mount point was made on the copy")
                        if log.count(win_path(item.path) + ":") != 1:
                            findings.append(f"{label}: {item.path}: the mount point is not named once")
                        continue
                    expected.add(item.path)
                    try:
                        kept = read_xattr(at, "system.ntfs_reparse_data", follow=False)
                    except OSError as e:
                        findings.append(f"{label}: {item.path}: no link on the copy ({e.strerror})")
                        continue
                    if kept != data:
                        findings.append(f"{label}: {item.path}: the link data differs")
                    continue
                expected.add(item.path)
                if item.kind == "folder":
                    if not os.path.isdir(at):
                        findings.append(f"{label}: {item.path}: folder missing")
                    continue
                want = expected_bytes(item)
                try:
                    with open(at, "rb") as f:
                        got = f.read()
                except OSError as e:
                    findings.append(f"{label}: {item.path}: cannot be read on the copy ({e.strerror})")
                    continue
                if got != want:
                    findings.append(f"{label}: {item.path}: bytes differ ({len(got)} for {len(want)})")
                if "sacl" in item.extras:
                    kept = read_xattr(at, "system.ntfs_acl")
                    if sacl_of(kept) != sacl_of(item.extras["sacl"]):
                        findings.append(f"{label}: {item.path}: the audit list was not kept")
                for name, value in item.extras.get("streams", {}).items():
                    try:
                        if read_xattr(at, name) != value:
                            findings.append(f"{label}: {item.path}: stream {name} differs")
                    except OSError:
                        findings.append(f"{label}: {item.path}: stream {name} missing")
                if "short" in item.extras:
                    kept = read_xattr(at, "system.ntfs_dos_name").decode(errors="replace")
                    if kept != item.extras["short"]:
                        findings.append(f"{label}: {item.path}: short name {kept}, not {item.extras['short']}")
            found = set()
            for folder, dirs, files in os.walk(root + "/Tree", followlinks=False):
                for name in dirs + files:
                    found.add((folder + "/" + name)[len(root):])
            for extra in sorted(found - expected)[:5]:
                findings.append(f"{label}: {extra}: on the copy but not in the tree (a link walked?)")
        finally:
            mount.close()
        return
    try:
        sh(f"fsck.fat -n {q(volume)}")
    except ToolFailed as e:
        findings.append(f"{label}: fsck.fat -n: {e}")
    listing = sh(MTOOLS + f"mdir -/ -b -i {q(volume)} ::/Tree || true")
    present = {line.rstrip("/").lower()[2:] for line in listing.splitlines() if line.startswith("::")}
    # Items FAT takes as one name (case twins; a trailing dot is cut): one
    # of each group is copied, the others named.
    groups = {}
    for item in case.items:
        if item.path == "/Tree" or below_link(case, item.path):
            continue
        if item.kind == "link":
            if item.path.lower() in present:
                findings.append(f"{label}: {item.path}: a link became an item on FAT")
            if log.count(win_path(item.path) + ":") != 1:
                findings.append(f"{label}: {item.path}: the link is not named once")
            continue
        groups.setdefault(item.path.lower().rstrip("."), []).append(item)
    for key, members in groups.items():
        kept = [m for m in members if not named(m)]
        if key not in present:
            if kept:
                findings.append(f"{label}: {kept[0].path}: missing and not named")
            continue
        if len(kept) != 1:
            findings.append(f"{label}: {members[0].path}: {len(kept)} of {len(members)} names unnamed on FAT")
            continue
        item = kept[0]
        if item.kind == "file" and len(expected_bytes(item)) < 6 * MIB:
            got = subprocess.run(MTOOLS + f"mtype -i {q(volume)} {q('::' + item.path)}", shell=True,
                                 capture_output=True).stdout
            if got != expected_bytes(item):
                findings.append(f"{label}: {item.path}: bytes differ on FAT")
    for extra in sorted(present - set(groups))[:5]:
        findings.append(f"{label}: {extra}: on the copy but not in the tree (a link walked?)")


def sacl_of(sd):
    if len(sd) < 20 or not sd[2] & 0x10:
        return None
    at = struct.unpack_from("<I", sd, 12)[0]
    if not at or at + 4 > len(sd):
        return None
    return bytes(sd[at:at + struct.unpack_from("<H", sd, at + 2)[0]])


def can_run():
    """The reason the trees cannot be made here, or None: the volumes are
    made and read through ntfs-3g (FUSE), which needs root and /dev/fuse."""
    if os.geteuid() != 0 or not os.access("/dev/fuse", os.R_OK | os.W_OK) or not shutil.which("ntfs-3g"):
        return "the trees are made and read through ntfs-3g (FUSE), which needs root and /dev/fuse"
    return None


def run_case(build, source, seed, work, out=print):
    """The runner's entry (run.py): makes and runs the case of `seed` in
    `work`; its findings, or None when it cannot be run here."""
    reason = can_run()
    if reason:
        out(f"  not run: {reason}")
        return None
    case, findings = make_and_run(seed, build, source, work, out)
    if findings and seed in FAULT_SEEDS:
        out(f"  (seed {seed} once found: {FAULT_SEEDS[seed]})")
    return findings


def make_and_run(seed, build, source, work, out=print):
    """Makes the case of `seed` in `work` and runs it; the case and its
    findings, one line each (none: the case passed)."""
    case = draw(seed)
    out(case.describe())
    findings = []
    volume = os.path.join(work, "source.img")
    with open(volume, "wb") as f:
        f.truncate(VOLUME_BYTES)
    (make_ntfs if case.fs == "ntfs" else make_fat)(case, volume, work)
    type_byte = {"ntfs": "7", "fat32": "c", "fat16": "6"}[case.fs]

    # The clone by files, verified, through the wizard; check-clone judges.
    machine = os.path.join(work, "clone-pc")
    new_machine(build, machine, 2)
    put_volume(machine, 0, volume, type_byte)
    code, log = run_program(build, machine, open(os.path.join(source, "apps/drummetworks/clone.script")).read(),
                            work, "clone")
    if code != 0:
        findings.append(f"clone: drummetworks ended {code}: {log[-800:]}")
    check = subprocess.run([os.path.join(source, "scripts/check-clone"), machine, "0", "1"], capture_output=True,
                           timeout=600)
    mounts = [i.path for i in case.items if i.kind == "link" and i.link[2]]
    for line in check.stdout.decode(errors="replace").splitlines():
        if not line.startswith("FAIL"):
            continue
        if any(line.endswith(f"{m}: missing on the copy") for m in mounts):
            continue
        findings.append("clone: check-clone: " + line)

    # The migration of the ticked tree onto NTFS and onto FAT32.
    for dest_fs, type_text, make in (("ntfs", "7", "mkntfs -F -f -q -L TARGET -s 512 -p 2048 -H 255 -S 63"),
                                     ("fat", "c", "mkfs.fat -F 32 -n TARGET -h 2048 -S 512")):
        machine = os.path.join(work, "migrate-" + dest_fs + "-pc")
        new_machine(build, machine, 2)
        put_volume(machine, 0, volume, type_byte)
        target = os.path.join(work, "target.img")
        with open(target, "wb") as f:
            f.truncate(VOLUME_BYTES)
        sh(f"{make} {q(target)} >/dev/null")
        put_volume(machine, 1, target, type_text)
        code, log = run_program(build, machine, MIGRATE_SCRIPT.format(destination="D:\\\\"), work,
                                "migrate-" + dest_fs)
        if code != 0 or "message box" not in log:
            findings.append(f"migrate-{dest_fs}: drummetworks ended {code}: {log[-800:]}")
            continue
        judge_migration(case, machine, log, dest_fs, work, findings)
    return case, findings
