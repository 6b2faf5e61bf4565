// Who uses a volume or a disk, across every process on the host, whatever
// machine folder each runs on.
//
// Each process keeps its own tables of open handles and volume locks
// (device_open.cpp, the file API); those only see the process itself. What
// the other processes must see is held as byte-range locks on the disk's own
// host file: the image, or the block device node (host_lock_space.h). Locks
// of the kind that belong to an open file description (F_OFD_SETLK) on the
// file itself: two machine folders that list one image see each other, and
// the kernel lets go of them when the process ends, however it ends, so a
// killed program never leaves a volume claimed.
//
// The volume at byte offset V of a disk has the bytes from V on:
//   V+0 open: a shared lock by each process that has the volume open (a
//       volume handle with data access, a file or folder handle, or a file
//       call under way); FSCTL_LOCK_VOLUME turns the locker's into an
//       exclusive one, so a lock fails while any other process has the
//       volume open, and nobody else can open it while it is locked
//   V+1 reading, V+2 writing: held by each process with a volume handle that
//       reads or writes
//   V+3 denies reading, V+4 denies writing: held by each process with a volume
//       handle whose sharing leaves out FILE_SHARE_READ or FILE_SHARE_WRITE
// The whole disk held (DiskHold) is one exclusive lock over every such byte,
// of the volumes there now and of those a new layout will make: refused while
// another process has any volume of the disk open, and refusing them all
// meanwhile. kClaimGuardByte guards the check and the taking of the sharing
// bytes. One process holds all of its claims on a disk through one
// descriptor, counting in memory how many of its users stand behind each byte.
//
// A loop device's host file is the file at the end of its chain of loop
// devices, so an image and a loop device over it (listed by two machine
// folders) are one disk here too.
//
// A disk whose host file cannot be opened for writing is used without claims.
#pragma once

#include <cstdint>
#include <string>

#include "platform/core/types.h"

namespace platform::machine {
class Disk;
}

namespace platform::storage {

// Which volume, across processes: the image file (a loop device's backing
// file; another block device: its numbers, inode 0) and the volume's byte
// offset in it. `stamp` tells the file from a later one given its device and
// inode (ImageBirthStamp; 0 when the host cannot tell).
struct SharedVolumeKey {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t offset = 0;
  uint64_t stamp = 0;
  bool operator==(const SharedVolumeKey&) const = default;
};

// The key of the volume at `offset` in the image or device at `path`; false
// when the path cannot be looked at. The path is kept to reach the file's locks.
bool SharedVolumeKeyOf(const std::string& path, uint64_t offset, SharedVolumeKey* key);
// The key of the volume at `offset` of a disk of the current machine.
bool SharedVolumeKeyOfDisk(const machine::Disk& disk, uint64_t offset, SharedVolumeKey* key);

// What one user of a volume does and lets others do. A file handle or a file
// call takes `Presence()`: it only keeps the volume from being locked.
struct VolumeUse {
  bool reads = false;
  bool writes = false;
  bool shares_read = true;
  bool shares_write = true;
  static VolumeUse Presence() { return {}; }
};

// One user's claim on a volume; let go when destroyed. An empty claim
// (default, or the disk takes no claims) holds nothing.
class VolumeClaim {
 public:
  VolumeClaim() = default;
  ~VolumeClaim() { release(); }
  VolumeClaim(VolumeClaim&& other) noexcept { *this = std::move(other); }
  VolumeClaim& operator=(VolumeClaim&& other) noexcept;
  VolumeClaim(const VolumeClaim&) = delete;
  VolumeClaim& operator=(const VolumeClaim&) = delete;

  // Claims `use` of the volume. 0, or ERROR_ACCESS_DENIED when another
  // process holds the volume locked, or ERROR_SHARING_VIOLATION when its
  // handles and this use do not allow each other.
  static DWORD Take(const SharedVolumeKey& key, const VolumeUse& use, VolumeClaim* out);

  // FSCTL_LOCK_VOLUME across processes: 0, or ERROR_ACCESS_DENIED while
  // another process has the volume open or locked.
  DWORD lock();
  void unlock();
  bool is_locked() const { return locked_; }
  bool holds() const { return epoch_ != 0; }
  void release();

 private:
  SharedVolumeKey key_;
  VolumeUse use_;
  uint64_t epoch_ = 0;  // the claims file it was taken in (0: none)
  bool locked_ = false;
};

// True while another process holds the volume locked, or its whole disk.
bool IsVolumeLockedElsewhere(const SharedVolumeKey& key);

// The whole disk (`key` names its host file; the offset does not count) held
// exclusively against every other process: a program that rewrites a disk's
// layout or writes its sectors holds it first. Let go when destroyed. An
// empty hold (default, or the disk takes no claims) holds nothing.
class DiskHold {
 public:
  DiskHold() = default;
  ~DiskHold() { release(); }
  DiskHold(DiskHold&& other) noexcept { *this = std::move(other); }
  DiskHold& operator=(DiskHold&& other) noexcept;
  DiskHold(const DiskHold&) = delete;
  DiskHold& operator=(const DiskHold&) = delete;

  // 0, or ERROR_ACCESS_DENIED while another process has a volume of the disk
  // open or holds the disk. *fresh (when given) is true when this process did
  // not hold the disk before.
  static DWORD Take(const SharedVolumeKey& key, DiskHold* out, bool* fresh = nullptr);
  bool holds() const { return epoch_ != 0; }
  void release();

 private:
  SharedVolumeKey key_;
  uint64_t epoch_ = 0;
};

// Which unbroken hold of the whole disk (`key` names its host file) this
// process has now: a number that no later hold takes again, or 0 while it
// does not hold the disk. All through one hold no other process can open a
// volume of the disk.
uint64_t WholeDiskHoldSpell(const SharedVolumeKey& key);

}  // namespace platform::storage
