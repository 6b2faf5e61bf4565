#!/usr/bin/env bash
# Manual sizing of an MBR source with an extended partition onto a smaller
# disk, run to a whole copy: disk 0 (1 GiB, made by sfdisk: an active NTFS
# partition, then an extended partition with a FAT32 and an NTFS logical
# drive, each made by mkfs.fat or mkntfs and given files by mtools and
# ntfscp) is cloned onto disk 1 (800 MiB) through the wizard: the manual
# sizing radio, the first logical drive set to 200 MB in the After bar and
# the second to 150 MB, Next, Start. The plan the page accepted must
# be the one Start carries out: the run completes, and scripts/check-clone
# proves the copy whole (sfdisk, ntfsfix, ntfsls/ntfscat, fsck.fat, mtools).
#   manual_sizing_clone_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1 source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
pc=$work/pc
"$build/bin/simpc" new "$pc" >/dev/null
"$build/bin/simpc" add-disk "$pc" 0 --size 1G --bus sata --vendor ATA --model "Small System" >/dev/null
"$build/bin/simpc" add-disk "$pc" 1 --size 800M --bus sata --vendor ATA --model "Smaller Disk" >/dev/null
image() {
  local img
  img=$(awk -v s="[disk $1]" '$0 == s {on = 1; next} /^\[/ {on = 0} on && $1 == "image" {print $3}' "$pc/machine.ini")
  case $img in /*) ;; *) img=$pc/$img ;; esac
  echo "$img"
}
img0=$(image 0)
# 1 GiB = 2097152 sectors: C: 400 MiB, the extended partition after it with
# a 300 MiB FAT32 and a 250 MiB NTFS logical drive, 1 MiB before each.
sfdisk -q "$img0" <<'EOF'
label: dos
label-id: 0x5eed4343
start=2048, size=819200, type=7, bootable
start=821248, size=1275904, type=5
start=823296, size=614400, type=c
start=1439744, size=512000, type=7
EOF
put_ntfs() {  # start sectors label file...
  local start=$1 sectors=$2 label=$3
  shift 3
  truncate -s $((sectors * 512)) "$work/vol.img"
  mkntfs -F -f -q -L "$label" -s 512 -p "$start" -H 255 -S 63 "$work/vol.img"
  for f in "$@"; do ntfscp -q "$work/vol.img" "$work/$f" "$f"; done
  dd if="$work/vol.img" of="$img0" bs=512 seek="$start" conv=notrunc,sparse status=none
  rm -f "$work/vol.img"
}
head -c 900000 /dev/urandom >"$work/bootmgr"
printf 'the system partition\n' >"$work/notes.txt"
head -c 3000000 /dev/urandom >"$work/archive.bin"
put_ntfs 2048 819200 System bootmgr notes.txt
truncate -s $((614400 * 512)) "$work/fat.img"
mkfs.fat -F 32 -n DATA -h 823296 "$work/fat.img" >/dev/null
head -c 2000000 /dev/urandom >"$work/report.bin"
mmd -i "$work/fat.img" ::/DOCS
mcopy -i "$work/fat.img" "$work/report.bin" ::/DOCS/REPORT.BIN
dd if="$work/fat.img" of="$img0" bs=512 seek=823296 conv=notrunc,sparse status=none
rm -f "$work/fat.img"
put_ntfs 1439744 512000 Archive archive.bin

cat >"$work/clone.script" <<'EOF'
expect dialog 102
menu 32771
expect dialog 130
tick 1027 "Disk 0 "
click 1007
expect dialog 134
tick 1027 "Disk 1:"
click 1033
select 1029 1
type 1017 "200"
click 1126
select 1029 2
type 1017 "150"
click 1126
screenshot manual-plan.png
click 1007
expect dialog 136
click 1007
expect dialog 191
click 1011
answer ok
expect dialog 138
expect text 1024 "Completed"
key escape
expect dialog 102
menu 32775
EOF
mkdir -p "$work/shots"
"$build/bin/drummetworks" --machine "$pc" --ui headless --script "$work/clone.script" --log "$work/run.log" \
  --screenshots "$work/shots" || { cat "$work/run.log"; exit 1; }
if grep -q "Partition Error\|not usable" "$work/run.log"; then
  cat "$work/run.log"
  exit 1
fi
sfdisk -d "$(image 1)"
"$source/scripts/check-clone" "$pc" 0 1
echo "manual sizing onto a smaller disk: the copy is whole"
