#include "platform/storage/volume_claims.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/core/error.h"
#include "platform/core/host_lock_space.h"
#include "platform/core/host_pid.h"
#include "platform/core/image_coordination.h"
#include "platform/machine/host_identity.h"
#include "platform/machine/machine.h"

namespace platform::storage {

namespace {

// Offsets of a volume's bytes from its own offset (see the header).
constexpr off_t kOpen = 0, kReading = 1, kWriting = 2, kDeniesReading = 3, kDeniesWriting = 4;
// A volume's bytes must lie below the end of the space a disk hold covers.
constexpr uint64_t kLastSlot = static_cast<uint64_t>(kDiskLockSpaceEnd) - 8;

// How many of this process's users stand behind each byte of a slot.
struct Counts {
  int open = 0;
  int reading = 0;
  int writing = 0;
  int denies_reading = 0;
  int denies_writing = 0;
  int locks = 0;
};

// A disk's host file, as one process holds its locks.
struct FileId {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator<(const FileId& o) const { return device != o.device ? device < o.device : inode < o.inode; }
};

struct Image {
  int fd = -1;
  std::string tried;  // the path last tried when the file could not be opened
  int holds = 0;  // DiskHolds of this process: one exclusive lock covers every slot
  uint64_t hold_spell = 0;  // while holds > 0: which unbroken hold of the disk this is
  std::map<off_t, Counts> slots;
};

struct State {
  std::mutex mutex;
  pid_t pid = 0;
  uint64_t epoch = 1;
  uint64_t spells = 0;  // hold spells begun in this process, never reused
  std::map<FileId, std::string> paths;  // where each key's file was found
  std::map<FileId, Image> images;
};

State& state() {
  static auto* s = new State;
  return *s;
}

FileId IdOf(const SharedVolumeKey& key) { return {key.device, key.inode}; }

bool Lock(int fd, off_t at, off_t length, short type, bool wait = false) {
  return LockHostBytes(fd, at, length, type, wait);
}

// One byte of a slot; while the process holds the whole disk its exclusive
// lock already covers the byte, and only the count changes.
bool SetByte(Image& image, off_t at, short type) {
  if (image.holds > 0) return true;
  return Lock(image.fd, at, 1, type);
}

// True when another process holds a lock on the byte that conflicts with `type`.
bool OthersHold(int fd, off_t at, short type = F_WRLCK) { return OthersLockHostBytes(fd, at, 1, type); }

// The open file of a key's host file, opened once per process (a forked
// child gets its own, or it would share the parent's locks). Null when the
// file was never named or cannot be opened for writing: then no claims.
Image* EnsureOpen(State& s, const SharedVolumeKey& key) {
  if (s.pid != HostPid()) {
    for (auto& [id, image] : s.images)
      if (image.fd >= 0) ::close(image.fd);
    s.images.clear();
    ++s.epoch;
    s.pid = HostPid();
  }
  const FileId id = IdOf(key);
  Image& image = s.images[id];
  if (image.fd >= 0) return &image;
  auto path = s.paths.find(id);
  if (path == s.paths.end() || path->second == image.tried) return nullptr;
  image.tried = path->second;
  int fd = ::open(path->second.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
  struct stat st {};
  // The file must still be the one the key names.
  if (fd >= 0 && fstat(fd, &st) == 0 &&
      (S_ISBLK(st.st_mode) ? static_cast<uint64_t>(st.st_rdev) == id.device && id.inode == 0
                           : S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_dev) == id.device &&
                                 static_cast<uint64_t>(st.st_ino) == id.inode)) {
    image.fd = fd;
    return &image;
  }
  if (fd >= 0) ::close(fd);
  return nullptr;
}

// The image a claim or hold of this process was taken on; null when it went
// with a fork (the parent's descriptor) or has no file.
Image* ImageOf(State& s, const SharedVolumeKey& key, uint64_t epoch) {
  if (epoch != s.epoch) return nullptr;
  auto it = s.images.find(IdOf(key));
  return it == s.images.end() || it->second.fd < 0 ? nullptr : &it->second;
}

// Adds (+1) or removes (-1) one user of a sharing byte, locking or unlocking
// the byte when the first comes or the last goes.
void Count(Image& image, off_t at, int* count, int delta) {
  if (delta > 0 && (*count)++ == 0) SetByte(image, at, F_RDLCK);
  if (delta < 0 && *count > 0 && --*count == 0) SetByte(image, at, F_UNLCK);
}

void CountUse(Image& image, off_t base, Counts& c, const VolumeUse& use, int delta) {
  if (use.reads) Count(image, base + kReading, &c.reading, delta);
  if (use.writes) Count(image, base + kWriting, &c.writing, delta);
  if (!use.shares_read) Count(image, base + kDeniesReading, &c.denies_reading, delta);
  if (!use.shares_write) Count(image, base + kDeniesWriting, &c.denies_writing, delta);
}

// The last disk hold went: the exclusive lock over the disk becomes the
// process's locks on the bytes its users still hold, in place (a lock of the
// same description changes type without a gap), and the rest is let go.
void LetGoOfDisk(Image& image) {
  std::vector<std::pair<off_t, short>> keep;
  for (auto& [base, c] : image.slots) {
    if (c.open > 0 || c.locks > 0) keep.emplace_back(base + kOpen, c.locks > 0 ? F_WRLCK : F_RDLCK);
    if (c.reading > 0) keep.emplace_back(base + kReading, F_RDLCK);
    if (c.writing > 0) keep.emplace_back(base + kWriting, F_RDLCK);
    if (c.denies_reading > 0) keep.emplace_back(base + kDeniesReading, F_RDLCK);
    if (c.denies_writing > 0) keep.emplace_back(base + kDeniesWriting, F_RDLCK);
  }
  off_t from = 0;
  for (auto& [at, type] : keep) {
    if (at > from) Lock(image.fd, from, at - from, F_UNLCK);
    Lock(image.fd, at, 1, type);
    from = at + 1;
  }
  Lock(image.fd, from, kDiskLockSpaceEnd - from, F_UNLCK);
}

}  // namespace

bool SharedVolumeKeyOf(const std::string& path, uint64_t offset, SharedVolumeKey* key) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return false;
  // A loop device is the file at the end of its chain: a machine folder that
  // lists the image and another that lists a loop device over it meet in the
  // image's locks and records.
  std::string file = path;
  if (S_ISBLK(st.st_mode)) {
    struct stat end {};
    const std::string backing = machine::LoopChainEndFile(path);
    if (!backing.empty() && ::stat(backing.c_str(), &end) == 0 && S_ISREG(end.st_mode)) {
      st = end;
      file = backing;
    }
  }
  key->device = static_cast<uint64_t>(S_ISBLK(st.st_mode) ? st.st_rdev : st.st_dev);
  key->inode = S_ISBLK(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_ino);
  key->offset = offset;
  key->stamp = S_ISREG(st.st_mode) ? ImageBirthStamp(file) : 0;
  State& s = state();
  std::lock_guard guard(s.mutex);
  s.paths.emplace(IdOf(*key), file);
  return true;
}

bool SharedVolumeKeyOfDisk(const machine::Disk& disk, uint64_t offset, SharedVolumeKey* key) {
  auto machine = machine::CurrentIfOpen();
  if (!machine) return false;
  const auto& config = disk.config();
  return SharedVolumeKeyOf(config.device.empty() ? machine->resolve(config.image) : config.device, offset, key);
}

VolumeClaim& VolumeClaim::operator=(VolumeClaim&& other) noexcept {
  if (this == &other) return *this;
  release();
  key_ = other.key_;
  use_ = other.use_;
  epoch_ = std::exchange(other.epoch_, 0);
  locked_ = std::exchange(other.locked_, false);
  return *this;
}

DWORD VolumeClaim::Take(const SharedVolumeKey& key, const VolumeUse& use, VolumeClaim* out) {
  out->release();
  if (key.offset > kLastSlot) return 0;
  State& s = state();
  std::lock_guard guard(s.mutex);
  Image* image = EnsureOpen(s, key);
  if (!image) return 0;
  const off_t base = static_cast<off_t>(key.offset);
  Counts& c = image->slots[base];
  // The open byte: shared by every user, refused while another process locks.
  const bool first = c.open == 0 && c.locks == 0;
  const bool checks = use.reads || use.writes || !use.shares_read || !use.shares_write;
  // A mere presence checks nothing. While this process already holds the
  // open byte it changes no lock (nobody else can lock the volume meanwhile)
  // and is only counted: the file calls on an open file cost no lock traffic.
  // The first one takes the shared hold of the open byte or is refused in one
  // step, without the guard byte that keeps a check and a take together.
  if (!checks) {
    if (first && !SetByte(*image, base + kOpen, F_RDLCK)) return ERROR_ACCESS_DENIED;
    ++c.open;
    out->key_ = key;
    out->use_ = use;
    out->epoch_ = s.epoch;
    return 0;
  }
  Lock(image->fd, kClaimGuardByte, 1, F_WRLCK, true);
  DWORD error = 0;
  if (first && !SetByte(*image, base + kOpen, F_RDLCK)) error = ERROR_ACCESS_DENIED;
  // Each side's sharing must allow what the other side does.
  if (!error && ((use.reads && OthersHold(image->fd, base + kDeniesReading)) ||
                 (use.writes && OthersHold(image->fd, base + kDeniesWriting)) ||
                 (!use.shares_read && OthersHold(image->fd, base + kReading)) ||
                 (!use.shares_write && OthersHold(image->fd, base + kWriting)))) {
    error = ERROR_SHARING_VIOLATION;
    if (first) SetByte(*image, base + kOpen, F_UNLCK);
  }
  if (!error) {
    ++c.open;
    CountUse(*image, base, c, use, +1);
    out->key_ = key;
    out->use_ = use;
    out->epoch_ = s.epoch;
  }
  Lock(image->fd, kClaimGuardByte, 1, F_UNLCK);
  return error;
}

void VolumeClaim::release() {
  if (!epoch_) return;
  if (locked_) unlock();
  State& s = state();
  std::lock_guard guard(s.mutex);
  // Claims taken before a fork went with the parent's descriptor.
  Image* image = ImageOf(s, key_, std::exchange(epoch_, 0));
  if (!image) return;
  const off_t base = static_cast<off_t>(key_.offset);
  Counts& c = image->slots[base];
  CountUse(*image, base, c, use_, -1);
  if (c.open > 0 && --c.open == 0 && c.locks == 0) SetByte(*image, base + kOpen, F_UNLCK);
}

DWORD VolumeClaim::lock() {
  if (!epoch_ || locked_) return 0;
  State& s = state();
  std::lock_guard guard(s.mutex);
  Image* image = ImageOf(s, key_, epoch_);
  if (!image) return 0;
  const off_t base = static_cast<off_t>(key_.offset);
  Counts& c = image->slots[base];
  // Turning this process's shared hold into an exclusive one fails while any
  // other process holds the byte, or the whole disk.
  if (c.locks == 0 && !SetByte(*image, base + kOpen, F_WRLCK)) return ERROR_ACCESS_DENIED;
  ++c.locks;
  locked_ = true;
  return 0;
}

void VolumeClaim::unlock() {
  if (!locked_) return;
  locked_ = false;
  State& s = state();
  std::lock_guard guard(s.mutex);
  Image* image = ImageOf(s, key_, epoch_);
  if (!image) return;
  const off_t base = static_cast<off_t>(key_.offset);
  Counts& c = image->slots[base];
  if (c.locks > 0 && --c.locks == 0) SetByte(*image, base + kOpen, c.open > 0 ? F_RDLCK : F_UNLCK);
}

bool IsVolumeLockedElsewhere(const SharedVolumeKey& key) {
  if (key.offset > kLastSlot) return false;
  State& s = state();
  std::lock_guard guard(s.mutex);
  Image* image = EnsureOpen(s, key);
  if (!image) return false;
  const off_t base = static_cast<off_t>(key.offset);
  auto it = image->slots.find(base);
  // This process's own hold of the open byte, shared or exclusive, or of the
  // whole disk, keeps every other process from locking it: nothing to ask.
  if (image->holds > 0 || (it != image->slots.end() && (it->second.locks > 0 || it->second.open > 0))) return false;
  return OthersHold(image->fd, base + kOpen, F_RDLCK);
}

DiskHold& DiskHold::operator=(DiskHold&& other) noexcept {
  if (this == &other) return *this;
  release();
  key_ = other.key_;
  epoch_ = std::exchange(other.epoch_, 0);
  return *this;
}

DWORD DiskHold::Take(const SharedVolumeKey& key, DiskHold* out, bool* fresh) {
  out->release();
  if (fresh) *fresh = false;
  State& s = state();
  std::lock_guard guard(s.mutex);
  Image* image = EnsureOpen(s, key);
  if (!image) return 0;
  // One exclusive lock over every volume's bytes: refused while any other
  // process holds one of them. This process's own locks in the range are
  // of the same description and become part of it.
  if (image->holds == 0) {
    if (!Lock(image->fd, 0, kDiskLockSpaceEnd, F_WRLCK)) return ERROR_ACCESS_DENIED;
    if (fresh) *fresh = true;
    image->hold_spell = ++s.spells;
  }
  ++image->holds;
  out->key_ = key;
  out->epoch_ = s.epoch;
  return 0;
}

void DiskHold::release() {
  if (!epoch_) return;
  State& s = state();
  std::lock_guard guard(s.mutex);
  Image* image = ImageOf(s, key_, std::exchange(epoch_, 0));
  if (image && image->holds > 0 && --image->holds == 0) {
    image->hold_spell = 0;
    LetGoOfDisk(*image);
  }
}

uint64_t WholeDiskHoldSpell(const SharedVolumeKey& key) {
  State& s = state();
  std::lock_guard guard(s.mutex);
  if (s.pid != HostPid()) return 0;  // a forked child holds nothing of its parent's
  auto it = s.images.find(IdOf(key));
  return it == s.images.end() || it->second.fd < 0 || it->second.holds == 0 ? 0 : it->second.hold_spell;
}

}  // namespace platform::storage
