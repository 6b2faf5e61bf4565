"""A simulated PC for Yarv's end-to-end tests: a machine folder whose disks
are filled by Debian's tools (sfdisk, mkfs.fat and mtools, mkntfs and
ntfs-3g), archives written by the tests' own archive writer
(tests/support/yarv_archive.py, written from the archive layout alone), the
real program (build/bin/yarv) run headless, and the readers that judge what
it did (cmp, sfdisk, fsck.fat, mtools, ntfsfix, ntfsls, ntfscat)."""

import json
import os
import shutil
import subprocess
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
WRITER = os.path.join(HERE, "..", "support", "yarv_archive.py")
MIB = 2048  # 512-byte sectors


class Failed(Exception):
    pass


TIMES = {}


def sh(command, check=True, capture=True):
    t = time.time()
    result = subprocess.run(command, shell=True, text=True, capture_output=capture)
    word = command.split()[0]
    TIMES[word] = TIMES.get(word, 0) + time.time() - t
    if check and result.returncode != 0:
        raise Failed("%s\n%s%s" % (command, result.stdout, result.stderr))
    return result


def copy_bytes(source, source_at, target, target_at, length, into_new=False):
    """Copies a byte range between files. Into a new (empty) file, chunks of
    zeros are left as holes, so that images stay sparse."""
    chunk = 1 << 20
    with open(source, "rb") as src, open(target, "r+b") as dst:
        src.seek(source_at)
        done = 0
        while done < length:
            data = src.read(min(chunk, length - done))
            if not data:
                break
            if not into_new or data.count(0) != len(data):
                dst.seek(target_at + done)
                dst.write(data)
            elif dst.seek(0, 2) < target_at + done + len(data):
                dst.truncate(target_at + done + len(data))
            done += len(data)


class Pc:
    """One machine folder in `work`, run by the programs of the build folder `build`."""

    def __init__(self, build, work, name):
        self.build, self.work, self.name = build, work, name
        self.pc = os.path.join(work, "pc")
        self.mounts = []
        self.disks = []
        self.exit_code = None

    def new_pc(self, disks):
        """disks: {number: (MiB, native sector size)}."""
        sh("%s new %s" % (self.bin("simpc"), self.pc))
        for disk, (mib, sector) in sorted(disks.items()):
            sh("%s add-disk %s %d --size %dM --sector %d --model 'Test Disk %d'"
               % (self.bin("simpc"), self.pc, disk, mib, sector, disk))
        self.disks = sorted(disks)

    def mount(self, name, letter, host, drive_type="fixed", read_only=False):
        """A host folder shown inside the PC as a whole drive letter."""
        os.makedirs(host, exist_ok=True)
        lines = ["", "[mount %s]" % name, "path = %s:" % letter, "host = %s" % host,
                 "drive_type = %s" % drive_type]
        if read_only:
            lines.append("read_only = yes")
        with open(os.path.join(self.pc, "machine.ini"), "a") as f:
            f.write("\n".join(lines) + "\n")

    def table(self, disk, entries):
        """An MBR by sfdisk; entries (start, size, type[, bootable]) count
        the disk's own sectors (sfdisk writes the numbers as given, whatever
        sector size it takes the image file for)."""
        lines = ["label: dos"] + ["start=%d, size=%d, type=%x%s" % (e[0], e[1], e[2], ", bootable" if e[3:] and e[3]
                                                                   else "") for e in entries]
        sh("sfdisk -q %s <<'EOF'\n%s\nEOF" % (self.image(disk), "\n".join(lines)))

    def letters(self, expected):
        """The letters the machine gives its volumes (kept from now on) must be
        `expected`: [(letter, disk, partition number)]."""
        shown = sh("%s show %s" % (self.bin("simpc"), self.pc)).stdout
        volumes = shown.split("Volumes")[-1].splitlines()
        for letter, disk, part in expected:
            if not any(line.split()[:1] == [letter] and line.split()[2:4] == [str(disk), str(part)]
                       for line in volumes):
                raise Failed("the PC does not letter its volumes as the test expects:\n" + shown)

    def write_archive_spec(self, spec):
        """Writes the archive a spec describes (see yarv_archive.py); returns the files written."""
        spec = dict(spec)
        spec.setdefault("program", os.path.join(self.build, "stage", "Yarv", "Yarv.exe"))
        path = os.path.join(self.work, "archive-spec.json")
        with open(path, "w") as f:
            json.dump(spec, f)
        return sh("python3 %s %s" % (WRITER, path)).stdout.split()

    def snapshot(self):
        """Copies of every disk image as they are now (for `unchanged`)."""
        folder = os.path.join(self.work, "before")
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        for disk in self.disks:
            sh("cp --sparse=always %s %s" % (self.image(disk), self.before(disk)))

    def before(self, disk):
        return os.path.join(self.work, "before", "disk%d.img" % disk)

    def unchanged(self, disks):
        for disk in disks:
            if sh("cmp %s %s" % (self.before(disk), self.image(disk)), check=False).returncode:
                raise Failed("disk %d changed" % disk)

    def run_yarv(self, lines, run_path, tail=None, expect_ok=True):
        """Runs the program headless with the script's lines (DRUM_IMAGE_PATH
        names its file on the PC); returns its dialog trace, message box
        texts included."""
        script = os.path.join(self.work, "run.script")
        with open(script, "w") as f:
            f.write("\n".join(lines) + "\n")
        log = os.path.join(self.work, "run.log")
        command = [self.bin("yarv"), "--machine", self.pc, "--ui", "headless", "--script", script, "--log", log]
        if tail:
            command += ["--"] + tail.split()
        env = dict(os.environ)
        env.pop("DRUM_IMAGE_PATH", None)
        if run_path:
            env["DRUM_IMAGE_PATH"] = run_path
        started = time.time()
        result = subprocess.run(command, env=env, text=True, capture_output=True, timeout=600)
        TIMES["yarv"] = TIMES.get("yarv", 0) + time.time() - started
        trace = ""
        if os.path.exists(log):
            with open(log, errors="replace") as f:
                trace = f.read()
        self.exit_code = result.returncode
        if expect_ok and result.returncode != 0:
            raise Failed("yarv ended with %d\n%s%s\n%s" % (result.returncode, result.stdout, result.stderr, trace))
        return trace

    def entries(self, disk):
        """The MBR entries of a disk image as sfdisk -d reads them: start,
        size (numbers as stored), type (hex text) and the active flag."""
        dump = sh("sfdisk -d %s" % self.image(disk)).stdout
        out = []
        for line in dump.splitlines():
            if not line.startswith(self.image(disk)):
                continue
            fields = [part.strip() for part in line.split(":", 1)[1].split(",")]
            values = dict(f.split("=", 1) for f in fields if "=" in f)
            out.append({"start": int(values["start"]), "size": int(values["size"]), "type": values["type"],
                        "bootable": "bootable" in fields})
        return out

    def machine_log(self):
        with open(os.path.join(self.pc, "machine.log"), errors="replace") as f:
            return f.read()

    def bin(self, name):
        return os.path.join(self.build, "bin", name)

    def image(self, disk):
        return os.path.join(self.pc, "disk%d.img" % disk)

    def write_at(self, disk, sector, data_file):
        copy_bytes(data_file, 0, self.image(disk), sector * 512, os.path.getsize(data_file))

    def extract(self, disk, start, count, name):
        out = os.path.join(self.work, name)
        with open(out, "wb"):
            pass
        copy_bytes(self.image(disk), start * 512, out, 0, count * 512, into_new=True)
        return out

    def fat32(self, path, sectors, start, tree, label):
        sh("rm -f %s && truncate -s %d %s" % (path, sectors * 512, path))
        sh("mkfs.fat -F 32 -s 1 -h %d -n %s %s >/dev/null" % (start, label, path))
        env = "MTOOLS_SKIP_CHECK=1 "
        for rel in sorted(tree):
            parts = rel.split("/")
            for depth in range(1, len(parts)):
                sh(env + "mmd -D s -i %s ::/%s 2>/dev/null" % (path, "/".join(parts[:depth])), check=False)
            host = os.path.join(self.work, "put.bin")
            with open(host, "wb") as f:
                f.write(tree[rel])
            sh(env + "mcopy -o -i %s %s '::/%s'" % (path, host, rel))

    def ntfs(self, path, sectors, start, tree, label):
        sh("rm -f %s && truncate -s %d %s" % (path, sectors * 512, path))
        sh("mkntfs -F -Q -q -s 512 -p %d -H 255 -S 63 -L %s %s" % (start, label, path))
        if not tree:
            return
        mount = os.path.join(self.work, "mnt")
        os.makedirs(mount, exist_ok=True)
        sh("ntfs-3g %s %s" % (path, mount))
        self.mounts.append(mount)
        try:
            for rel in sorted(tree):
                target = os.path.join(mount, rel)
                os.makedirs(os.path.dirname(target), exist_ok=True)
                with open(target, "wb") as f:
                    f.write(tree[rel])
        finally:
            sh("fusermount -u %s" % mount)
            self.mounts.remove(mount)

    def unmount_all(self):
        for mount in self.mounts:
            sh("fusermount -u %s" % mount, check=False)

    def set_ini(self, section, values):
        path = os.path.join(self.pc, "machine.ini")
        with open(path) as f:
            lines = f.read().split("\n")
        out, inside = [], False
        for line in lines:
            stripped = line.strip()
            if stripped.startswith("["):
                inside = stripped.lower() == "[%s]" % section
            key = stripped.split("=")[0].strip().lower() if "=" in stripped else None
            if inside and key in values:
                line = "%s = %s" % (key, values[key])
            out.append(line)
        with open(path, "w") as f:
            f.write("\n".join(out))

    def add_ini_key(self, section, key, value):
        """Adds `key = value` to a section of machine.ini that has no such key yet."""
        path = os.path.join(self.pc, "machine.ini")
        with open(path) as f:
            lines = f.read().split("\n")
        for i, line in enumerate(lines):
            if line.strip().lower() == "[%s]" % section:
                lines.insert(i + 1, "%s = %s" % (key, value))
                break
        else:
            raise Failed("machine.ini has no section [%s]" % section)
        with open(path, "w") as f:
            f.write("\n".join(lines))

    def set_registry(self, key, name, value):
        path = os.path.join(self.pc, "registry.reg")
        with open(path, "rb") as f:
            text = f.read().decode("utf-16")
        escaped = value.replace("\\", "\\\\")
        text = text.rstrip("\r\n") + '\r\n\r\n[%s]\r\n"%s"="%s"\r\n' % (key, name, escaped)
        with open(path, "wb") as f:
            f.write(text.encode("utf-16"))

    def read_file(self, volume, fs, rel):
        out = os.path.join(self.work, "read.bin")
        if os.path.exists(out):
            os.remove(out)
        if fs == "fat":
            r = sh("MTOOLS_SKIP_CHECK=1 mcopy -n -i %s '::/%s' %s" % (volume, rel, out), check=False)
        else:
            r = sh("ntfscat %s '%s' > %s" % (volume, "/" + rel, out), check=False)
        if r.returncode:
            return None
        with open(out, "rb") as f:
            return f.read()

    def list_files(self, volume, fs):
        if fs == "fat":
            text = sh("MTOOLS_SKIP_CHECK=1 mdir -/ -b -i %s ::/" % volume).stdout
            names = [line.strip()[3:] for line in text.splitlines() if line.strip().startswith("::/")]
            files = []
            for name in names:
                if sh("MTOOLS_SKIP_CHECK=1 mdir -b -i %s '::/%s/' >/dev/null 2>&1" % (volume, name),
                      check=False).returncode:
                    files.append(name)
            return files
        files = []

        def walk(path):
            text = sh("ntfsls -F -p '%s' %s" % (path or "/", volume)).stdout
            for line in text.splitlines():
                name = line.strip()
                if not name or name.startswith("$") or name.rstrip("/") in (".", ".."):
                    continue
                if name.endswith("/"):
                    walk(path + "/" + name[:-1])
                else:
                    files.append((path + "/" + name).lstrip("/"))
        walk("")
        return files

    def fsck_fat(self, volume):
        r = sh("fsck.fat -n %s" % volume, check=False)
        if r.returncode:
            raise Failed("fsck.fat -n finds the volume damaged:\n" + r.stdout + r.stderr)

    def fsck_ntfs(self, volume):
        r = sh("ntfsfix -n %s" % volume, check=False)
        if r.returncode:
            raise Failed("ntfsfix -n finds the volume damaged:\n" + r.stdout + r.stderr)

    def cmp_restored_volume(self, source, disk, start, sectors, what):
        """A FAT32 or NTFS volume restored from `source` to `start` of `disk`
        (512-byte units): every byte as the source has it but the geometry
        fields (bytes 24 to 31) of its boot sector and of the boot sector's
        backup (FAT32: the sector the boot sector names; NTFS: the volume's
        last counted sector), which must agree with each other and name the
        partition's own start as hidden sectors (disks of 512-byte sectors)."""
        import struct
        with open(source, "rb") as f:
            boot = f.read(512)
        if boot[3:11] == b"NTFS    ":
            backup = struct.unpack_from("<Q", boot, 40)[0] * struct.unpack_from("<H", boot, 11)[0]
        else:
            backup = struct.unpack_from("<H", boot, 50)[0] * struct.unpack_from("<H", boot, 11)[0]
        if not 0 < backup < sectors * 512:
            raise Failed("%s: the source holds no backup boot sector" % what)
        at = start * 512
        self.cmp_range(source, 0, self.image(disk), at, 24, what + ", its first bytes")
        self.cmp_range(source, 32, self.image(disk), at + 32, backup + 24 - 32, what)
        self.cmp_range(source, backup + 32, self.image(disk), at + backup + 32, sectors * 512 - backup - 32, what)
        with open(self.image(disk), "rb") as f:
            f.seek(at + 24)
            primary = f.read(8)
            f.seek(at + backup + 24)
            second = f.read(8)
        if primary != second:
            raise Failed("%s: the boot sector's bytes 24-31 (%s) differ from its backup's (%s)"
                         % (what, primary.hex(), second.hex()))
        hidden = struct.unpack_from("<I", primary, 4)[0]
        if hidden != start:
            raise Failed("%s: the boot sector names %d hidden sectors, the partition starts at %d" % (what, hidden, start))

    def cmp_range(self, a, a_at, b, b_at, length, what):
        if length <= 0:
            return
        r = sh("cmp -i %d:%d -n %d %s %s" % (a_at, b_at, length, a, b), check=False)
        if r.returncode:
            raise Failed("%s differs: %s" % (what, r.stdout.strip()))


def run_test(name, prefix, keep, make, body):
    """Runs body(pc) on the Pc that make(work) makes in a fresh scratch
    folder: 0 when it passes, 1 when it fails (the reason printed). The
    folder and any mount in it go afterwards, unless `keep`."""
    work = tempfile.mkdtemp(prefix=prefix)
    pc = make(work)
    try:
        body(pc)
        if os.environ.get("YARV_TEST_TIMES"):
            print("  times: %s" % sorted(TIMES.items(), key=lambda kv: -kv[1])[:8])
        return 0
    except (Failed, subprocess.TimeoutExpired) as e:
        print("FAIL: %s\n%s" % (name, e))
        return 1
    finally:
        pc.unmount_all()
        if keep:
            print("  kept " + work)
        else:
            shutil.rmtree(work, ignore_errors=True)
