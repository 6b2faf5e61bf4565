// What the host knows a disk's bytes by, and what the host itself does with a
// block device.
//
// Two disks of a machine that are one host file (the same image listed twice,
// a hard or symbolic link to it, a loop device over it) would let a clone or
// a wipe write its own source: a machine holding such a pair is refused. A
// block device that the host uses (a mounted file system, a member of an
// array or volume group, swap) or that is a partition is never taken as a
// disk.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace platform::machine {

struct HostIdentity {
  // (st_dev, st_ino) of each host file whose bytes the disk is: the image, or
  // the file behind a loop device.
  std::vector<std::pair<uint64_t, uint64_t>> files;
  // Device numbers (st_rdev) of each block device the disk is or reads through.
  std::vector<uint64_t> blocks;
  bool empty() const { return files.empty() && blocks.empty(); }
  // True when the two share a file or a block device: one set of bytes.
  bool overlaps(const HostIdentity& other) const;
};

// The identity of an image file (symbolic links followed) or of a block
// device (with the file or device behind a loop device). Empty when the path
// cannot be looked at.
HostIdentity IdentityOfImage(const std::string& path);
HostIdentity IdentityOfDevice(const std::string& path);

// The regular file at the end of a block device's chain of loop devices (the
// file whose bytes the device reads, through any loop devices stacked on one
// another), as a path; empty when the device is no loop device or its chain
// does not end at a file that can be looked at.
std::string LoopChainEndFile(const std::string& path);

// Loop devices stacked on one another are followed this far down.
constexpr int kMaxLoopChain = 16;
// Loop devices of the host looked at for an image.
constexpr int kMaxLoopDevicesLooked = 1024;
// What the host does with an image file through its loop devices: a loop
// device whose chain of backing files ends at the image (directly, or through
// other loop devices) that the host mounts, claims or swaps on, as a reader
// would say it ("IMAGE backs /dev/loop3, and /dev/loop3 is mounted at /mnt
// (ext4)"); empty when none.
std::string LoopUseOfImage(const std::string& path);

// The kernel's name of a block device node ("/dev/disk/by-id/x" -> "sdb").
std::string BlockDeviceName(const std::string& path);
// For a partition ("sdb1"), the whole disk it lies on ("sdb"); empty for a
// whole disk.
std::string PartitionParentOf(const std::string& name);
// What the host does with the device or a partition of it, as a reader would
// say it ("/dev/loop3 is mounted at /mnt/data (ext4)", "... is held by dm-0",
// "... is in use as swap"); empty when nothing is seen.
std::string HostUseOf(const std::string& path);

// Opens a whole block device for the machine and holds it: with O_EXCL, so
// that the kernel refuses to mount it while the machine has it, or, when
// another process of the suite already holds it so, beside that one. -1 with
// *error naming the device and why when it is a partition, or the host uses
// it (mounted, claimed, swap) or the kernel says it is busy.
int HoldBlockDevice(const std::string& path, std::string* error);

}  // namespace platform::machine
