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
cp --sparse=always "$src" "$pristine"
ntfs_edit "$src" <<'PY'
open("hiberfil.sys", "w").write("hibernated\n")
PY

expect 0 "MBR NTFS: an exact copy (hiberfil.sys left out)" "" nothing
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
junctions_renamed() {  # LETTER_OF_DOCS LETTER_OF_SYSTEM
  DOCS=$1 SYSTEM=$2 ntfs_edit "$copy" <<'PY'
import os
from ntfs_values import set_junction
set_junction("Users/User/Docs", os.environ["DOCS"] + ":\\Users\\User\\Documents")
set_junction("Users/User/System", os.environ["SYSTEM"] + ":\\Windows")
PY
}
junctions_moved_together() { junctions_renamed E E; }
junctions_moved_apart() { junctions_renamed E F; }
ntfs_label() { ntfs_attach "$copy"; ntfslabel "$loop" "Other" 2>/dev/null; ntfs_detach; }
boot_flag_cleared() { printf '\0' | dd of="$copy" bs=1 seek=446 conv=notrunc status=none; }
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
expect 0 "MBR NTFS: both junctions name the copy's letter" "" junctions_moved_together
expect 1 "MBR NTFS: the junctions name two letters for one volume" "System: link to .* names F:" junctions_moved_apart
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
mmd -i "$src@@1M" ::/EFI ::/EFI/Microsoft ::/EFI/Microsoft/Boot
mcopy -i "$src@@1M" "$work/BCD" ::/EFI/Microsoft/Boot/BCD
sgdisk -A 2:set:63 "$src" >/dev/null
cp --sparse=always "$src" "$pristine"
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
gpt_name() { sgdisk -c 3:"Data" "$copy" >/dev/null; }
# The copy's boot store edited with hivexregedit: REG_FILE's keys merged in.
edit_store() {  # REG_FILE
  mcopy -n -i "$copy@@1M" ::/EFI/Microsoft/Boot/BCD "$work/BCD.copy"
  hivexregedit --merge "$work/BCD.copy" "$1"
  mcopy -o -i "$copy@@1M" "$work/BCD.copy" ::/EFI/Microsoft/Boot/BCD
}
manager='{9dea862c-5cdd-4e70-acc1-f32b344d4795}' loader='{3b2c6f1e-7d4a-4c55-9e0f-1a2b3c4d5e6f}'
# What the repair does: the boot manager's and the loader's devices named.
printf 'Windows Registry Editor Version 5.00\n\n[\\Objects\\%s\\Elements\\11000001]\n"Element"=hex:01,02,03\n\n[\\Objects\\%s\\Elements\\21000001]\n"Element"=hex:04,05\n' \
  "$manager" "$loader" >"$work/devices.reg"
# What it never does: the loader's description changed.
printf 'Windows Registry Editor Version 5.00\n\n[\\Objects\\%s\\Elements\\12000004]\n"Element"="Windowz"\n' \
  "$loader" >"$work/description.reg"
store_devices() { edit_store "$work/devices.reg"; }
store_description() { edit_store "$work/description.reg"; }
expect 0 "GPT: an exact copy" "" nothing
expect 1 "GPT: the NTFS boot sector and the start of \$MFT are zeroed" "ntfsfix" zero_ntfs_and_mft
expect 0 "GPT: the boot store's device elements set, as the repair sets them" "" store_devices
expect_found "GPT, each damage alone on the copy" \
  esp_file "EXTRA.TXT is on the copy" "the EFI system partition holds a file the source lacks" \
  wrong_type "type 0FC63DAF" "the reserved partition's type GUID changed" \
  drive_letter_bit "partition 2: GPT attributes .*bit 63 \(no drive letter\)" "the no-drive-letter bit cleared" \
  gpt_name "partition 3: GPT partition name 'Data' on the copy" "a partition's name changed" \
  store_description "hive /EFI/Microsoft/Boot/BCD differs .*12000004" "the boot store's loader description changed" \
  backup_gone "sgdisk -v" "the backup table at the disk's end is zeroed"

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
fat_damaged() { dd if=/dev/zero of="$copy" bs=512 seek=2048 count=1 conv=notrunc status=none; }
fat_label() { mlabel -i "$copy@@1M" ::OTHER; }
expect 0 "FAT32: an exact copy (the recycle bin's content left out)" "" nothing
expect 1 "FAT32: the boot sector is zeroed" "fsck.fat" fat_damaged
expect_found "FAT32, each damage alone on the copy" \
  fat_time "Long name of a file.txt: modification time" "a file's modification time differs" \
  fat_attr "Third.txt: attributes" "a file's attributes differ" \
  fat_missing "Recycled paper.docx is missing" "a user file named like the recycle bin is missing" \
  fat_bytes "bytes of /Docs/Other.txt differ" "a byte of a file differs" \
  fat_label "volume label 'OTHER' on the copy" "the volume label changed" \
  fat_short_name "Long name of a file.txt: short name 'LONGNA~5.TXT' on the copy, 'LONGNA~1.TXT'" "a short name changed"

# ---- what cannot be checked is said: a partition of an unknown type whose
# copy has another length ----
rm -f "$src" "$pristine"
truncate -s 64M "$src"
printf 'label: dos\nstart=2048, size=20480, type=83\n' | sfdisk -q "$src"
cp "$src" "$pristine"
printf 'label: dos\nstart=2048, size=40960, type=83\n' | sfdisk -q "$pristine"
expect 3 "an unknown partition type with another length is NOT CHECKED" "" nothing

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
