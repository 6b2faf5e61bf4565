#include "platform/core/snapshot_table.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <vector>

#include "platform/core/bounded_file.h"
#include "platform/core/error.h"
#include "platform/core/host_lock_space.h"
#include "platform/core/host_temp_file.h"
#include "platform/core/image_coordination.h"

namespace platform {

namespace {

constexpr uint32_t kMagic = 0x50414e53;  // "SNAP"
constexpr uint32_t kVersion = 1;
constexpr size_t kTableBytes = 4096;
constexpr size_t kHeaderBytes = 64;
constexpr size_t kRecordBytes = 64;
constexpr int kRecords = static_cast<int>((kTableBytes - kHeaderBytes) / kRecordBytes);
constexpr size_t kMapHeaderBytes = 16;

struct TableHeader {
  uint32_t magic;                      // +0x00
  uint32_t version;                    // +0x04
  std::atomic<uint64_t> in_use;        // +0x08
  std::atomic<uint64_t> generation;    // +0x10
  uint8_t zero[40];                    // +0x18
};
static_assert(sizeof(TableHeader) == kHeaderBytes);
static_assert(offsetof(TableHeader, generation) == 0x10);

struct TableRecord {
  std::atomic<uint64_t> owner;  // +0x00
  uint64_t device;              // +0x08
  uint64_t inode;               // +0x10
  uint64_t offset;              // +0x18
  uint64_t length;              // +0x20
  uint32_t store_fd;            // +0x28
  uint32_t map_fd;              // +0x2c
  uint64_t made_at;             // +0x30
  std::atomic<uint64_t> given_up;  // +0x38 0, or 1 + the errno that ended the snapshot
};
static_assert(sizeof(TableRecord) == kRecordBytes);
static_assert(offsetof(TableRecord, store_fd) == 0x28 && offsetof(TableRecord, made_at) == 0x30);
static_assert(offsetof(TableRecord, given_up) == 0x38);
static_assert(std::atomic<uint64_t>::is_always_lock_free && std::atomic<uint32_t>::is_always_lock_free);

off_t record_start(int i) { return static_cast<off_t>(kHeaderBytes + kRecordBytes * static_cast<size_t>(i)); }

// Open-file-description locks: held by the open file, not the process, so
// two descriptors of one process exclude each other too, and closing another
// descriptor of the file keeps them.
bool lock_range(int fd, short type, off_t start, off_t length) {
  return LockHostBytes(fd, start, length, type, type != F_UNLCK);
}

// True when some open file other than `probe`'s holds a lock on the range.
bool range_locked(int probe, off_t start, off_t length) {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = length;
  if (fcntl(probe, F_OFD_GETLK, &fl) != 0) return true;  // cannot tell: keep it
  return fl.l_type != F_UNLCK;
}

// A snapshot as a writer sees it: its range and its files, reached through
// the owner's descriptors.
struct Attached {
  int record = -1;
  uint64_t made_at = 0;
  uint64_t owner = 0;
  BackingFile image;  // base = first byte of the range
  uint64_t length = 0;
  int store_fd = -1;
  int map_fd = -1;
  uint8_t* map = nullptr;
  size_t map_bytes = 0;
};

void detach(Attached& a) {
  if (a.map) munmap(a.map, a.map_bytes);
  if (a.store_fd >= 0) close(a.store_fd);
  if (a.map_fd >= 0) close(a.map_fd);
  a = Attached{};
}

size_t map_bytes_for(uint64_t length) {
  return kMapHeaderBytes + sizeof(uint32_t) * static_cast<size_t>((length + kSnapshotBlock - 1) / kSnapshotBlock);
}

std::atomic<uint32_t>* map_entries(uint8_t* map) { return reinterpret_cast<std::atomic<uint32_t>*>(map + kMapHeaderBytes); }
std::atomic<uint64_t>* map_count(uint8_t* map) { return reinterpret_cast<std::atomic<uint64_t>*>(map); }

bool pread_all(int fd, uint8_t* p, size_t length, uint64_t offset) {
  while (length > 0) {
    ssize_t n = ::pread(fd, p, length, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {  // past the end of a short file: zeros
      std::memset(p, 0, length);
      return true;
    }
    p += n;
    offset += static_cast<uint64_t>(n);
    length -= static_cast<size_t>(n);
  }
  return true;
}

bool pwrite_all(int fd, const uint8_t* p, size_t length, uint64_t offset) {
  while (length > 0) {
    ssize_t n = ::pwrite(fd, p, length, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    offset += static_cast<uint64_t>(n);
    length -= static_cast<size_t>(n);
  }
  return true;
}

// True once the first `length` bytes of the file are allocated (the file
// grows to them when shorter): what is then stored through a mapping of them
// can no longer meet a full file system.
bool allocated(int fd, size_t length) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return false;
  if (st.st_size < static_cast<off_t>(length) && ftruncate(fd, static_cast<off_t>(length)) != 0) return false;
  return posix_fallocate(fd, 0, static_cast<off_t>(length)) == 0;
}

// An unnamed host file in the temporary folder: it has no name to leave behind.
int unnamed_host_file() {
  int fd = ::open(HostTempFolder().c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  std::string path;
  fd = CreateHostTempFile("drum-snapshot", &path);
  if (fd >= 0) unlink(path.c_str());
  return fd;
}

// 32 bits for a snapshot's stamp that no other take is likely to share.
uint32_t StampBits() {
  uint32_t bits = 0;
  if (getrandom(&bits, sizeof bits, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof bits)) return bits;
  static std::atomic<uint32_t> count{0};
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint32_t>(now.tv_nsec) ^ (static_cast<uint32_t>(getpid()) << 12) ^ count.fetch_add(0x9e3779b9u);
}

class Table {
 public:
  // The table of an image in the folder of image records (`name` is its
  // file's name there), or (empty name) a table private to this process. An
  // image's table is never swapped for a private one: the other processes
  // using the image would not see it, and a snapshot would miss their writes.
  // Null with *why naming the file when it cannot be used.
  static Table* open(const std::string& name, std::string* why) {
    const std::string path =
        name.empty() ? std::string("the private snapshot table") : ImageCoordinationFolder() + "/" + name;
    int fd = name.empty() ? memfd_create("snapshots.table", MFD_CLOEXEC) : OpenImageCoordinationFile(name, why);
    if (fd < 0) {
      if (name.empty()) *why = "cannot make " + path + " (" + std::strerror(errno) + ")";
      return nullptr;
    }
    // Every byte of the table is allocated before it is mapped: a store
    // into a mapped page the file system has no room for is a SIGBUS.
    if (!allocated(fd, kTableBytes)) {
      *why = "cannot make room for " + path + " (" + std::to_string(kTableBytes) + " bytes)";
      close(fd);
      return nullptr;
    }
    void* m = mmap(nullptr, kTableBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    // A second description of the file, to look at other descriptions' locks.
    int probe = ::open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDWR | O_CLOEXEC);
    if (m == MAP_FAILED || probe < 0) {
      *why = "cannot map " + path + " (" + std::strerror(errno) + ")";
      if (m != MAP_FAILED) munmap(m, kTableBytes);
      if (probe >= 0) close(probe);
      close(fd);
      return nullptr;
    }
    auto* t = new Table;
    t->fd_ = fd;
    t->probe_ = probe;
    t->base_ = static_cast<uint8_t*>(m);
    t->name_ = name;
    lock_range(fd, F_WRLCK, 0, kHeaderBytes);
    if (t->header()->magic != kMagic) {
      t->header()->magic = kMagic;
      t->header()->version = kVersion;
    }
    // What processes that have ended left in the table goes now, not at the
    // next take: until then their records would count as in use.
    t->recount_in_use();
    lock_range(fd, F_UNLCK, 0, kHeaderBytes);
    return t;
  }


  bool may_cover() const { return header()->in_use.load(std::memory_order_acquire) != 0 || attached_any_.load(); }

  void save(const BackingFile& image, int live_fd, uint64_t offset, const uint8_t* data, size_t length) {
    std::lock_guard g(mutex_);
    refresh_locked();
    bool dead = false;
    for (auto& a : attached_) {
      if (!a.image.same_file(image) || rec(a.record)->given_up.load(std::memory_order_acquire)) continue;
      // Old bytes that cannot be kept end the snapshot, never the write.
      if (int err = save_into(a, live_fd, offset, data, length, &dead)) give_up(a.record, err);
    }
    if (dead) {
      // Their owners died without releasing them: let go of their files.
      for (auto& a : attached_)
        if (a.owner == 0) detach(a);
      std::erase_if(attached_, [](const Attached& a) { return a.record < 0; });
      attached_any_ = !attached_.empty();
    }
  }

  // Ends snapshot `record` for good (the first cause is kept): its owner's
  // reads fail from now on.
  void give_up(int record, int err) {
    uint64_t none = 0;
    rec(record)->given_up.compare_exchange_strong(none, static_cast<uint64_t>(err > 0 ? err : EIO) + 1,
                                                  std::memory_order_acq_rel);
  }

  // 0 while snapshot `record` holds, else the errno that ended it.
  int given_up(int record) const {
    const uint64_t v = rec(record)->given_up.load(std::memory_order_acquire);
    return v ? static_cast<int>(v - 1) : 0;
  }

  // A new record for a range of `image`; false with *error set.
  bool take(const BackingFile& image, uint64_t length, int* record, uint64_t* made_at, int* store_fd, int* map_fd,
            uint8_t** map, DWORD* error) {
    int store = unnamed_host_file();
    int mapfd = unnamed_host_file();
    size_t bytes = map_bytes_for(length);
    void* m = MAP_FAILED;
    if (store >= 0 && mapfd >= 0 && allocated(mapfd, bytes))
      m = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, mapfd, 0);
    if (m == MAP_FAILED) {
      if (store >= 0) close(store);
      if (mapfd >= 0) close(mapfd);
      *error = ERROR_DISK_FULL;
      return false;
    }
    std::lock_guard g(mutex_);
    lock_range(fd_, F_WRLCK, 0, kHeaderBytes);
    int slot = -1;
    for (int i = 0; i < kRecords && slot < 0; ++i) {
      TableRecord* r = rec(i);
      if (r->owner.load() == 0) {
        slot = i;
      } else if (!range_locked(probe_, record_start(i), kRecordBytes)) {
        // Its process died without releasing it: sweep the record.
        r->owner.store(0);
        slot = i;
      }
    }
    if (slot < 0) {
      lock_range(fd_, F_UNLCK, 0, kHeaderBytes);
      munmap(m, bytes);
      close(store);
      close(mapfd);
      *error = ERROR_TOO_MANY_OPEN_FILES;
      return false;
    }
    lock_range(fd_, F_WRLCK, record_start(slot), kRecordBytes);
    TableRecord* r = rec(slot);
    r->device = image.device;
    r->inode = image.inode;
    r->offset = image.base;
    r->length = length;
    r->store_fd = static_cast<uint32_t>(store);
    r->map_fd = static_cast<uint32_t>(mapfd);
    // The stamp: the table's count in its low half, and in its high half bits
    // no other take shares, so a table made anew (counting from 0 again)
    // never gives another snapshot the stamp a writer last saw.
    r->made_at = ((header()->generation.fetch_add(1) + 1) & 0xffffffffu) | (static_cast<uint64_t>(StampBits()) << 32);
    r->given_up.store(0);
    r->owner.store(static_cast<uint64_t>(getpid()), std::memory_order_release);
    recount_in_use();
    lock_range(fd_, F_UNLCK, 0, kHeaderBytes);
    seen_ = kNotSeen;  // this process's next write looks at the table again
    *record = slot;
    *made_at = r->made_at;
    *store_fd = store;
    *map_fd = mapfd;
    *map = static_cast<uint8_t*>(m);
    return true;
  }

  void release(int record) {
    std::lock_guard g(mutex_);
    lock_range(fd_, F_WRLCK, 0, kHeaderBytes);
    rec(record)->owner.store(0);
    recount_in_use();
    header()->generation.fetch_add(1);
    seen_ = kNotSeen;
    lock_range(fd_, F_UNLCK, record_start(record), kRecordBytes);
    lock_range(fd_, F_UNLCK, 0, kHeaderBytes);
    // This process's own descriptors of it go now, not at the next write.
    for (auto& a : attached_)
      if (a.record == record) detach(a);
    std::erase_if(attached_, [](const Attached& a) { return a.record < 0; });
    attached_any_ = !attached_.empty();
  }

 private:
  TableHeader* header() const { return reinterpret_cast<TableHeader*>(base_); }
  TableRecord* rec(int i) const { return reinterpret_cast<TableRecord*>(base_ + record_start(i)); }

  // Attaches the records of live snapshots and lets go of the rest, when the
  // table changed since the last look. The generation alone cannot say so: a
  // table damaged or made anew counts from 0 again and may come back to the
  // value last seen with other records in it, so the records' owners and
  // stamps are compared too (a few loads a write).
  void refresh_locked() {
    if (header()->generation.load(std::memory_order_acquire) == seen_ && records_as_seen()) return;
    lock_range(probe_, F_RDLCK, 0, kHeaderBytes);
    seen_ = header()->generation.load();
    std::vector<Attached> keep;
    for (int i = 0; i < kRecords; ++i) {
      TableRecord* r = rec(i);
      uint64_t owner = r->owner.load(std::memory_order_acquire);
      seen_records_[static_cast<size_t>(i)] = {owner, r->made_at};
      if (owner == 0 || !range_locked(probe_, record_start(i), kRecordBytes)) continue;
      auto old = std::find_if(attached_.begin(), attached_.end(),
                              [&](const Attached& a) { return a.record == i && a.made_at == r->made_at; });
      if (old != attached_.end()) {
        keep.push_back(*old);
        old->record = -1;  // moved
        continue;
      }
      Attached a;
      a.record = i;
      a.made_at = r->made_at;
      a.owner = owner;
      a.image = BackingFile{r->device, r->inode, r->offset};
      a.length = r->length;
      std::string proc = "/proc/" + std::to_string(owner) + "/fd/";
      a.store_fd = ::open((proc + std::to_string(r->store_fd)).c_str(), O_RDWR | O_CLOEXEC);
      a.map_fd = ::open((proc + std::to_string(r->map_fd)).c_str(), O_RDWR | O_CLOEXEC);
      a.map_bytes = map_bytes_for(a.length);
      if (a.store_fd >= 0 && a.map_fd >= 0) {
        void* m = mmap(nullptr, a.map_bytes, PROT_READ | PROT_WRITE, MAP_SHARED, a.map_fd, 0);
        if (m != MAP_FAILED) a.map = static_cast<uint8_t*>(m);
      }
      if (!a.map) {
        // The owner going away as we look takes its snapshot with it; an
        // owner still there keeps a snapshot this process cannot save into,
        // so it is given up rather than read as a mix of old and new.
        const int err = errno ? errno : EIO;
        detach(a);
        if (range_locked(probe_, record_start(i), kRecordBytes)) give_up(i, err);
        continue;
      }
      keep.push_back(a);
    }
    lock_range(probe_, F_UNLCK, 0, kHeaderBytes);
    for (auto& a : attached_)
      if (a.record >= 0) detach(a);
    attached_ = std::move(keep);
    attached_any_ = !attached_.empty();
  }

  // Saves the blocks of `a` that [offset, offset + length) changes and no
  // earlier write saved. Under the map's lock, so two savers never take one
  // slot; each block's bytes are in the store before its entry says so.
  // 0, or the errno of what kept them from being saved.
  int save_into(Attached& a, int live_fd, uint64_t offset, const uint8_t* data, size_t length, bool* dead) {
    const uint64_t begin = std::max(offset, a.image.base);
    const uint64_t end = std::min(offset + length, a.image.base + a.length);
    if (begin >= end) return 0;
    const uint64_t first = (begin - a.image.base) / kSnapshotBlock;
    const uint64_t last = (end - 1 - a.image.base) / kSnapshotBlock;
    auto* entries = map_entries(a.map);
    bool any = false;
    for (uint64_t b = first; b <= last && !any; ++b) any = entries[b].load(std::memory_order_acquire) == 0;
    if (!any) return 0;
    if (!range_locked(probe_, record_start(a.record), kRecordBytes)) {
      a.owner = 0;
      *dead = true;
      return 0;
    }
    lock_range(a.map_fd, F_WRLCK, 0, kMapHeaderBytes);
    const uint64_t span_start = a.image.base + first * kSnapshotBlock;
    const uint64_t span_end = std::min(a.image.base + (last + 1) * kSnapshotBlock, a.image.base + a.length);
    std::vector<uint8_t> old(static_cast<size_t>(span_end - span_start));
    int err = pread_all(live_fd, old.data(), old.size(), span_start) ? 0 : errno;
    std::vector<uint8_t> block(kSnapshotBlock);
    for (uint64_t b = first; !err && b <= last; ++b) {
      if (entries[b].load(std::memory_order_acquire) != 0) continue;
      const uint64_t at = a.image.base + b * kSnapshotBlock;
      const uint64_t stop = std::min(at + kSnapshotBlock, span_end);
      const uint8_t* was = old.data() + (at - span_start);
      // A block the write leaves as it was needs no saving (yet).
      const uint64_t w0 = std::max(at, offset), w1 = std::min(stop, offset + length);
      if (std::memcmp(was + (w0 - at), data + (w0 - offset), static_cast<size_t>(w1 - w0)) == 0) continue;
      std::memset(block.data(), 0, block.size());
      std::memcpy(block.data(), was, static_cast<size_t>(stop - at));
      const uint64_t slot = map_count(a.map)->load();
      if (!pwrite_all(a.store_fd, block.data(), block.size(), slot * kSnapshotBlock)) {
        err = errno ? errno : ENOSPC;
        break;
      }
      map_count(a.map)->store(slot + 1, std::memory_order_release);
      entries[b].store(static_cast<uint32_t>(slot + 1), std::memory_order_release);
    }
    lock_range(a.map_fd, F_UNLCK, 0, kMapHeaderBytes);
    return err;
  }

  // The count of records in use, counted from the records under the
  // header's lock rather than kept by adding and taking away: a count that a
  // damaged table or a dead process left wrong would otherwise let writers
  // pass over a live snapshot (a count of 0) for good. A record whose bytes
  // nobody has locked is let go first: its process died holding it. So no
  // record outlives its process here, and none is carried over to a new file
  // that is given a gone image's device and inode (the table's name): a live
  // record's owner holds its image open, and an open file's inode goes to no
  // other file.
  void recount_in_use() {
    uint64_t n = 0;
    for (int i = 0; i < kRecords; ++i) {
      TableRecord* r = rec(i);
      if (r->owner.load() == 0) continue;
      if (range_locked(probe_, record_start(i), kRecordBytes))
        ++n;
      else
        r->owner.store(0);
    }
    header()->in_use.store(n, std::memory_order_release);
  }

  bool records_as_seen() const {
    for (int i = 0; i < kRecords; ++i) {
      const TableRecord* r = rec(i);
      const auto& was = seen_records_[static_cast<size_t>(i)];
      if (r->owner.load(std::memory_order_acquire) != was.first || r->made_at != was.second) return false;
    }
    return true;
  }

  std::string name_;
  int fd_ = -1;
  int probe_ = -1;
  uint8_t* base_ = nullptr;
  std::mutex mutex_;
  static constexpr uint64_t kNotSeen = ~uint64_t{0};
  uint64_t seen_ = kNotSeen;
  // Owner and stamp of each record at the last look.
  std::array<std::pair<uint64_t, uint64_t>, kRecords> seen_records_{};
  std::vector<Attached> attached_;
  std::atomic<bool> attached_any_{false};
};

struct Tables {
  std::mutex lock;
  std::map<std::string, Table*> by_name;  // never freed: snapshots and writers may still use one
  // The private table while no machine folder is in use; null while the
  // images' own tables are (shared).
  std::atomic<Table*> current{nullptr};
  std::atomic<bool> shared{false};
  // Set while the folder of image records cannot be used: then no snapshot
  // is taken (fault says why).
  std::atomic<bool> refused{false};
  std::string fault;  // under lock
};

Tables& tables() {
  static auto* t = new Tables;
  return *t;
}

// The table named `name` ("" the private one), opened once.
Table* table_named(const std::string& name, std::string* why) {
  auto& t = tables();
  std::lock_guard g(t.lock);
  auto it = t.by_name.find(name);
  if (it != t.by_name.end()) return it->second;
  Table* fresh = Table::open(name, why);
  if (fresh) t.by_name[name] = fresh;
  return fresh;
}

std::string table_name_of(uint64_t device, uint64_t inode) {
  return ImageCoordinationName(device, inode, "snapshots");
}

// The table that holds the snapshots of `image`: its own while the images'
// tables are in use, else the private one. Null with *why when it cannot be
// used.
Table* table_of(const BackingFile& image, std::string* why) {
  auto& all = tables();
  if (all.refused.load(std::memory_order_acquire)) {
    std::lock_guard g(all.lock);
    *why = all.fault;
    return nullptr;
  }
  if (all.shared.load(std::memory_order_acquire)) return table_named(table_name_of(image.device, image.inode), why);
  Table* t = all.current.load(std::memory_order_acquire);
  if (t) return t;
  t = table_named("", why);
  Table* expected = nullptr;
  all.current.compare_exchange_strong(expected, t);
  return all.current.load();
}

// The snapshot as its owner reads it: the live range, with the saved blocks
// laid over it. The live bytes are read first and the map looked at after:
// a block a writer changed meanwhile was saved before it was changed, so the
// map then names it and the saved bytes replace what the read saw.
class SnapshotDevice : public BlockDevice {
 public:
  SnapshotDevice(Table* table, std::shared_ptr<BlockDevice> live, int record, int store_fd, int map_fd, uint8_t* map,
                 std::string store_folder)
      : table_(table), live_(std::move(live)), record_(record), store_fd_(store_fd), map_fd_(map_fd), map_(map),
        map_bytes_(map_bytes_for(live_->size())), store_folder_(std::move(store_folder)) {}
  ~SnapshotDevice() override {
    table_->release(record_);
    munmap(map_, map_bytes_);
    close(store_fd_);
    close(map_fd_);
  }
  uint64_t size() const override { return live_->size(); }
  uint32_t sector_size() const override { return live_->sector_size(); }
  bool read_at(uint64_t offset, void* buffer, size_t length) override {
    return whole() && live_->read_at(offset, buffer, length) && overlay(offset, static_cast<uint8_t*>(buffer), length);
  }
  bool read_direct(uint64_t offset, void* buffer, size_t length) override {
    return whole() && live_->read_direct(offset, buffer, length) &&
           overlay(offset, static_cast<uint8_t*>(buffer), length);
  }
  bool read_planned(uint64_t offset, void* buffer, size_t length) override {
    return whole() && live_->read_planned(offset, buffer, length) &&
           overlay(offset, static_cast<uint8_t*>(buffer), length);
  }
  // 0 while the snapshot holds, else the errno that ended it.
  int given_up() const { return table_->given_up(record_); }
  // The host folder its side store was made in.
  const std::string& store_folder() const { return store_folder_; }
  bool write_at(uint64_t, const void*, size_t) override {
    SetLastError(ERROR_WRITE_PROTECT);
    return false;
  }
  bool write_direct(uint64_t, const void*, size_t) override {
    SetLastError(ERROR_WRITE_PROTECT);
    return false;
  }
  bool flush() override { return true; }
  void will_need(uint64_t offset, uint64_t length) override { live_->will_need(offset, length); }

 private:
  // False (ERROR_DISK_FULL) once a writer gave the snapshot up.
  bool whole() const {
    if (!given_up()) return true;
    SetLastError(ERROR_DISK_FULL);
    return false;
  }

  // Lays the saved blocks over what was read of the live range. Looked at
  // after the live read: a writer that gave the snapshot up did so before it
  // wrote, so a read that saw its bytes fails here.
  bool overlay(uint64_t offset, uint8_t* p, size_t length) {
    if (length == 0) return whole();
    auto* entries = map_entries(map_);
    const uint64_t first = offset / kSnapshotBlock, last = (offset + length - 1) / kSnapshotBlock;
    uint8_t block[kSnapshotBlock];
    for (uint64_t b = first; b <= last; ++b) {
      const uint32_t e = entries[b].load(std::memory_order_acquire);
      if (e == 0) continue;
      if (!pread_all(store_fd_, block, kSnapshotBlock, (e - 1) * kSnapshotBlock)) {
        SetLastError(ERROR_READ_FAULT);
        return false;
      }
      const uint64_t at = b * kSnapshotBlock;
      const uint64_t w0 = std::max(at, offset), w1 = std::min(at + kSnapshotBlock, offset + length);
      std::memcpy(p + (w0 - offset), block + (w0 - at), static_cast<size_t>(w1 - w0));
    }
    return whole();
  }

  Table* table_;
  std::shared_ptr<BlockDevice> live_;
  int record_;
  int store_fd_;
  int map_fd_;
  uint8_t* map_;
  size_t map_bytes_;
  std::string store_folder_;
};

}  // namespace

void UseSnapshotTable(const std::string& folder) {
  std::string why;
  const bool shared = !folder.empty();
  const bool usable = shared ? EnsureImageCoordinationFolder(&why) : table_named("", &why) != nullptr;
  auto& all = tables();
  {
    std::lock_guard g(all.lock);
    all.fault = usable ? std::string() : why;
  }
  all.current.store(shared || !usable ? nullptr : table_named("", &why), std::memory_order_release);
  all.shared.store(shared, std::memory_order_release);
  all.refused.store(!usable && shared, std::memory_order_release);
}

bool CheckSnapshotTable(const std::string& image_path, std::string* why) {
  struct stat st {};
  // A path that cannot be looked at is no disk the machine can use; opening
  // the machine says so.
  if (::stat(image_path.c_str(), &st) != 0) return true;
  return table_named(table_name_of(st.st_dev, st.st_ino), why) != nullptr;
}

std::string SnapshotTableFault() {
  auto& all = tables();
  std::lock_guard g(all.lock);
  return all.fault;
}

bool SnapshotsMayCover() {
  // The images' own tables: only the image's table can tell.
  if (tables().shared.load(std::memory_order_acquire)) return true;
  Table* t = tables().current.load(std::memory_order_acquire);
  return t && t->may_cover();
}

void SaveBeforeWrite(const BackingFile& key, int live_fd, uint64_t offset, const void* data, size_t length) {
  auto& all = tables();
  Table* t = nullptr;
  if (all.shared.load(std::memory_order_acquire)) {
    // A table that cannot be used holds no snapshot either: nobody could
    // take one in it.
    std::string ignored;
    if (!all.refused.load(std::memory_order_acquire)) t = table_named(table_name_of(key.device, key.inode), &ignored);
  } else {
    t = all.current.load(std::memory_order_acquire);
  }
  if (t && t->may_cover()) t->save(key, live_fd, offset, static_cast<const uint8_t*>(data), length);
}

bool SnapshotGivenUp(const BlockDevice& device, std::string* why) {
  auto* snapshot = dynamic_cast<const SnapshotDevice*>(&device);
  const int err = snapshot ? snapshot->given_up() : 0;
  if (err && why)
    *why = "the snapshot was given up: its side store in " + snapshot->store_folder() +
           " could not keep the old bytes (" + std::strerror(err) + ")";
  return err != 0;
}

std::shared_ptr<BlockDevice> TakeSnapshot(std::shared_ptr<BlockDevice> live, DWORD* error) {
  BackingFile image;
  if (!live || !live->backing_file(&image)) {
    *error = ERROR_NOT_SUPPORTED;
    return nullptr;
  }
  std::string why;
  Table* t = table_of(image, &why);
  if (!t) {
    // The image's table cannot be used: a snapshot the other processes do
    // not know of would not keep what they overwrite.
    if (tables().shared.load()) {
      std::lock_guard g(tables().lock);
      tables().fault = why;
    }
    *error = tables().shared.load() ? ERROR_CANTOPEN : ERROR_NOT_SUPPORTED;
    return nullptr;
  }
  int record = -1, store = -1, map_fd = -1;
  uint64_t made_at = 0;
  uint8_t* map = nullptr;
  const std::string folder = HostTempFolder();
  if (!t->take(image, live->size(), &record, &made_at, &store, &map_fd, &map, error)) return nullptr;
  return std::make_shared<SnapshotDevice>(t, std::move(live), record, store, map_fd, map, folder);
}

}  // namespace platform
