#!/usr/bin/env bash
# scripts/check-clone against copies made and damaged by other tools: a copy
# taken with cp of the source image must be found whole, and each damage
# below must be found (exit 1, with a FAIL line naming what was damaged),
# whatever else is right. The sources are the demo PCs' system disks (MBR and
# GPT, NTFS with a Windows tree, given streams, hard links, a short name, an
# extended attribute, an object id, a placeholder and junctions through
# ntfs-3g, a boot store on the GPT disk's EFI system partition) and a FAT32
# stick filled by mtools; the damage is done with dd, a read-write ntfs-3g
# mount, ntfslabel, sgdisk, hivexregedit and mtools. Then the GPT demo PC is
# cloned by the program itself, and the copy with its repaired boot store
# must be found whole. (main_job_test.sh runs check-clone on disks listed as
# devices.)
#   check_clone_test.sh BUILD_DIR SOURCE_DIR
set -uo pipefail
build=$1 source=$2
check=$source/scripts/check-clone
# check-clone reads NTFS through read-only ntfs-3g mounts, and the damage
# below is done through read-write ones.
if [ "$(id -u)" -ne 0 ] || [ ! -w /dev/fuse ] || ! command -v ntfs-3g >/dev/null; then
  echo "not run: needs root and /dev/fuse for ntfs-3g mounts"
  exit 77
fi
work=$(mktemp -d)
ntfs_pid= loop=
cleanup() {
  if [ -n "$ntfs_pid" ]; then
    fusermount -u "$work/mnt" 2>/dev/null
    wait "$ntfs_pid"
  fi
  [ -z "$loop" ] || losetup -d "$loop"
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
export MTOOLS_SKIP_CHECK=1

# A machine folder in $work/$1 whose disk 0 is $2 and disk 1 is $3.
pair() {
  local pc=$work/$1
  rm -rf "$pc"
  "$build/bin/simpc" new "$pc" >/dev/null
  "$build/bin/simpc" add-disk "$pc" 0 --image "$2" >/dev/null || exit 1
  "$build/bin/simpc" add-disk "$pc" 1 --image "$3" >/dev/null || exit 1
  echo "$pc"
}

# expect CODE NAME PATTERN DAMAGE...: copies the pristine copy, runs DAMAGE
# on it, and wants check-clone to exit with CODE (and, for 1, a FAIL line
# that matches the extended regular expression PATTERN).
expect() {
  local want=$1 name=$2 pattern=$3
  shift 3
  cp --sparse=always "$pristine" "$copy"
  "$@"
  local pc out got
  pc=$(pair case "$src" "$copy")
  out=$("$check" "$pc" 0 1 2>&1)
  got=$?
  if [ "$got" -ne "$want" ] || { [ "$want" -eq 1 ] && ! grep -Eq "^FAIL: .*($pattern)" <<<"$out"; }; then
    echo "FAILED: $name: check-clone exited $got, wanted $want${pattern:+ with a FAIL matching '$pattern'}"
    echo "$out" | sed 's/^/    /'
    failures=$((failures + 1))
  else
    echo "ok: $name (exit $got)$(grep -E -m1 "^FAIL: .*($pattern)|^NOT CHECKED" <<<"$out" | sed 's/^/: /')"
  fi
}
nothing() { :; }
# expect_found TITLE DAMAGE PATTERN WHAT [DAMAGE PATTERN WHAT]...: runs each
# DAMAGE, in order, on one copy of the pristine copy, and wants check-clone
# to exit 1 with a FAIL line matching each PATTERN: each damage found by
# itself, whatever the others did.
expect_found() {
  local title=$1
  shift
  local args=("$@") i out got pc missed=0
  cp --sparse=always "$pristine" "$copy"
  for ((i = 0; i < ${#args[@]}; i += 3)); do "${args[i]}"; done
  pc=$(pair case "$src" "$copy")
  out=$("$check" "$pc" 0 1 2>&1)
  got=$?
  for ((i = 0; i < ${#args[@]}; i += 3)); do
    if [ "$got" -eq 1 ] && grep -Eq "^FAIL: .*(${args[i + 1]})" <<<"$out"; then
      echo "ok: $title: ${args[i + 2]}: $(grep -E -m1 "^FAIL: .*(${args[i + 1]})" <<<"$out")"
    else
      echo "FAILED: $title: ${args[i + 2]}: check-clone exited $got, with no FAIL matching '${args[i + 1]}'"
      failures=$((failures + 1))
      missed=1
    fi
  done
  [ "$missed" -eq 0 ] || echo "$out" | sed 's/^/    /'
}

# The NTFS partition (from byte $part of the disk image) as a loop device, $loop.
ntfs_attach() { loop=$(losetup -o "$part" -f --show "$1") || { echo "no loop device"; exit 1; }; }
ntfs_detach() { losetup -d "$loop"; loop=; }
# Values of ntfs-3g's system.ntfs_* attributes for the programs below.
cat >"$work/ntfs_values.py" <<'PY'
import os, struct
def set_junction(path, target):
    """Makes the folder at `path` a junction to `target` ("C:\\Windows")."""
    sub, shown = ("\\??\\" + target).encode("utf-16-le"), target.encode("utf-16-le")
    body = struct.pack("<HHHH", 0, len(sub), len(sub) + 2, len(shown)) + sub + b"\0\0" + shown + b"\0\0"
    os.setxattr(path, "system.ntfs_reparse_data", struct.pack("<IHH", 0xA0000003, len(body), 0) + body,
                follow_symlinks=False)
def wsl_uid(uid):
    """Extended attributes holding WSL's LXUID."""
    return struct.pack("<IBBH", 20, 0, 5, 4) + b"LXUID\0" + struct.pack("<I", uid) + b"\0\0"
def placeholder(blob, tag=0x9000001A):
    """Reparse data of a cloud files placeholder (a file's, or with the
    tag 0x9000701A a folder's)."""
    return struct.pack("<IHH", tag, len(blob), 0) + blob
def set_symlink(path, target):
    """Makes the file at `path` a symbolic link to the absolute `target`."""
    sub, shown = ("\\??\\" + target).encode("utf-16-le"), target.encode("utf-16-le")
    body = struct.pack("<HHHHI", 0, len(sub), len(sub), len(shown), 0) + sub + shown
    os.setxattr(path, "system.ntfs_reparse_data", struct.pack("<IHH", 0xA000000C, len(body), 0) + body,
                follow_symlinks=False)
def app_alias(package, application, program):
    """Reparse data of an app execution alias."""
    body = struct.pack("<I", 3) + b"".join(t.encode("utf-16-le") + b"\0\0" for t in (package, application, program))
    return struct.pack("<IHH", 0x8000001B, len(body), 0) + body
def partition_device(signature=None, offset=None, disk=None, partition=None):
    """A boot store's device record naming a partition: of an MBR disk by
    its signature and byte offset, or of a GPT disk by the disk's and the
    partition's GUIDs (texts)."""
    import uuid
    d = bytearray(88)
    struct.pack_into("<III", d, 16, 6, 0, 0x48)
    if disk is None:
        struct.pack_into("<Q", d, 32, offset)
        struct.pack_into("<II", d, 52, 1, signature)
    else:
        d[32:48] = uuid.UUID(partition).bytes_le
        d[56:72] = uuid.UUID(disk).bytes_le
    return bytes(d)
def reg_lines(values):
    """A .reg file's text of {key: {name: bytes}} (binary values)."""
    out = ["Windows Registry Editor Version 5.00", ""]
    for key, named in values.items():
        out.append("[" + key + "]")
        for name, data in named.items():
            out.append('"' + name.replace("\\", "\\\\") + '"=hex:' + ",".join(f"{b:02x}" for b in data))
        out.append("")
    return "\n".join(out) + "\n"
PY
# rebind.py HIVE KEY OLD NEW [OLD NEW]...: in every binary value under KEY
# of the hive file, each byte string OLD (hex) becomes NEW, merged in with
# hivexregedit, as a clone's repair names the copy's partitions where the
# source's named its own.
cat >"$work/rebind.py" <<'PY'
import re, subprocess, sys, tempfile
from ntfs_values import reg_lines
hive, key, pairs = sys.argv[1], sys.argv[2], sys.argv[3:]
text = subprocess.run(["hivexregedit", "--export", hive, key], check=True, capture_output=True).stdout.decode()
text = re.sub(r"\\\n\s*", "", text)
changed, current = {}, None
for line in text.splitlines():
    if line.startswith("["):
        current = line.strip()[1:-1]
        continue
    m = re.match(r'^"((?:[^"\\]|\\.)*)"=hex(?:\(3\))?:(.*)$', line)
    if not m or current is None:
        continue
    data = bytes.fromhex(m.group(2).replace(",", ""))
    new = data
    for i in range(0, len(pairs), 2):
        new = new.replace(bytes.fromhex(pairs[i]), bytes.fromhex(pairs[i + 1]))
    if new != data:
        changed.setdefault(current, {})[re.sub(r"\\(.)", r"\1", m.group(1))] = new
assert changed, "nothing to rebind"
with tempfile.NamedTemporaryFile("w", suffix=".reg", delete=False) as f:
    f.write(reg_lines(changed))
subprocess.run(["hivexregedit", "--merge", hive, f.name], check=True)
PY
# ntfs_edit IMAGE <<'PY' ... PY: runs the Python program on standard input
# in the root of a read-write ntfs-3g mount of IMAGE's NTFS partition (with
# ntfs_values.py at hand).
ntfs_edit() {
  ntfs_attach "$1"
  mkdir -p "$work/mnt"
  ntfs-3g -o no_detach,streams_interface=xattr "$loop" "$work/mnt" 2>>"$work/ntfs-3g.log" &
  ntfs_pid=$!
  local i
  for i in $(seq 100); do mountpoint -q "$work/mnt" && break; sleep 0.1; done
  (cd "$work/mnt" && PYTHONPATH=$work python3 -)
  local status=$?
  fusermount -u "$work/mnt"
  wait "$ntfs_pid"  # ntfs-3g has written everything back when it ends
  ntfs_pid=
  ntfs_detach
  [ "$status" -eq 0 ] || { echo "the damage itself failed ($status)"; exit 1; }
}

# ---- MBR NTFS: the demo PC's system disk ----
"$build/bin/simpc" demo "$work/demo" >/dev/null
src=$work/source.img pristine=$work/pristine.img copy=$work/copy.img
cp --sparse=always "$work/demo/disk0.img" "$src"
part=$((2048 * 512))
# The source gains, through ntfs-3g: a user file whose name resembles a
# skipped one; a named stream; a second name of a file (a hard link); a file
# with a short name; a WSL extended attribute; an object id; a cloud files
# placeholder (its own reparse tag, with data); a stream on the root; two
# junctions into the volume. The copy is taken then, and the source gains a
# system file that the copy leaves out.
ntfs_edit "$src" <<'PY'
import os
from ntfs_values import set_junction, wsl_uid, placeholder
docs = "Users/User/Documents"
open("notes on pagefile.sys.txt", "w").write("the user wrote this\n")
os.setxattr(docs + "/Report.doc", "user.Zone.Identifier", b"[ZoneTransfer]\r\nZoneId=3\r\n")
os.link(docs + "/Budget 2024.xls", "Users/User/Desktop/Budget link.xls")
open(docs + "/Long report name.txt", "w").write("a long name\n")
os.setxattr(docs + "/Long report name.txt", "system.ntfs_dos_name", b"LONGRE~1.TXT")
open("Users/User/wsl.txt", "w").write("from Linux\n")
os.setxattr("Users/User/wsl.txt", "system.ntfs_ea", wsl_uid(1000))
open("Users/User/tracked.txt", "w").write("tracked\n")
os.setxattr("Users/User/tracked.txt", "system.ntfs_object_id", bytes(range(16)))
open("Users/User/cloud.txt", "w").write("kept in the cloud\n")
os.setxattr("Users/User/cloud.txt", "system.ntfs_reparse_data", placeholder(b"PLACEHLD"))
os.setxattr(".", "user.rootnote", b"a stream of the root folder")
os.mkdir("Users/User/Docs")
set_junction("Users/User/Docs", "C:\\Users\\User\\Documents")
os.mkdir("Users/User/System")
set_junction("Users/User/System", "C:\\Windows")
PY
# And what every profile holds: a junction whose reparse data pass 128
# bytes, a file link with a long target, an app execution alias; a boot
# store whose boot manager and loader name the system partition (disk
# signature 5EED0001, offset 1 MiB); MBR boot code that prints a line on
# the serial port and starts the active partition's boot sector.
ntfs_edit "$src" <<'PY'
import os, shutil, subprocess
from ntfs_values import set_junction, set_symlink, app_alias, partition_device, reg_lines
os.makedirs("Users/User/AppData/Roaming")
os.mkdir("Users/User/Application Data")
set_junction("Users/User/Application Data", "C:\\Users\\User\\AppData\\Roaming")
open("Users/User/Report link.doc", "w").close()
set_symlink("Users/User/Report link.doc",
            "C:\\Users\\User\\Documents\\Quarterly reports of the year 2024\\Report.doc")
os.makedirs("Users/User/AppData/Local/Microsoft/WindowsApps")
alias = "Users/User/AppData/Local/Microsoft/WindowsApps/winget.exe"
open(alias, "w").close()
os.setxattr(alias, "system.ntfs_reparse_data",
            app_alias("Microsoft.DesktopAppInstaller_8wekyb3d8bbwe", "Microsoft.DesktopAppInstaller_8wekyb3d8bbwe!winget",
                      "C:\\Program Files\\WindowsApps\\Microsoft.DesktopAppInstaller\\winget.exe"),
            follow_symlinks=False)
device = partition_device(signature=0x5EED0001, offset=1 << 20)
manager, loader = "{9dea862c-5cdd-4e70-acc1-f32b344d4795}", "{3b2c6f1e-7d4a-4c55-9e0f-1a2b3c4d5e6f}"
open("/tmp/devices.reg", "w").write(reg_lines({
    f"\\Objects\\{manager}\\Elements\\11000001": {"Element": device},
    f"\\Objects\\{loader}\\Elements\\11000001": {"Element": device},
    f"\\Objects\\{loader}\\Elements\\21000001": {"Element": device}}))
subprocess.run(["hivexregedit", "--merge", "Boot/BCD", "/tmp/devices.reg"], check=True)
os.unlink("/tmp/devices.reg")
# A user's file that is a boot store too, but no store the system starts from.
shutil.copyfile("Boot/BCD", "Users/User/Documents/BCD")
PY
cat >"$work/mbr.asm" <<'ASM'
; Says so on the screen (the BIOS's teletype), then moves itself to 0000:0600
; and starts the first sector of the active partition at 0000:7C00.
        bits 16
        org 0x7C00
        xor ax, ax
        mov ds, ax
        mov es, ax
        mov ss, ax
        mov sp, 0x7C00
        mov si, line
say:    lodsb
        test al, al
        jz said
        mov ah, 0x0E
        mov bx, 7
        int 0x10
        jmp say
said:   mov si, 0x7C00
        mov di, 0x0600
        mov cx, 0x100
        rep movsw
        jmp 0:(start_vbr - 0x7C00 + 0x0600)
start_vbr:
        mov bp, 0x0600 + 446 - 16
next:   add bp, 16
        cmp bp, 0x0600 + 510
        jae stop
        test byte [bp], 0x80
        jz next
        mov eax, [bp + 8]
        mov [0x0600 + (dap - 0x7C00) + 8], eax
        mov si, 0x0600 + (dap - 0x7C00)
        mov ah, 0x42
        int 0x13
        jc stop
        cmp word [0x7DFE], 0xAA55
        jne stop
        mov si, bp
        jmp 0:0x7C00
stop:   hlt
        jmp stop
dap:    db 16, 0
        dw 1, 0x7C00, 0
        dd 0, 0
line:   db "MBR BOOT CODE OF THE SOURCE", 13, 10, 0
        times 440 - ($ - $$) db 0
ASM
if command -v nasm >/dev/null; then
  nasm -f bin -o "$work/mbr.bin" "$work/mbr.asm" || exit 1
else
  printf '\063\300MBR boot code stand-in' >"$work/mbr.bin"
fi
dd if="$work/mbr.bin" of="$src" conv=notrunc status=none
# The copy as the clone leaves it: the source's bytes on a disk with a
# signature of its own (1A2B3C00), the copied system's MountedDevices and
# boot store naming the copy's partition by it.
cp --sparse=always "$src" "$pristine"
printf '\000\074\053\032' | dd of="$pristine" bs=1 seek=440 conv=notrunc status=none
ntfs_edit "$pristine" <<'PY'
import subprocess
for hive, key in (("Windows/System32/config/SYSTEM", "\\MountedDevices"), ("Boot/BCD", "\\Objects")):
    subprocess.run(["python3", "../rebind.py", hive, key, "0100ed5e", "003c2b1a"], check=True)
PY
ntfs_edit "$src" <<'PY'
open("hiberfil.sys", "w").write("hibernated\n")
PY

expect 0 "MBR NTFS: an exact copy (hiberfil.sys left out)" "" nothing
# Interrupted (SIGINT) while it reads the volumes through its mounts: it
# ends at once, and no mount and no loop device of it stays behind.
cp --sparse=always "$pristine" "$copy"
pc=$(pair case "$src" "$copy")
(exec "$check" "$pc" 0 1 >"$work/interrupted.txt" 2>&1) &
checker=$!
mount_seen=
for i in $(seq 600); do
  for attached in $(losetup -j "$copy" | cut -d: -f1); do
    mount_seen=$(grep "^$attached " /proc/mounts | cut -d' ' -f2)
  done
  [ -z "$mount_seen" ] || break
  kill -0 "$checker" 2>/dev/null || break
  sleep 0.1
done
kill -INT "$checker"
wait "$checker"
got=$?
left="$(losetup -j "$src")$(losetup -j "$copy")"
if [ -n "$mount_seen" ] && [ "$got" -eq 130 ] && ! grep -q " ${mount_seen%/*}" /proc/mounts && [ -z "$left" ] &&
  [ ! -e "${mount_seen%/*}" ]; then
  echo "ok: interrupted while its volumes were mounted: exit 130, nothing left mounted, attached or written"
else
  echo "FAILED: interrupted: check-clone exited $got (mounted: ${mount_seen:-never seen}); left attached: ${left:-none};" \
    "left mounted: $(grep -c " ${mount_seen%/*}" /proc/mounts)"
  sed 's/^/    /' "$work/interrupted.txt"
  failures=$((failures + 1))
fi
user_file_missing() { cp --sparse=always "$work/demo/disk0.img" "$copy"; }
expect 1 "MBR NTFS: a user file named like a system file is missing" "notes on pagefile.sys.txt: missing" user_file_missing
damage_file_bytes() {
  ntfs_attach "$copy"
  ntfscat "$loop" /Users/User/Documents/Report.doc >"$work/f"
  printf 'X' | dd of="$work/f" conv=notrunc status=none
  ntfscp -q -f "$loop" "$work/f" /Users/User/Documents/Report.doc
  ntfs_detach
}
# Adds DELTA to the 8-byte field at OFFSET of the $STANDARD_INFORMATION of
# PATH in the copy's NTFS, in its MFT record (8: modification time, 32: attributes).
patch_standard_information() {  # PATH OFFSET DELTA
  ntfs_attach "$copy"
  local inode
  inode=$(ntfsinfo -F "$1" "$loop" | sed -n 's/^Dumping Inode \([0-9]*\).*/\1/p')
  python3 - "$loop" "$inode" "$2" "$3" <<'PY'
import os, struct, sys
fd = os.open(sys.argv[1], os.O_RDWR)
boot = os.pread(fd, 512, 0)
bps, spc = struct.unpack_from("<HB", boot, 11)
mft, = struct.unpack_from("<Q", boot, 48)
rec = 1 << (256 - boot[64]) if boot[64] >= 128 else boot[64] * bps * spc
at = mft * bps * spc + int(sys.argv[2]) * rec
record = os.pread(fd, rec, at)
attr, = struct.unpack_from("<H", record, 20)
assert struct.unpack_from("<I", record, attr)[0] == 0x10  # $STANDARD_INFORMATION comes first
value, = struct.unpack_from("<H", record, attr + 20)
where = at + attr + value + int(sys.argv[3])
assert (where - at) % 512 < 502  # clear of the update sequence's sector ends
old, = struct.unpack("<Q", os.pread(fd, 8, where))
os.pwrite(fd, struct.pack("<Q", old + int(sys.argv[4])), where)
PY
  ntfs_detach
}
damage_file_time() { patch_standard_information /Windows/System32/Kernel32.dll 8 10000000; }
damage_folder_attributes() { patch_standard_information /Users/User/Documents 32 2; }
damage_boot_sector() { dd if=/dev/zero of="$copy" bs=512 seek=2048 count=1 conv=notrunc status=none; }
expect 1 "MBR NTFS: the copy's boot sector is zeroed" "ntfsfix" damage_boot_sector
# What NTFS holds beyond names and bytes, each changed alone on the copy.
stream_bytes() {
  ntfs_edit "$copy" <<'PY'
import os
os.setxattr("Users/User/Documents/Report.doc", "user.Zone.Identifier", b"[ZoneTransfer]\r\nZoneId=4\r\n")
PY
}
# The second name becomes a file of its own with the same bytes, times,
# attributes and descriptor, and its folder keeps its times.
link_split() {
  ntfs_edit "$copy" <<'PY'
import os
name, folder = "Users/User/Desktop/Budget link.xls", "Users/User/Desktop"
keep = {n: os.getxattr(name, "system.ntfs_" + n) for n in ("acl", "attrib", "times")}
folder_times = os.getxattr(folder, "system.ntfs_times")
data = open(name, "rb").read()
os.unlink(name)
open(name, "wb").write(data)
for n in ("acl", "attrib", "times"):
    os.setxattr(name, "system.ntfs_" + n, keep[n])
os.setxattr(folder, "system.ntfs_times", folder_times)
assert os.stat(name).st_ino != os.stat("Users/User/Documents/Budget 2024.xls").st_ino
PY
}
short_name_removed() {
  ntfs_edit "$copy" <<'PY'
import os
folder_times = os.getxattr("Users/User/Documents", "system.ntfs_times")
os.removexattr("Users/User/Documents/Long report name.txt", "system.ntfs_dos_name")
os.setxattr("Users/User/Documents", "system.ntfs_times", folder_times)
PY
}
# Administrators (S-1-5-32-544) become Users (S-1-5-32-545) as the owner.
owner_changed() {
  ntfs_edit "$copy" <<'PY'
import os, struct
path = "Users/User/Documents/Report.doc"
sd = bytearray(os.getxattr(path, "system.ntfs_acl"))
owner, = struct.unpack_from("<I", sd, 4)
count = sd[owner + 1]
last = owner + 8 + 4 * (count - 1)
assert struct.unpack_from("<I", sd, last)[0] == 544
struct.pack_into("<I", sd, last, 545)
os.setxattr(path, "system.ntfs_acl", bytes(sd))
PY
}
ea_changed() {
  ntfs_edit "$copy" <<'PY'
import os
from ntfs_values import wsl_uid
os.setxattr("Users/User/wsl.txt", "system.ntfs_ea", wsl_uid(1001))
PY
}
object_id_changed() {
  ntfs_edit "$copy" <<'PY'
import os
os.setxattr("Users/User/tracked.txt", "system.ntfs_object_id", bytes(range(1, 17)))
PY
}
placeholder_changed() {
  ntfs_edit "$copy" <<'PY'
import os
from ntfs_values import placeholder
os.setxattr("Users/User/cloud.txt", "system.ntfs_reparse_data", placeholder(b"PLACEHLX"), follow_symlinks=False)
PY
}
# The placeholder's data, behind its reparse point, written with ntfscp.
placeholder_data() {
  ntfs_attach "$copy"
  printf 'kept in the cloUd\n' >"$work/f"
  ntfscp -q -f "$loop" "$work/f" /Users/User/cloud.txt
  ntfs_detach
}
root_stream() {
  ntfs_edit "$copy" <<'PY'
import os
os.setxattr(".", "user.rootnote", b"a stream of the root Folder")
PY
}
# The root's descriptor given a DACL that lets everyone do everything.
root_dacl() {
  ntfs_edit "$copy" <<'PY'
import os, struct
everyone = bytes([1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0])
admins = bytes([1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 32, 2, 0, 0])
ace = struct.pack("<BBHI", 0, 3, 8 + len(everyone), 0x1F01FF) + everyone
acl = struct.pack("<BBHHH", 2, 0, 8 + len(ace), 1, 0) + ace
sd = struct.pack("<BBHIIII", 1, 0, 0x8004, 20, 20 + len(admins), 0, 20 + 2 * len(admins)) + admins + admins + acl
os.setxattr(".", "system.ntfs_acl", sd)
PY
}
junction_retargeted() {
  ntfs_edit "$copy" <<'PY'
from ntfs_values import set_junction
set_junction("Users/User/Docs", "C:\\Users\\User\\Desktop")
PY
}
# The junctions pointed at another letter, as a copy's links are pointed at
# the copied volumes: the same letter for both (accepted and listed), or
# two letters for the one volume of the source.
junctions_renamed() {  # LETTER_OF_DOCS LETTER_OF_SYSTEM (the other links get the first)
  DOCS=$1 SYSTEM=$2 ntfs_edit "$copy" <<'PY'
import os
from ntfs_values import set_junction, set_symlink
set_junction("Users/User/Docs", os.environ["DOCS"] + ":\\Users\\User\\Documents")
set_junction("Users/User/System", os.environ["SYSTEM"] + ":\\Windows")
set_junction("Users/User/Application Data", os.environ["DOCS"] + ":\\Users\\User\\AppData\\Roaming")
set_symlink("Users/User/Report link.doc",
            os.environ["DOCS"] + ":\\Users\\User\\Documents\\Quarterly reports of the year 2024\\Report.doc")
PY
}
junctions_moved_together() { junctions_renamed E E; }
junctions_moved_apart() { junctions_renamed E F; }
ntfs_label() { ntfs_attach "$copy"; ntfslabel "$loop" "Other" 2>/dev/null; ntfs_detach; }
boot_flag_cleared() { printf '\0' | dd of="$copy" bs=1 seek=446 conv=notrunc status=none; }
# What makes the copy start, and what the repair gave it.
mbr_code_zeroed() { dd if=/dev/zero of="$copy" bs=1 count=440 conv=notrunc status=none; }
signature_changed() { printf '\125\146\167\210' | dd of="$copy" bs=1 seek=440 conv=notrunc status=none; }
ntfs_code_zeroed() { dd if=/dev/zero of="$copy" bs=1 seek=$((part + 84)) count=426 conv=notrunc status=none; }
hidden_sectors_wrong() { printf '\077\0\0\0' | dd of="$copy" bs=1 seek=$((part + 28)) conv=notrunc status=none; }
# A file of the source put on the copy as it stands on the source.
source_file_back() {  # PATH
  ntfs_attach "$src"
  ntfscat "$loop" "$1" >"$work/from-source"
  ntfs_detach
  ntfs_attach "$copy"
  ntfscp -q -f "$loop" "$work/from-source" "$1"
  ntfs_detach
}
store_put_back() { source_file_back /Boot/BCD; }
# The copy's SYSTEM hive with TEXT (a .reg file's) merged in.
system_hive_merge() {  # TEXT
  REG=$1 ntfs_edit "$copy" <<'PY'
import os, subprocess
open("../merge.reg", "w").write(os.environ["REG"])
subprocess.run(["hivexregedit", "--merge", "Windows/System32/config/SYSTEM", "../merge.reg"], check=True)
PY
}
# The source's D: names a volume of another disk: on the copy it is lost,
# or it names the copy's system partition as C: does.
letter_removed() { system_hive_merge $'Windows Registry Editor Version 5.00\n\n[\\MountedDevices]\n"\\\\DosDevices\\\\D:"=-\n'; }
letter_doubled() {
  system_hive_merge $'Windows Registry Editor Version 5.00\n\n[\\MountedDevices]\n"\\\\DosDevices\\\\D:"=hex(3):00,3c,2b,1a,00,00,10,00,00,00,00,00\n'
}
# The user's copy of the boot store edited as the repair edits the system's.
user_store_edited() {
  ntfs_edit "$copy" <<'PY'
import subprocess
subprocess.run(["python3", "../rebind.py", "Users/User/Documents/BCD", "\\Objects", "0100ed5e", "003c2b1a"], check=True)
PY
}
hive_put_back() { source_file_back /Windows/System32/config/SYSTEM; }
junction_other_volume() {
  ntfs_edit "$copy" <<'PY'
from ntfs_values import set_junction
set_junction("Users/User/Docs", "D:\\Users\\User\\Documents")
PY
}
long_link_changed() {
  ntfs_edit "$copy" <<'PY'
from ntfs_values import set_symlink
set_symlink("Users/User/Report link.doc", "C:\\Users\\User\\Documents\\Quarterly reports of the year 2023\\Report.doc")
PY
}
alias_changed() {
  ntfs_edit "$copy" <<'PY'
import os
from ntfs_values import app_alias
os.setxattr("Users/User/AppData/Local/Microsoft/WindowsApps/winget.exe", "system.ntfs_reparse_data",
            app_alias("Microsoft.DesktopAppInstaller_8wekyb3d8bbwe", "Microsoft.DesktopAppInstaller_8wekyb3d8bbwe!winget",
                      "C:\\Program Files\\WindowsApps\\Microsoft.DesktopAppInstaller\\wingot.exe"),
            follow_symlinks=False)
PY
}
expect_found "MBR NTFS, each damage alone on the copy" \
  stream_bytes "Report.doc: the bytes of the named stream 'Zone.Identifier'" "a named stream's bytes differ" \
  link_split "Budget link.xls: a name of the same file as" "a hard link split in two" \
  short_name_removed "Long report name.txt: short name none on the copy, 'LONGRE~1.TXT'" "a short name removed" \
  owner_changed "Report.doc: owner S-1-5-32-545 on the copy, S-1-5-32-544" "a file's owner changed" \
  ea_changed "wsl.txt: the extended attribute LXUID has another value" "an extended attribute's value changed" \
  object_id_changed "tracked.txt: object id" "an object id changed" \
  placeholder_changed "cloud.txt: reparse data" "a placeholder's reparse data changed" \
  root_stream ": /: the bytes of the named stream 'rootnote'" "the root folder's stream changed" \
  root_dacl ": /: DACL" "the root folder's DACL lets everyone in" \
  junction_retargeted "Docs: link to" "a junction points elsewhere" \
  placeholder_data "cloud.txt: its bytes differ" "a placeholder's data changed" \
  damage_file_bytes "Report.doc: its bytes differ" "a byte of a file deep in the tree differs" \
  ntfs_label "volume label 'Other' on the copy" "the volume label changed" \
  damage_file_time "Kernel32.dll: modification time" "a file's modification time differs by a second" \
  damage_folder_attributes "Documents: attributes" "a folder's attributes differ (hidden)" \
  boot_flag_cleared "not marked active" "the copy is not marked active"
expect_found "MBR NTFS, what makes the copy start, each damage alone" \
  mbr_code_zeroed "MBR boot code .*is zeroed" "the MBR boot code zeroed" \
  store_put_back "BCD: device element .*names the source's partition 1" "the boot store put back to the source's" \
  hive_put_back "SYSTEM: MountedDevices .*names the source's partition 1" "the SYSTEM hive put back to the source's" \
  letter_doubled "SYSTEM: MountedDevices .DosDevices.D: names the copy's partition 1 where the source's names no" \
    "a drive letter of another disk's volume made a second letter of the system partition" \
  user_store_edited "Documents/BCD: (its bytes differ|modification time)" "a user's file that is a boot store edited"
# (Alone: each of these changes what the ones above are found by.)
expect 1 "MBR NTFS: a drive letter lost" 'SYSTEM: MountedDevices \\DosDevices\\D:, which the source has, is missing' \
  letter_removed
expect 1 "MBR NTFS: the disk signature changed" "MountedDevices .*names no partition of the copy" signature_changed
expect 1 "MBR NTFS: the NTFS boot code zeroed" "partition 1: the copy's NTFS volume boot code is zeroed" ntfs_code_zeroed
expect 1 "MBR NTFS: the hidden sectors field wrong" "partition 1: the copy's hidden sectors field is 63" hidden_sectors_wrong
expect_found "MBR NTFS, links, each change alone" \
  junction_other_volume "link to .* names [CD]: where other links name [CD]:" "a junction re-pointed to D: while others name C:" \
  long_link_changed "Report link.doc: link to" "a file link's long target changed" \
  alias_changed "winget.exe: reparse data" "an app execution alias changed"
expect 0 "MBR NTFS: both junctions name the copy's letter" "" junctions_moved_together
expect 1 "MBR NTFS: the junctions name two letters for one volume" "System: link to .* names F:" junctions_moved_apart
# The undamaged copy and one whose MBR boot code is zeroed, each started in
# QEMU (SeaBIOS, no KVM, no network, at most 15 s; the BIOS's screen on the
# serial port too) beside the proof's verdict on it: the source's boot code
# prints its line and starts the volume's boot sector on the one, and
# nothing of it runs on the other.
qemu_start() {  # IMAGE SERIAL_FILE
  printf '\370\003' >"$work/sercon-port"
  timeout 15 qemu-system-x86_64 -machine pc -m 64 -display none -monitor none -no-reboot -nic none \
    -fw_cfg name=etc/sercon-port,file="$work/sercon-port" -drive file="$1",format=raw,if=ide \
    -serial file:"$2" </dev/null >/dev/null 2>&1
}
if command -v qemu-system-x86_64 >/dev/null && command -v nasm >/dev/null; then
  for kind in undamaged damaged; do
    cp --sparse=always "$pristine" "$copy"
    [ "$kind" = undamaged ] || mbr_code_zeroed
    "$check" "$(pair case "$src" "$copy")" 0 1 >"$work/verdict.txt" 2>&1
    verdict=$?
    qemu_start "$copy" "$work/serial.txt"
    ran=no
    grep -q "MBR BOOT CODE OF THE SOURCE" "$work/serial.txt" && ran=yes
    echo "QEMU, the $kind copy: check-clone exits $verdict ($(grep -m1 -E '^FAIL|^The copy' "$work/verdict.txt"));" \
      "the source's boot code runs: $ran; the screen ends: $(tr -d '\r' <"$work/serial.txt" | grep -v '^ *$' | tail -2 | paste -sd '|')"
    want_verdict=0 want_ran=yes
    [ "$kind" = undamaged ] || want_verdict=1 want_ran=no
    if [ "$verdict" -ne "$want_verdict" ] || [ "$ran" != "$want_ran" ]; then
      echo "FAILED: QEMU, the $kind copy: wanted check-clone exit $want_verdict and its boot code run: $want_ran"
      failures=$((failures + 1))
    fi
  done
else
  echo "not run: starting a copy in QEMU needs qemu-system-x86_64 and nasm"
fi
# A folder behind a cloud placeholder's own reparse point holds a file: the
# mount does not walk into it, and the proof says so.
ntfs_edit "$pristine" <<'PY'
import os
from ntfs_values import placeholder
os.mkdir("Users/User/OneDrive")
open("Users/User/OneDrive/offline.txt", "w").write("kept in the cloud\n")
os.setxattr("Users/User/OneDrive", "system.ntfs_reparse_data", placeholder(b"FOLDERPH", 0x9000701A),
            follow_symlinks=False)
PY
cp --sparse=always "$pristine" "$src"
expect 3 "MBR NTFS: what a folder placeholder holds is NOT CHECKED" "" nothing

# ---- GPT: the GPT demo PC's system disk (EFI system, reserved, NTFS) ----
"$build/bin/simpc" demo "$work/gdemo" --gpt >/dev/null
cp --sparse=always "$work/gdemo/disk0.img" "$src"
ntfs_start=$(sfdisk -d "$src" | sed -n 's/.*img3 : start= *\([0-9]*\),.*/\1/p')
part=$((ntfs_start * 512))
# Its boot store on the EFI system partition, where a GPT system keeps it
# (the demo's \Boot\BCD put there with mtools); the reserved partition
# without a drive letter (attribute bit 63).
ntfs_attach "$src"
ntfscat "$loop" /Boot/BCD >"$work/BCD"
ntfs_detach
# The store's boot manager and loader name the system partition by the
# disk's and the partition's GUIDs, and the system's MountedDevices binds
# C: to it, as Windows keeps them on a GPT disk.
src_disk_guid=5EED0001-0000-4000-8000-00000000D150 src_system_guid=5EED0001-0000-4000-8000-000000000003
python3 - "$work/BCD" "$src_disk_guid" "$src_system_guid" <<'PY'
import subprocess, sys
sys.path.insert(0, sys.argv[1].rsplit("/", 1)[0])
from ntfs_values import partition_device, reg_lines
device = partition_device(disk=sys.argv[2], partition=sys.argv[3])
manager, loader = "{9dea862c-5cdd-4e70-acc1-f32b344d4795}", "{3b2c6f1e-7d4a-4c55-9e0f-1a2b3c4d5e6f}"
reg = sys.argv[1] + ".reg"
open(reg, "w").write(reg_lines({
    f"\\Objects\\{manager}\\Elements\\11000001": {"Element": device},
    f"\\Objects\\{loader}\\Elements\\11000001": {"Element": device},
    f"\\Objects\\{loader}\\Elements\\21000001": {"Element": device}}))
subprocess.run(["hivexregedit", "--merge", sys.argv[1], reg], check=True)
PY
SYSTEM_GUID=$src_system_guid ntfs_edit "$src" <<'PY'
import os, subprocess, uuid
from ntfs_values import reg_lines
open("/tmp/c.reg", "w").write(reg_lines({"\\MountedDevices": {
    "\\DosDevices\\C:": b"DMIO:ID:" + uuid.UUID(os.environ["SYSTEM_GUID"]).bytes_le}}))
subprocess.run(["hivexregedit", "--merge", "Windows/System32/config/SYSTEM", "/tmp/c.reg"], check=True)
os.unlink("/tmp/c.reg")
PY
mmd -i "$src@@1M" ::/EFI ::/EFI/Microsoft ::/EFI/Microsoft/Boot
mcopy -i "$src@@1M" "$work/BCD" ::/EFI/Microsoft/Boot/BCD
sgdisk -A 2:set:63 "$src" >/dev/null
# The copy as the clone leaves it: new disk and partition GUIDs (sgdisk -G),
# the store and MountedDevices naming the copy's system partition by them.
cp --sparse=always "$src" "$pristine"
sgdisk -G "$pristine" >/dev/null
guid_hex() { python3 -c 'import sys, uuid; print(uuid.UUID(sys.argv[1]).bytes_le.hex())' "$1"; }
copy_disk_guid=$(sgdisk -p "$pristine" | sed -n 's/^Disk identifier (GUID): //p')
copy_system_guid=$(sgdisk -i 3 "$pristine" | sed -n 's/^Partition unique GUID: //p')
rebind_gpt=("$(guid_hex "$src_disk_guid")" "$(guid_hex "$copy_disk_guid")"
  "$(guid_hex "$src_system_guid")" "$(guid_hex "$copy_system_guid")")
mcopy -n -i "$pristine@@1M" ::/EFI/Microsoft/Boot/BCD "$work/BCD.copy"
(cd "$work" && python3 rebind.py BCD.copy '\Objects' "${rebind_gpt[@]}") || exit 1
mcopy -o -m -i "$pristine@@1M" "$work/BCD.copy" ::/EFI/Microsoft/Boot/BCD
REBIND="${rebind_gpt[*]:2}" ntfs_edit "$pristine" <<'PY'
import os, subprocess
subprocess.run(["python3", "../rebind.py", "Windows/System32/config/SYSTEM", "\\MountedDevices"]
               + os.environ["REBIND"].split(), check=True)
PY
zero_ntfs_and_mft() {
  local bs spc mft
  bs=$(od -An -tu2 -j $((ntfs_start * 512 + 11)) -N2 "$copy" | tr -d ' ')
  spc=$(od -An -tu1 -j $((ntfs_start * 512 + 13)) -N1 "$copy" | tr -d ' ')
  mft=$(od -An -tu8 -j $((ntfs_start * 512 + 48)) -N8 "$copy" | tr -d ' ')
  dd if=/dev/zero of="$copy" bs=512 seek="$ntfs_start" count=1 conv=notrunc status=none
  dd if=/dev/zero of="$copy" bs=1 seek=$((ntfs_start * 512 + mft * spc * bs)) count=65536 conv=notrunc status=none
}
printf 'the user wrote this\n' >"$work/user.txt"
esp_file() { mcopy -i "$copy@@1M" "$work/user.txt" ::/EXTRA.TXT; }
wrong_type() { sgdisk -t 2:0FC63DAF-8483-4772-8E79-3D69D8477DE4 "$copy" >/dev/null; }
backup_gone() { dd if=/dev/zero of="$copy" bs=512 seek=$(($(stat -c %s "$copy") / 512 - 33)) count=33 conv=notrunc status=none; }
drive_letter_bit() { sgdisk -A 2:clear:63 "$copy" >/dev/null; }
# The protective MBR's entry made to cover only the first 32 MiB, which sgdisk -v lets pass.
protective_short() { printf '\000\000\001\000' | dd of="$copy" bs=1 seek=$((446 + 12)) conv=notrunc status=none; }
gpt_name() { sgdisk -c 3:"Data" "$copy" >/dev/null; }
# The copy's boot store edited with hivexregedit: REG_FILE's keys merged in.
edit_store() {  # REG_FILE
  mcopy -n -i "$copy@@1M" ::/EFI/Microsoft/Boot/BCD "$work/BCD.copy"
  hivexregedit --merge "$work/BCD.copy" "$1"
  mcopy -o -i "$copy@@1M" "$work/BCD.copy" ::/EFI/Microsoft/Boot/BCD
}
manager='{9dea862c-5cdd-4e70-acc1-f32b344d4795}' loader='{3b2c6f1e-7d4a-4c55-9e0f-1a2b3c4d5e6f}'
# What the repair does on a conversion from MBR: the boot manager's device
# becomes the one the firmware started from.
printf 'Windows Registry Editor Version 5.00\n\n[\\Objects\\%s\\Elements\\11000001]\n"Element"=hex:%s\n' \
  "$manager" "$(python3 -c 'import struct; print(",".join(f"{b:02x}" for b in bytes(16) + struct.pack("<III", 5, 0, 12)))')" \
  >"$work/devices.reg"
# What it never does: the loader's description changed.
printf 'Windows Registry Editor Version 5.00\n\n[\\Objects\\%s\\Elements\\12000004]\n"Element"="Windowz"\n' \
  "$loader" >"$work/description.reg"
store_devices() { edit_store "$work/devices.reg"; }
store_description() { edit_store "$work/description.reg"; }
expect 0 "GPT: an exact copy" "" nothing
expect 1 "GPT: the NTFS boot sector and the start of \$MFT are zeroed" "ntfsfix" zero_ntfs_and_mft
expect 0 "GPT: the boot manager's device set to the firmware's boot device" "" store_devices
# What makes the copy start, and what the repair gave it.
guid_duplicated() { sgdisk -u 3:"$src_system_guid" "$copy" >/dev/null; }
gpt_store_put_back() { mcopy -o -m -i "$copy@@1M" "$work/BCD" ::/EFI/Microsoft/Boot/BCD; }
expect 1 "GPT: the system partition given the source's unique GUID" \
  "partition 3: the copy's partition has the unique GUID .* of the source's partition 3" guid_duplicated
expect_found "GPT, the repair undone, each alone on the copy" \
  gpt_store_put_back "BCD: device element .*names the source's partition 3" "the boot store put back to the source's" \
  hive_put_back "SYSTEM: MountedDevices .*names the source's partition 3" "the SYSTEM hive put back to the source's"
expect_found "GPT, each damage alone on the copy" \
  esp_file "EXTRA.TXT is on the copy" "the EFI system partition holds a file the source lacks" \
  wrong_type "type 0FC63DAF" "the reserved partition's type GUID changed" \
  drive_letter_bit "partition 2: GPT attributes .*bit 63 \(no drive letter\)" "the no-drive-letter bit cleared" \
  gpt_name "partition 3: GPT partition name 'Data' on the copy" "a partition's name changed" \
  store_description "hive /EFI/Microsoft/Boot/BCD differs .*12000004" "the boot store's loader description changed" \
  backup_gone "sgdisk -v" "the backup table at the disk's end is zeroed" \
  protective_short "the copy's protective MBR: its protective entry covers sectors 1 to 65536" \
    "the protective MBR no longer covers the disk"

# ---- FAT32: the demo PC's USB stick, filled by mtools ----
cp --sparse=always "$work/demo/disk2.img" "$src"
touch -d '2024-03-04 05:06:08' "$work/user.txt"
mmd -i "$src@@1M" ::/Docs ::/Docs/Deep '::/RECYCLED' '::/$RECYCLE.BIN'
for name in 'Docs/Deep/Long name of a file.txt' 'Docs/Other.txt' 'Docs/Third.txt' 'Recycled paper.docx' 'RECYCLED/gone.txt'; do
  mcopy -m -i "$src@@1M" "$work/user.txt" "::/$name"
done
mattrib -i "$src@@1M" +r '::/Docs/Deep/Long name of a file.txt'
cp --sparse=always "$src" "$pristine"
mdel -i "$pristine@@1M" '::/RECYCLED/gone.txt'
fat_time() {
  touch -d '2024-03-04 05:06:20' "$work/user.txt"
  mattrib -i "$copy@@1M" -r '::/Docs/Deep/Long name of a file.txt'
  mcopy -o -m -i "$copy@@1M" "$work/user.txt" '::/Docs/Deep/Long name of a file.txt'
  mattrib -i "$copy@@1M" +r '::/Docs/Deep/Long name of a file.txt'
}
fat_attr() { mattrib -i "$copy@@1M" +h '::/Docs/Third.txt'; }
fat_missing() { mdel -i "$copy@@1M" '::/Recycled paper.docx'; }
fat_bytes() {
  printf 'the user wrote thiS\n' >"$work/other.txt"
  touch -d '2024-03-04 05:06:08' "$work/other.txt"
  mcopy -o -m -i "$copy@@1M" "$work/other.txt" '::/Docs/Other.txt'
}
# The short name of the long-named file, LONGNA~1.TXT, becomes LONGNA~5.TXT
# in its directory entry, its long name entries' checksum made to match.
fat_short_name() {
  python3 - "$copy" <<'PY'
import os, sys
fd = os.open(sys.argv[1], os.O_RDWR)
start, length = 1 << 20, 64 << 20
data = bytearray(os.pread(fd, length, start))
at = next(i for i in range(0, length, 32) if data[i:i + 11] == b"LONGNA~1TXT" and data[i - 32 + 11] == 0x0F)
data[at:at + 11] = b"LONGNA~5TXT"
checksum = 0
for b in data[at:at + 11]:
    checksum = ((checksum >> 1) | (checksum << 7 & 0x80)) + b & 0xFF
lfn = at - 32
while lfn >= 0 and data[lfn + 11] == 0x0F:
    data[lfn + 13] = checksum
    lfn -= 32
os.pwrite(fd, bytes(data[lfn + 32:at + 32]), start + lfn + 32)
PY
}
# Adds 2 seconds to the time field at byte OFFSET (14 creation, 22
# modification) of the directory entry whose short name is NAME (11 bytes,
# as stored) in the copy's first 64 MiB of the volume.
fat_entry_time() {  # NAME OFFSET
  python3 - "$copy" "$1" "$2" <<'PY'
import os, struct, sys
fd = os.open(sys.argv[1], os.O_RDWR)
start, name, offset = 1 << 20, sys.argv[2].encode(), int(sys.argv[3])
data = os.pread(fd, 64 << 20, start)
at = next(i for i in range(0, len(data), 32) if data[i:i + 11] == name)
value, = struct.unpack_from("<H", data, at + offset)
os.pwrite(fd, struct.pack("<H", value + 1), start + at + offset)
PY
}
fat_created() { fat_entry_time 'THIRD   TXT' 14; }
fat_folder_time() { fat_entry_time 'DEEP       ' 22; }
fat_backup_code() { printf 'XXXX' | dd of="$copy" bs=1 seek=$((2048 * 512 + 6 * 512 + 100)) conv=notrunc status=none; }
fat_damaged() { dd if=/dev/zero of="$copy" bs=512 seek=2048 count=1 conv=notrunc status=none; }
fat_label() { mlabel -i "$copy@@1M" ::OTHER; }
expect 0 "FAT32: an exact copy (the recycle bin's content left out)" "" nothing
# A machine whose second disk is the first one's image under another name.
mkdir -p "$work/same"
ln -sf "$src" "$work/same/other name.img"
printf '[disk 0]\nimage = %s\n[disk 1]\nimage = other name.img\n' "$src" >"$work/same/machine.ini"
out=$("$check" "$work/same" 0 1 2>&1)
got=$?
if [ "$got" -eq 2 ] && grep -q "same image" <<<"$out"; then
  echo "ok: one image as both disks is refused (exit 2)"
else
  echo "FAILED: one image as both disks: check-clone exited $got"
  echo "$out" | sed 's/^/    /'
  failures=$((failures + 1))
fi
expect 1 "FAT32: the boot sector is zeroed" "fsck.fat" fat_damaged
expect_found "FAT32, each damage alone on the copy" \
  fat_time "Long name of a file.txt: modification time" "a file's modification time differs" \
  fat_attr "Third.txt: attributes" "a file's attributes differ" \
  fat_missing "Recycled paper.docx is missing" "a user file named like the recycle bin is missing" \
  fat_bytes "bytes of /Docs/Other.txt differ" "a byte of a file differs" \
  fat_label "volume label 'OTHER' on the copy" "the volume label changed" \
  fat_created "Docs/Third.txt: creation time" "a file's creation time differs by 2 seconds" \
  fat_folder_time "Docs/Deep: the folder's modification time" "a folder's modification time differs by 2 seconds" \
  fat_backup_code "backup boot sector 6 differs from its boot sector 0 at byte 100" "the backup boot sector's code changed" \
  fat_short_name "Long name of a file.txt: short name 'LONGNA~5.TXT' on the copy, 'LONGNA~1.TXT'" "a short name changed"

# ---- planned changes: a FAT16 partition (mkfs.fat, filled by mtools) whose
# copy the plan made NTFS, type 0x07, as it does from 32768 MiB on (mkntfs,
# the files put in through ntfs-3g with their times and attributes) ----
rm -f "$src" "$pristine" "$copy"
truncate -s 40M "$src"
printf 'label: dos\nstart=2048, size=65536, type=6\n' | sfdisk -q "$src"
mkfs.fat -F 16 -n DATA -h 2048 --offset=2048 "$src" 32768 >/dev/null
touch -d '2024-03-04 05:06:08' "$work/user.txt"
mmd -i "$src@@1M" ::/Docs
mcopy -m -i "$src@@1M" "$work/user.txt" ::/Docs/Notes.txt
mcopy -m -i "$src@@1M" "$work/user.txt" ::/readme.txt
mattrib -i "$src@@1M" +r ::/readme.txt
truncate -s 33G "$pristine"
printf 'label: dos\nstart=2048, type=7\n' | sfdisk -q "$pristine"
part=$((2048 * 512))
ntfs_attach "$pristine"
mkntfs -f -q -L DATA -s 512 -p 2048 -H 255 -S 63 "$loop" >/dev/null 2>&1 || { echo "mkntfs failed"; exit 1; }
ntfs_detach
MTIME=$(stat -c %Y "$work/user.txt") USER_TXT=$work/user.txt ntfs_edit "$pristine" <<'PY'
import os, shutil, struct
when = int(os.environ["MTIME"])
os.mkdir("Docs")
for name, attributes in (("Docs/Notes.txt", 0x20), ("readme.txt", 0x21)):
    shutil.copyfile(os.environ["USER_TXT"], name)
    os.setxattr(name, "system.ntfs_attrib", struct.pack("<I", attributes))
    os.utime(name, (when, when))
os.setxattr("Docs", "system.ntfs_attrib", struct.pack("<I", 0x10))
PY
fat_into_ntfs_bytes() {
  ntfs_edit "$copy" <<'PY'
import os
when = os.stat("Docs/Notes.txt").st_mtime
open("Docs/Notes.txt", "r+").write("The")
os.utime("Docs/Notes.txt", (when, when))
PY
}
fat_into_ntfs_attributes() {
  ntfs_edit "$copy" <<'PY'
import os, struct
os.setxattr("Docs/Notes.txt", "system.ntfs_attrib", struct.pack("<I", 0x22))
PY
}
fat_into_ntfs_missing() {
  ntfs_edit "$copy" <<'PY'
import os
os.unlink("readme.txt")
PY
}
expect 0 "planned: FAT16 grown into NTFS (type 0x07), the files as the source's" "" nothing
expect_found "planned: FAT16 grown into NTFS, each damage alone on the copy" \
  fat_into_ntfs_bytes "the bytes of /Docs/Notes.txt differ" "a file's bytes differ" \
  fat_into_ntfs_attributes "/Docs/Notes.txt: attributes 0x22 on the copy, 0x20" "a file became hidden" \
  fat_into_ntfs_missing "/readme.txt is missing on the copy" "a file is missing"

# ---- planned changes: an MBR system disk converted to GPT, as the plan
# converts it: a new EFI system partition (sgdisk, mkfs.fat) first, the
# system partition behind it at 128 MiB with new GUIDs, its boot sector's
# hidden sectors moved with it, the source's MBR boot code in the protective
# MBR, the store on the new partition and MountedDevices naming the copy's
# system partition. The partitions are paired by that rule. ----
rm -f "$src" "$pristine" "$copy"
truncate -s 300M "$src"
printf 'label: dos\nlabel-id: 0x5EED0009\nstart=2048, size=262144, type=7, bootable\n' | sfdisk -q "$src"
part=$((2048 * 512))
ntfs_attach "$src"
mkntfs -f -q -L System -s 512 -p 2048 -H 255 -S 63 "$loop" 262144 >/dev/null 2>&1 || { echo "mkntfs failed"; exit 1; }
ntfs_detach
dd if="$work/mbr.bin" of="$src" conv=notrunc status=none
# The demo PC's SYSTEM hive and boot store, made to name this partition.
ntfs_attach "$work/demo/disk0.img"
ntfscat "$loop" /Windows/System32/config/SYSTEM >"$work/SYSTEM"
ntfscat "$loop" /Boot/BCD >"$work/BCD.mbr"
ntfs_detach
python3 - "$work" <<'PY' || exit 1
import os, subprocess, sys
os.chdir(sys.argv[1])
sys.path.insert(0, ".")
from ntfs_values import partition_device, reg_lines
device = partition_device(signature=0x5EED0009, offset=1 << 20)
manager, loader = "{9dea862c-5cdd-4e70-acc1-f32b344d4795}", "{3b2c6f1e-7d4a-4c55-9e0f-1a2b3c4d5e6f}"
open("store.reg", "w").write(reg_lines({
    f"\\Objects\\{manager}\\Elements\\11000001": {"Element": device},
    f"\\Objects\\{loader}\\Elements\\11000001": {"Element": device},
    f"\\Objects\\{loader}\\Elements\\21000001": {"Element": device}}))
subprocess.run(["hivexregedit", "--merge", "BCD.mbr", "store.reg"], check=True)
open("system.reg", "w").write(reg_lines({"\\MountedDevices": {
    "\\DosDevices\\C:": bytes.fromhex("0900ed5e") + (1 << 20).to_bytes(8, "little")}}))
subprocess.run(["hivexregedit", "--merge", "SYSTEM", "system.reg"], check=True)
PY
ntfs_edit "$src" <<'PY'
import os, shutil
os.makedirs("Windows/System32/config")
os.mkdir("Boot")
shutil.copyfile("../SYSTEM", "Windows/System32/config/SYSTEM")
shutil.copyfile("../BCD.mbr", "Boot/BCD")
open("Windows/System32/winload.exe", "wb").write(b"MZ" + bytes(1022))
PY
truncate -s 500M "$pristine"
sgdisk -a 1 -n 1:34:262143 -t 1:EF00 -c 1:"EFI system partition" -n 2:262144:+262144 -t 2:0700 -c 2:"Basic data partition" \
  "$pristine" >/dev/null
mkfs.fat -F 32 -s 1 -n SYSTEM -h 34 --offset=34 "$pristine" $(((262144 - 34) / 2)) >/dev/null
python3 - "$src" "$pristine" <<'PY'
import os, struct, sys
# The system partition's bytes (only their data extents) to 128 MiB, and its
# hidden sectors to where it now starts.
src, dst = (os.open(p, os.O_RDWR) for p in sys.argv[1:])
start, length, to = 1 << 20, 262144 * 512, 262144 * 512
pos = start
while pos < start + length:
    try:
        pos = os.lseek(src, pos, os.SEEK_DATA)
    except OSError:
        break
    end = min(os.lseek(src, pos, os.SEEK_HOLE), start + length)
    while pos < end:
        block = os.pread(src, min(end - pos, 1 << 20), pos)
        os.pwrite(dst, block, to + pos - start)
        pos += len(block)
backup = to + struct.unpack("<Q", os.pread(dst, 8, to + 0x28))[0] * 512  # the boot sector's copy
for at in (to, backup):
    os.pwrite(dst, struct.pack("<I", 262144), at + 28)
os.pwrite(dst, os.pread(src, 440, 0), 0)
PY
copy_disk_guid=$(sgdisk -p "$pristine" | sed -n 's/^Disk identifier (GUID): //p')
copy_system_guid=$(sgdisk -i 2 "$pristine" | sed -n 's/^Partition unique GUID: //p')
python3 - "$work" "$copy_disk_guid" "$copy_system_guid" <<'PY' || exit 1
import os, subprocess, struct, sys, uuid
os.chdir(sys.argv.pop(1))
sys.path.insert(0, ".")
from ntfs_values import partition_device, reg_lines
boot = bytes(16) + struct.pack("<III", 5, 0, 12)
device = partition_device(disk=sys.argv[1], partition=sys.argv[2])
manager, loader = "{9dea862c-5cdd-4e70-acc1-f32b344d4795}", "{3b2c6f1e-7d4a-4c55-9e0f-1a2b3c4d5e6f}"
subprocess.run(["cp", "BCD.mbr", "BCD.esp"], check=True)
open("store.reg", "w").write(reg_lines({
    f"\\Objects\\{manager}\\Elements\\11000001": {"Element": boot},
    f"\\Objects\\{loader}\\Elements\\11000001": {"Element": device},
    f"\\Objects\\{loader}\\Elements\\21000001": {"Element": device}}))
subprocess.run(["hivexregedit", "--merge", "BCD.esp", "store.reg"], check=True)
open("system.reg", "w").write(reg_lines({"\\MountedDevices": {
    "\\DosDevices\\C:": b"DMIO:ID:" + uuid.UUID(sys.argv[2]).bytes_le}}))
PY
mmd -i "$pristine@@17K" ::/EFI ::/EFI/Microsoft ::/EFI/Microsoft/Boot
mcopy -i "$pristine@@17K" "$work/BCD.esp" ::/EFI/Microsoft/Boot/BCD
part=$((262144 * 512))
ntfs_edit "$pristine" <<'PY'
import subprocess
subprocess.run(["hivexregedit", "--merge", "Windows/System32/config/SYSTEM", "../system.reg"], check=True)
PY
part=$((2048 * 512))
converted_hive_left() {
  part=$((262144 * 512))
  ntfs_attach "$copy"
  ntfscp -q -f "$loop" "$work/SYSTEM" /Windows/System32/config/SYSTEM
  ntfs_detach
  part=$((2048 * 512))
}
converted_store_left() { mcopy -o -i "$copy@@17K" "$work/BCD.mbr" ::/EFI/Microsoft/Boot/BCD; }
converted_hidden_sectors() { printf '\0\010\0\0' | dd of="$copy" bs=1 seek=$((262144 * 512 + 28)) conv=notrunc status=none; }
expect 0 "planned: MBR converted to GPT, the partitions paired by the plan" "" nothing
expect_found "planned: MBR converted to GPT, each damage alone on the copy" \
  converted_hive_left "SYSTEM: MountedDevices .*names the source's partition 1" "MountedDevices left as the source's" \
  converted_store_left "BCD: device element .*names the source's partition 1" "the store on the new partition names the source's"
expect 1 "planned: MBR converted to GPT, the hidden sectors not moved with the partition" \
  "the copy's hidden sectors field is 2048" converted_hidden_sectors

# ---- unmounts that fail: fusermount and umount refuse all but a lazy
# unmount (as under load, while a reader is still busy in the mount). Two
# NTFS partitions (mkntfs) are each judged all the same, and no mount and no
# loop device is left behind ----
rm -f "$src" "$pristine"
truncate -s 220M "$src"
printf 'label: dos\nstart=2048, size=204800, type=7\nstart=206848, size=204800, type=7\n' | sfdisk -q "$src"
for start in 2048 206848; do
  rm -f "$work/volume.img"
  truncate -s 100M "$work/volume.img"
  mkntfs -F -f -q -L Data -s 512 -p "$start" -H 255 -S 63 "$work/volume.img" >/dev/null 2>&1 || exit 1
  dd if="$work/volume.img" of="$src" bs=1M seek=$((start / 2048)) conv=notrunc,sparse status=none
  part=$((start * 512))
  ntfs_attach "$src"
  ntfscp -q -f "$loop" "$work/user.txt" /user.txt
  ntfs_detach
done
rm -f "$work/volume.img"
cp --sparse=always "$src" "$copy"
mkdir -p "$work/busy"
for tool in fusermount umount; do
  real=$(command -v "$tool") || continue
  printf '#!/bin/sh\ncase " $* " in *" -z "*|*" -l "*) exec %s "$@" ;; esac\necho "%s: Device or resource busy" >&2\nexit 1\n' \
    "$real" "$tool" >"$work/busy/$tool"
  chmod +x "$work/busy/$tool"
done
out=$(PATH=$work/busy:$PATH "$check" "$(pair case "$src" "$copy")" 0 1 2>&1)
got=$?
left_mounts=$(grep -c ' /tmp/check-clone\.' /proc/mounts)
left_loops=$(losetup -j "$src"; losetup -j "$copy")
if [ "$got" -eq 0 ] && [ "$(grep -c '^partition [12]: .* files and folders and the root folder compared' <<<"$out")" -eq 2 ] &&
  [ "$left_mounts" -eq 0 ] && [ -z "$left_loops" ]; then
  echo "ok: two NTFS partitions, unmounts refused but lazily: both judged, nothing left mounted or attached (exit 0)"
else
  echo "FAILED: unmounts refused: check-clone exited $got; mounts left: $left_mounts; loop devices left: ${left_loops:-none}"
  echo "$out" | sed 's/^/    /'
  failures=$((failures + 1))
fi

# ---- what cannot be checked is said: a partition of an unknown type whose
# copy has another length ----
rm -f "$src" "$pristine"
truncate -s 64M "$src"
printf 'label: dos\nstart=2048, size=20480, type=83\n' | sfdisk -q "$src"
cp "$src" "$pristine"
printf 'label: dos\nstart=2048, size=40960, type=83\n' | sfdisk -q "$pristine"
expect 3 "an unknown partition type with another length is NOT CHECKED" "" nothing

# ---- where the partitions lie, and sources that are not sound: two FAT16
# primaries and a FAT16 logical drive (sfdisk, mkfs.fat, mtools) ----
rm -f "$src" "$pristine"
truncate -s 64M "$src"
printf 'label: dos\nstart=2048, size=20480, type=6\nstart=22528, size=20480, type=6\nstart=43008, size=40960, type=5\nstart=45056, size=20480, type=6\n' |
  sfdisk -q "$src"
for start in 2048 22528 45056; do
  mkfs.fat -F 16 -n DATA -h "$start" --offset="$start" "$src" 10240 >/dev/null
  mcopy -m -i "$src@@$((start * 512))" "$work/user.txt" ::/user.txt
done
cp --sparse=always "$src" "$pristine"
# Sets the 4-byte field at byte OFFSET of the copy to NUMBER (an MBR entry's
# start or size, which sfdisk refuses to make overlap).
table_field() { python3 -c 'import os, struct, sys; os.pwrite(os.open(sys.argv[1], os.O_RDWR), struct.pack("<I", int(sys.argv[3])), int(sys.argv[2]))' "$copy" "$1" "$2"; }
first_over_second() { table_field $((446 + 12)) 30000; }
logical_outside() { table_field $((446 + 32 + 12)) 10000; }
boot_indicator_wrong() { printf '\001' | dd of="$copy" bs=1 seek=$((446 + 16)) conv=notrunc status=none; }
expect 0 "MBR with a logical drive: an exact copy" "" nothing
expect_found "MBR with a logical drive, each damage alone on the copy" \
  first_over_second "on the copy partition 1 and partition 2 overlap" "the first partition made to run into the second" \
  logical_outside "on the copy partition 3 lies outside its extended container" "the extended container shrunk" \
  boot_indicator_wrong "partition 2: the copy's boot indicator is 0x01" "a boot indicator neither 0x00 nor 0x80"
# Hidden sectors fields that do not give where the source's partition starts:
# partition 1's is 0 (as mkfs.fat leaves it on an image), the logical drive's
# counts from its extended boot record (2048). A copy keeps the one, counts
# the other from its own record; any other value is wrong.
hidden_field() {  # IMAGE SECTOR VALUE
  python3 -c 'import os, struct, sys; os.pwrite(os.open(sys.argv[1], os.O_RDWR), struct.pack("<I", int(sys.argv[3])), int(sys.argv[2]) * 512 + 28)' "$@"
}
hidden_field "$src" 2048 0
hidden_field "$src" 45056 2048
cp --sparse=always "$src" "$pristine"
hidden_first_other() { hidden_field "$copy" 2048 99; }
hidden_logical_other() { hidden_field "$copy" 45056 63; }
expect 0 "MBR with a logical drive: hidden sectors of 0 and counted from the extended boot record, copied" "" nothing
expect_found "MBR with a logical drive, hidden sectors changed on the copy, each alone" \
  hidden_first_other "partition 1: the copy's hidden sectors field is 99: neither" "a field of 0 made 99" \
  hidden_logical_other "partition 3: the copy's hidden sectors field is 63; its logical drive starts" \
    "a logical drive's field counted from its record made 63"
# The source's partition 2 holds no file system under its FAT type, and its
# logical drive a FAT that fsck.fat finds damaged (a cluster marked used in
# one FAT only): a copy of their bytes is whole; a copy with one byte more
# changed in the damaged FAT cannot be judged by its files.
dd if=/dev/urandom of="$src" bs=512 seek=22528 count=64 conv=notrunc status=none
reserved=$(od -An -tu2 -j $((45056 * 512 + 14)) -N2 "$src" | tr -d ' ')
printf '\377\377' | dd of="$src" bs=1 seek=$((45056 * 512 + reserved * 512 + 200)) conv=notrunc status=none
cp --sparse=always "$src" "$pristine"
damaged_fat_byte() { printf 'X' | dd of="$copy" bs=1 seek=$((45056 * 512 + 300 * 512)) conv=notrunc status=none; }
expect 0 "a FAT-typed partition without a file system and a damaged FAT, copied byte for byte" "" nothing
expect 3 "a damaged FAT with one byte changed on the copy is NOT CHECKED" "" damaged_fat_byte

# ---- logical drives whose extended boot records hold the drive and the link
# in other slots than the first two (legal; sfdisk reads them from any slot):
# sfdisk makes two FAT16 logical drives (mkfs.fat, mtools), then the first
# record's two slots are swapped (the link first) and the second record's
# drive moves to its last slot, by hand. Both drives must be read and judged. ----
rm -f "$src" "$pristine"
truncate -s 64M "$src"
printf 'label: dos\nstart=2048, size=20480, type=6\nstart=43008, size=49152, type=5\nstart=45056, size=20480, type=6\nstart=67584, size=20480, type=6\n' |
  sfdisk -q "$src"
mkfs.fat -F 16 -n FIRST -h 45056 --offset=45056 "$src" 10240 >/dev/null
mkfs.fat -F 16 -n SECOND -h 67584 --offset=67584 "$src" 10240 >/dev/null
mcopy -m -i "$src@@$((45056 * 512))" "$work/user.txt" ::/first.txt
mcopy -m -i "$src@@$((67584 * 512))" "$work/user.txt" ::/second.txt
python3 - "$src" <<'PY'
import os, sys
fd, ss, container = os.open(sys.argv[1], os.O_RDWR), 512, 43008
first = bytearray(os.pread(fd, ss, container * ss))
drive, link = first[446:462], first[462:478]
assert drive[4] == 6 and link[4] == 5, "sfdisk wrote the drive and the link in the first two slots"
first[446:462], first[462:478] = link, drive
os.pwrite(fd, bytes(first), container * ss)
second_at = container + int.from_bytes(link[8:12], "little")
second = bytearray(os.pread(fd, ss, second_at * ss))
second[494:510], second[446:462] = second[446:462], bytes(16)
os.pwrite(fd, bytes(second), second_at * ss)
PY
sfdisk -d "$src" | grep -q "start= *67584, size= *20480, type=6" || { echo "FAILED: sfdisk does not read the hand-made records"; failures=$((failures + 1)); }
cp --sparse=always "$src" "$pristine"
second_logical_file() {
  printf 'the user wrote thiS\n' >"$work/other.txt"
  touch -d '2024-03-04 05:06:08' "$work/other.txt"
  mcopy -o -m -i "$copy@@$((67584 * 512))" "$work/other.txt" ::/second.txt
}
first_logical_type() { printf '\016' | dd of="$copy" bs=1 seek=$((43008 * 512 + 462 + 4)) conv=notrunc status=none; }
# The first record's drive entry written again into its third slot.
first_record_two_drives() {
  dd if="$copy" of="$copy" bs=1 skip=$((43008 * 512 + 462)) seek=$((43008 * 512 + 478)) count=16 conv=notrunc status=none
}
expect 0 "logical drives in other slots of their records: an exact copy" "" nothing
expect_found "logical drives in other slots of their records, each damage alone on the copy" \
  first_logical_type "partition 2: the copy.s type 0x0e is not the source.s 0x06" "the first logical drive's type byte (its record's second slot) made 0x0e" \
  second_logical_file "partition 3: the bytes of /second.txt differ" "the file of the second logical drive (its record's last slot)" \
  first_record_two_drives "copy disk 1: the extended boot record at sector 43008 holds 2 logical drives" \
    "a second drive entry in the first record"

# ---- the room before the first partition, where a loader lives, is
# compared up to the extended container when that comes first: its first
# sector is an extended boot record, and a copy may chain its records
# otherwise (the second record 63 sectors before its drive, not where
# sfdisk put it). Two FAT16 logical drives (sfdisk, mkfs.fat, mtools) in a
# container at 13 MiB, the first drive at 19 MiB; the copy's second record
# moved by hand. ----
rm -f "$src" "$pristine"
truncate -s 64M "$src"
printf 'label: dos\nstart=26624, size=96256, type=5\nstart=38912, size=20480, type=6\nstart=67584, size=20480, type=6\n' |
  sfdisk -q "$src"
for start in 38912 67584; do
  mkfs.fat -F 16 -n DATA -h "$start" --offset="$start" "$src" 10240 >/dev/null
  mcopy -m -i "$src@@$((start * 512))" "$work/user.txt" ::/user.txt
done
cp --sparse=always "$src" "$pristine"
python3 - "$pristine" <<'PY'
import os, struct, sys
fd, ss, container, drive = os.open(sys.argv[1], os.O_RDWR), 512, 26624, 67584
first = bytearray(os.pread(fd, ss, container * ss))
old = container + struct.unpack_from("<I", first, 462 + 8)[0]
record = bytearray(os.pread(fd, ss, old * ss))
moved = drive - 63
assert old != moved and struct.unpack_from("<I", record, 446 + 8)[0] == drive - old
struct.pack_into("<II", record, 446 + 8, 63, 20480)
struct.pack_into("<II", first, 462 + 8, moved - container, 20480 + 63)
os.pwrite(fd, bytes(ss), old * ss)
os.pwrite(fd, bytes(record), moved * ss)
os.pwrite(fd, bytes(first), container * ss)
PY
sfdisk -d "$pristine" | grep -q "start= *67584, size= *20480, type=6" || { echo "FAILED: sfdisk does not read the moved record"; failures=$((failures + 1)); }
room_byte() { printf 'L' | dd of="$copy" bs=1 seek=$((100 * 512 + 7)) conv=notrunc status=none; }
expect 0 "an extended container before the first drive, within 16 MiB, its records chained otherwise on the copy" "" nothing
expect_found "an extended container before the first drive, within 16 MiB" \
  room_byte "the copy's sectors before its first partition .* differ from the source's at byte 51207" \
    "a byte of the room before the container"

# ---- GPT on 4096-byte sectors: sgdisk -v reads the image through a loop
# device of that sector size (root only; said when it cannot) ----
rm -f "$src"
truncate -s 64M "$src"
if loop=$(losetup -b 4096 -f --show "$src" 2>/dev/null); then
  sgdisk -n 1:0:0 -t 1:8300 "$loop" >/dev/null
  ntfs_detach
  cp "$src" "$pristine"
  pair4096() {
    local pc=$work/case4096
    rm -rf "$pc"
    "$build/bin/simpc" new "$pc" >/dev/null
    "$build/bin/simpc" add-disk "$pc" 0 --image "$src" --sector 4096 >/dev/null
    "$build/bin/simpc" add-disk "$pc" 1 --image "$copy" --sector 4096 >/dev/null
    "$check" "$pc" 0 1 >"$work/out4096.txt" 2>&1
  }
  cp "$pristine" "$copy"
  if pair4096 && grep -q "sgdisk -v of the copy: no problems found" "$work/out4096.txt"; then
    echo "ok: GPT, 4096-byte sectors: an exact copy (exit 0)"
  else
    echo "FAILED: GPT, 4096-byte sectors: an exact copy"; sed 's/^/    /' "$work/out4096.txt"; failures=$((failures + 1))
  fi
  dd if=/dev/zero of="$copy" bs=4096 seek=$((16384 - 5)) count=5 conv=notrunc status=none
  pair4096
  if [ $? -eq 1 ] && grep -q "^FAIL: sgdisk -v" "$work/out4096.txt"; then
    echo "ok: GPT, 4096-byte sectors: the backup table zeroed (exit 1)"
  else
    echo "FAILED: GPT, 4096-byte sectors: the backup table zeroed"; sed 's/^/    /' "$work/out4096.txt"
    failures=$((failures + 1))
  fi
else
  loop=
  echo "not run: GPT on 4096-byte sectors needs a loop device"
fi

# ---- the program's own GPT system copy: the GPT demo PC with its boot
# store on the EFI system partition, cloned headless through the wizard.
# The repair names the copy's partitions in the store; the proof accepts
# that and nothing else of it. ----
rm -f "$src" "$pristine" "$copy"
pc=$work/gpc
"$build/bin/simpc" demo "$pc" --gpt >/dev/null
mmd -i "$pc/disk0.img@@1M" ::/EFI ::/EFI/Microsoft ::/EFI/Microsoft/Boot
mcopy -i "$pc/disk0.img@@1M" "$work/BCD" ::/EFI/Microsoft/Boot/BCD
QT_QPA_PLATFORM=offscreen "$build/bin/drummetworks" --machine "$pc" --ui headless \
  --script "$source/apps/drummetworks/clone.script" --log "$work/clone.log" >/dev/null 2>&1
"$check" "$pc" 0 1 >"$work/gpt-clone.txt" 2>&1
status=$?
mcopy -n -i "$pc/disk1.img@@1M" ::/EFI/Microsoft/Boot/BCD "$work/BCD.repaired"
if [ "$status" -eq 0 ] && ! cmp -s "$work/BCD" "$work/BCD.repaired" &&
  hivexregedit --export "$work/BCD.repaired" '\' | grep -q "^\[.*\\\\Elements\\\\11000001\]"; then
  echo "ok: a GPT system copy made by the program, its boot store repaired, is whole (exit 0)"
else
  echo "FAILED: a GPT system copy made by the program: check-clone exited $status (the store: $(cmp "$work/BCD" "$work/BCD.repaired" 2>&1 || true))"
  grep '^message box' "$work/clone.log" | sed 's/^/    /'
  sed 's/^/    /' "$work/gpt-clone.txt"
  failures=$((failures + 1))
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures cases failed"
  exit 1
fi
echo "check-clone: every case as expected"
