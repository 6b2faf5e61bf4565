/*
 * Serves the platform's NTFS driver interface on top of the libntfs-3g wrapper in lib, turning its
 * errno results into Win32 error codes. Mount checks the boot sector, wraps the block device in a
 * ReadCacheDevice and gives lib::Mount a table of callbacks whose context is the Shared record.
 * The Driver and every NtfsFile it opens hold that record by shared_ptr; each call takes its mutex
 * and checks that the volume is still mounted, so files that outlive the Driver fail once its
 * destructor has unmounted. Changes are refused up front on a read-only mount.
 */
#include "platform/fs/ntfs/ntfs_driver.h"

#include <cerrno>
#include <mutex>

#include "platform/core/clock.h"
#include "platform/core/error.h"
#include "platform/fs/extended_attributes.h"
#include "platform/fs/ntfs/ntfs_lib.h"
#include "platform/fs/read_cache_device.h"

namespace platform::fs::ntfs {

// EACCES, EPERM and EISDIR all become ERROR_ACCESS_DENIED. ENODATA becomes
// ERROR_NOT_A_REPARSE_POINT; the security and object-id calls below turn it into the code that
// fits them. Unlisted values give ERROR_GEN_FAILURE.
DWORD ErrorFromErrno(int err) {
  switch (err) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    case EROFS: return ERROR_WRITE_PROTECT;
    case ENOSPC: return ERROR_DISK_FULL;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case EISDIR: return ERROR_ACCESS_DENIED;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case ENODATA: return ERROR_NOT_A_REPARSE_POINT;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EOPNOTSUPP: return ERROR_NOT_SUPPORTED;
    case EIO: return ERROR_FILE_CORRUPT;
    default: return ERROR_GEN_FAILURE;
  }
}

namespace {

// The mount and the lock every call takes: libntfs-3g is not thread-safe.
struct Shared {
  // Held for every call into lib, from the Driver and from each open file.
  std::mutex lock;
  // Set by Mount and cleared by the Driver's destructor; null means unmounted.
  lib::Volume* volume = nullptr;
  // Every callback and write-out goes through this cache in front of the caller's device.
  std::shared_ptr<ReadCacheDevice> device;
};

// The library's cached changes, then the device's held writes, onto the
// device. A write-out the device refused is the disk's write fault, not a
// damaged file system.
DWORD WriteBackAll(Shared& shared) {
  // Callers hold the lock and have checked volume. A library error is returned even when the
  // write-out failed too.
  const int r = lib::WriteBack(shared.volume);
  if (!shared.device->write_out() && !r) return ERROR_WRITE_FAULT;
  return ErrorFromErrno(r);
}

// The callbacks get the Shared pointer stored as Io::context; the Driver unmounts before its
// shared_ptr lets go, so the record outlives the volume.
bool io_read(void* c, uint64_t offset, void* buffer, size_t length) {
  return static_cast<Shared*>(c)->device->read_at(offset, buffer, length);
}
// lib uses this while ReadData copies a stream's clusters, reading file data through the cache
// instead of keeping it.
bool io_read_data(void* c, uint64_t offset, void* buffer, size_t length) {
  return static_cast<Shared*>(c)->device->read_through(offset, buffer, length);
}
bool io_write(void* c, uint64_t offset, const void* buffer, size_t length) {
  return static_cast<Shared*>(c)->device->write_at(offset, buffer, length);
}
bool io_flush(void* c) { return static_cast<Shared*>(c)->device->flush(); }
// Read-ahead hints from lib pass straight to the device.
void io_will_need(void* c, uint64_t offset, uint64_t length) { static_cast<Shared*>(c)->device->will_need(offset, length); }

FileInfo to_info(const lib::Entry& e) {
  FileInfo i;
  i.name = e.name;
  i.short_name = e.short_name;
  i.attributes = e.attributes;
  i.size = e.size;
  i.allocation_size = e.allocation_size;
  i.creation_time = e.creation_time;
  i.last_access_time = e.last_access_time;
  i.last_write_time = e.last_write_time;
  i.reparse_tag = e.reparse_tag;
  // The low 48 bits are the MFT record number; the sequence number in the top 16 is dropped, so
  // 0x0005000000000123 gives file id 0x123.
  i.file_id = e.mref & 0x0000FFFFFFFFFFFFULL;
  i.link_count = e.link_count;
  return i;
}

// Keeps the full mref with its sequence number, so lib answers ENOENT once the record holds
// another file.
class NtfsFile : public OpenFile {
 public:
  NtfsFile(std::shared_ptr<Shared> shared, uint64_t mref, bool writable, uint64_t size, std::u16string stream = {})
      : shared_(std::move(shared)), mref_(mref), writable_(writable), size_(size), stream_(std::move(stream)) {}

  // The size at open, then as this handle's own writes and set_size leave it; changes through
  // other handles are not seen.
  uint64_t size() const override { return size_; }

  // done is cleared first so every early return reports nothing read.
  DWORD read(uint64_t offset, void* buffer, size_t length, size_t* done) override {
    *done = 0;
    std::lock_guard guard(shared_->lock);
    if (!shared_->volume) return ERROR_INVALID_HANDLE;
    return ErrorFromErrno(lib::ReadData(shared_->volume, mref_, offset, buffer, length, done, stream_));
  }
  DWORD write(uint64_t offset, const void* buffer, size_t length) override {
    if (!writable_) return ERROR_ACCESS_DENIED;
    std::lock_guard guard(shared_->lock);
    if (!shared_->volume) return ERROR_INVALID_HANDLE;
    // A range whose end wraps past 2^64 is refused before lib sees it.
    if (offset + length < offset) return ERROR_INVALID_PARAMETER;
    int r = lib::WriteData(shared_->volume, mref_, offset, buffer, length, stream_);
    if (!r) {
      // Only growth moves size_; a write inside the file leaves it.
      if (offset + length > size_) size_ = offset + length;
      touch();
    }
    return ErrorFromErrno(r);
  }
  DWORD set_size(uint64_t size) override {
    if (!writable_) return ERROR_ACCESS_DENIED;
    std::lock_guard guard(shared_->lock);
    if (!shared_->volume) return ERROR_INVALID_HANDLE;
    int r = lib::Truncate(shared_->volume, mref_, size, stream_);
    if (!r) {
      size_ = size;
      touch();
    }
    return ErrorFromErrno(r);
  }
  // lib::WriteBack closes the open data stream and writes the dirty system records, then the
  // device writes out what it holds.
  DWORD write_back() override {
    std::lock_guard guard(shared_->lock);
    if (!shared_->volume) return ERROR_INVALID_HANDLE;
    return WriteBackAll(*shared_);
  }
  DWORD flush() override {
    std::lock_guard guard(shared_->lock);
    if (!shared_->volume) return ERROR_INVALID_HANDLE;
    return ErrorFromErrno(lib::Sync(shared_->volume));
  }

 private:
  void touch() {
    if (touched_) return;  // once per handle is enough: the time of the first write
    touched_ = true;
    // lib::TouchWrite sets the last write time and the archive bit.
    lib::TouchWrite(shared_->volume, mref_, Clock::instance().now_filetime());
  }
  std::shared_ptr<Shared> shared_;
  uint64_t mref_;
  bool writable_;
  uint64_t size_;
  std::u16string stream_;  // empty: the unnamed data stream
  bool touched_ = false;
};

class Driver : public NtfsDriver {
 public:
  Driver(std::shared_ptr<Shared> shared, bool read_only) : shared_(std::move(shared)), read_only_(read_only) {}
  // Unmounts under the lock and nulls volume, so open files then get ERROR_INVALID_HANDLE, and
  // writes out what the device still holds; an unmount error is not reported.
  ~Driver() override {
    std::lock_guard guard(shared_->lock);
    if (shared_->volume) lib::Unmount(shared_->volume);
    shared_->volume = nullptr;
    shared_->device->write_out();
  }

  DWORD volume_info(VolumeInfo* info) override {
    lib::VolumeFacts f;
    DWORD e = facts(&f);
    if (e) return e;
    info->file_system = u"NTFS";
    info->label = f.label;
    // The NTFS serial is 64 bits; this keeps its low 32.
    info->serial_number = static_cast<DWORD>(f.serial);
    // 255 units per name, the same limit lib's kMaxNameUnits enforces.
    info->max_component_length = 255;
    info->flags = FILE_CASE_SENSITIVE_SEARCH | FILE_CASE_PRESERVED_NAMES | FILE_UNICODE_ON_DISK |
                  FILE_PERSISTENT_ACLS | FILE_FILE_COMPRESSION | FILE_SUPPORTS_SPARSE_FILES |
                  FILE_SUPPORTS_REPARSE_POINTS;
    info->bytes_per_sector = f.sector_size;
    info->bytes_per_cluster = f.cluster_size;
    info->total_clusters = f.total_clusters;
    info->free_clusters = f.free_clusters;
    return ERROR_SUCCESS;
  }
  DWORD volume_serial(DWORD* serial) override {
    uint64_t whole = 0;
    // lib::Serial reads the boot sector directly; the low 32 bits are returned.
    DWORD e = call([&](lib::Volume* v) { return lib::Serial(v, &whole); });
    if (!e) *serial = static_cast<DWORD>(whole);
    return e;
  }
  DWORD volume_data(NtfsVolumeData* d) override {
    lib::VolumeFacts f;
    DWORD e = facts(&f);
    if (e) return e;
    d->serial = f.serial;
    d->total_clusters = f.total_clusters;
    d->free_clusters = f.free_clusters;
    d->bytes_per_sector = f.sector_size;
    d->bytes_per_cluster = f.cluster_size;
    d->bytes_per_mft_record = f.mft_record_size;
    d->mft_valid_data_length = f.mft_valid_data_length;
    d->mft_start_lcn = f.mft_start_lcn;
    d->mft2_start_lcn = f.mft_mirror_lcn;
    d->major_version = f.major_version;
    d->minor_version = f.minor_version;
    return ERROR_SUCCESS;
  }
  DWORD set_label(const std::u16string& label) override {
    if (read_only_) return ERROR_WRITE_PROTECT;
    // lib refuses labels over 32 units with ENAMETOOLONG, returned as ERROR_FILENAME_EXCED_RANGE.
    return call([&](lib::Volume* v) { return lib::SetLabel(v, label); });
  }
  DWORD stat(const VolumePath& path, FileInfo* info) override {
    lib::Entry e;
    DWORD r = call([&](lib::Volume* v) { return lib::Stat(v, path, &e); });
    if (!r) *info = to_info(e);
    return r;
  }
  DWORD list(const VolumePath& folder, std::vector<FileInfo>* entries) override {
    std::vector<lib::Entry> raw;
    DWORD r = call([&](lib::Volume* v) { return lib::List(v, folder, &raw); });
    entries->clear();
    // A missing folder is a path error for the caller; entries stay empty on any failure.
    if (r == ERROR_FILE_NOT_FOUND) r = ERROR_PATH_NOT_FOUND;
    if (r) return r;
    for (auto& e : raw) entries->push_back(to_info(e));
    return ERROR_SUCCESS;
  }
  DWORD open(const VolumePath& path, bool writable, std::unique_ptr<OpenFile>* file) override {
    lib::Entry e;
    DWORD r = call([&](lib::Volume* v) { return lib::Stat(v, path, &e); });
    if (r) return r;
    // Only files open here; folders are refused even for reading. Lookup errors come first, then
    // the folder check, then read-only.
    if (e.attributes & FILE_ATTRIBUTE_DIRECTORY) return ERROR_ACCESS_DENIED;
    if (writable && read_only_) return ERROR_WRITE_PROTECT;
    *file = std::make_unique<NtfsFile>(shared_, e.mref, writable, e.size);
    return ERROR_SUCCESS;
  }
  // With exact_case (create_exact) only a name of the same spelling blocks creation, so an item
  // differing only in case can be made beside another.
  DWORD create_file(const VolumePath& path, DWORD attributes) override { return create(path, attributes, false, false); }
  DWORD create_folder(const VolumePath& path) override { return create(path, 0, true, false); }
  DWORD create_exact(const VolumePath& path, DWORD attributes, bool folder) override {
    return create(path, attributes, folder, true);
  }
  DWORD remove(const VolumePath& path) override {
    if (read_only_) return ERROR_WRITE_PROTECT;
    return call([&](lib::Volume* v) { return lib::Remove(v, path); });
  }
  DWORD rename(const VolumePath& from, const VolumePath& to) override {
    if (read_only_) return ERROR_WRITE_PROTECT;
    return call([&](lib::Volume* v) { return lib::Rename(v, from, to); });
  }
  // Two separately locked calls; the lock is released between lookup and range query. Ranges are
  // byte offset and length of the unnamed stream; a resident or compressed one comes back whole.
  DWORD allocated_ranges(const VolumePath& path, std::vector<AllocatedRange>* ranges) override {
    ranges->clear();
    lib::Entry e;
    DWORD r = call([&](lib::Volume* v) { return lib::Stat(v, path, &e); });
    if (r) return r;
    if (e.attributes & FILE_ATTRIBUTE_DIRECTORY) return ERROR_ACCESS_DENIED;
    std::vector<std::pair<uint64_t, uint64_t>> spans;
    r = call([&](lib::Volume* v) { return lib::AllocatedRanges(v, e.mref, &spans); });
    if (r) return r;
    for (auto& s : spans) ranges->push_back({s.first, s.second});
    return ERROR_SUCCESS;
  }
  DWORD list_streams(const VolumePath& path, std::vector<StreamInfo>* streams) override {
    streams->clear();
    std::vector<std::pair<std::u16string, uint64_t>> found;
    DWORD r = call([&](lib::Volume* v) { return lib::ListStreams(v, path, &found); });
    // Whatever lib collected is passed on with its error.
    for (auto& f : found) streams->push_back({f.first, f.second});
    return r;
  }
  DWORD open_stream(const VolumePath& path, const std::u16string& stream, bool writable, bool create,
                    std::unique_ptr<OpenFile>* file) override {
    // Reading an existing stream needs no write access; making one does. Folders are allowed, as
    // they can carry named streams.
    if ((writable || create) && read_only_) return ERROR_WRITE_PROTECT;
    uint64_t mref = 0, size = 0;
    DWORD r = call([&](lib::Volume* v) { return lib::OpenStream(v, path, stream, create, &mref, &size); });
    // lib returns EINVAL for an empty or over-long stream name, which callers see as
    // ERROR_INVALID_NAME.
    if (r) return r == ERROR_INVALID_PARAMETER ? ERROR_INVALID_NAME : r;
    *file = std::make_unique<NtfsFile>(shared_, mref, writable, size, stream);
    return ERROR_SUCCESS;
  }
  DWORD set_compressed(const VolumePath& path) override {
    if (read_only_) return ERROR_WRITE_PROTECT;
    return call([&](lib::Volume* v) { return lib::SetCompressed(v, path); });
  }
  DWORD set_sparse(const VolumePath& path) override {
    if (read_only_) return ERROR_WRITE_PROTECT;
    return call([&](lib::Volume* v) { return lib::SetSparse(v, path); });
  }
  DWORD create_link(const VolumePath& existing, const VolumePath& link) override {
    if (read_only_) return ERROR_WRITE_PROTECT;
    return call([&](lib::Volume* v) { return lib::Link(v, existing, link); });
  }
  DWORD create_link_exact(const VolumePath& existing, const VolumePath& link) override {
    if (read_only_) return ERROR_WRITE_PROTECT;
    return call([&](lib::Volume* v) { return lib::Link(v, existing, link, true); });
  }
  DWORD set_attributes(const VolumePath& path, DWORD attributes) override {
    if (read_only_) return ERROR_WRITE_PROTECT;
    return call([&](lib::Volume* v) { return lib::SetAttributes(v, path, attributes); });
  }
  DWORD set_times(const VolumePath& path, const uint64_t* creation, const uint64_t* last_access,
                  const uint64_t* last_write) override {
    if (read_only_) return ERROR_WRITE_PROTECT;
    return call([&](lib::Volume* v) { return lib::SetTimes(v, path, creation, last_access, last_write); });
  }
  DWORD set_short_name(const VolumePath& path, const std::u16string& short_name) override {
    if (read_only_) return ERROR_WRITE_PROTECT;
    return call([&](lib::Volume* v) { return lib::SetShortName(v, path, short_name); });
  }
  DWORD get_security(const VolumePath& path, std::vector<uint8_t>* descriptor) override {
    DWORD r = call([&](lib::Volume* v) { return lib::GetSecurity(v, path, descriptor); });
    // ENODATA, no descriptor, arrives as ERROR_NOT_A_REPARSE_POINT and leaves as
    // ERROR_INVALID_DATA.
    return r == ERROR_NOT_A_REPARSE_POINT ? ERROR_INVALID_DATA : r;
  }
  DWORD set_security(const VolumePath& path, const std::vector<uint8_t>& descriptor) override {
    if (read_only_) return ERROR_WRITE_PROTECT;
    DWORD r = call([&](lib::Volume* v) { return lib::SetSecurity(v, path, descriptor); });
    return r == ERROR_NOT_A_REPARSE_POINT ? ERROR_INVALID_DATA : r;
  }
  DWORD get_reparse_point(const VolumePath& path, std::vector<uint8_t>* buffer) override {
    return call([&](lib::Volume* v) { return lib::GetReparse(v, path, buffer); });
  }
  DWORD set_reparse_point(const VolumePath& path, const std::vector<uint8_t>& buffer) override {
    if (read_only_) return ERROR_WRITE_PROTECT;
    return call([&](lib::Volume* v) { return lib::SetReparse(v, path, buffer); });
  }
  DWORD get_extended_attributes(const VolumePath& path, std::vector<ExtendedAttribute>* attributes) override {
    attributes->clear();
    std::vector<uint8_t> packed;
    if (DWORD r = call([&](lib::Volume* v) { return lib::GetEas(v, path, &packed); })) return r;
    // An item without extended attributes yields an empty list and success.
    return packed.empty() ? ERROR_SUCCESS
                          : ParseExtendedAttributes(packed.data(), packed.size(), EaPacking::Stored, attributes);
  }
  DWORD set_extended_attributes(const VolumePath& path, const std::vector<ExtendedAttribute>& attributes) override {
    if (read_only_) return ERROR_WRITE_PROTECT;
    const std::vector<uint8_t> packed = PackExtendedAttributes(attributes, EaPacking::Stored);
    // Checked before the lock is taken; an empty list removes the item's extended attributes.
    if (packed.size() > kMaxEaListBytes) return ERROR_INVALID_PARAMETER;
    return call([&](lib::Volume* v) { return lib::SetEas(v, path, packed); });
  }
  DWORD get_object_id(const VolumePath& path, std::vector<uint8_t>* id) override {
    DWORD r = call([&](lib::Volume* v) { return lib::GetObjectId(v, path, id); });
    return r == ERROR_NOT_A_REPARSE_POINT ? ERROR_FILE_NOT_FOUND : r;  // ENODATA: the item has none
  }
  DWORD set_object_id(const VolumePath& path, const std::vector<uint8_t>& id) override {
    if (read_only_) return ERROR_WRITE_PROTECT;
    return call([&](lib::Volume* v) { return lib::SetObjectId(v, path, id); });
  }
  DWORD flush() override {
    // lib::Sync writes the library's changes back, then calls the device's flush through io_flush.
    return call([&](lib::Volume* v) { return lib::Sync(v); });
  }
  DWORD write_back() override {
    std::lock_guard guard(shared_->lock);
    if (!shared_->volume) return ERROR_NOT_READY;
    return WriteBackAll(*shared_);
  }

 private:
  // f runs under the non-recursive lock and must not call back into the Driver; ERROR_NOT_READY
  // once unmounted.
  template <class F>
  DWORD call(F&& f) {
    std::lock_guard guard(shared_->lock);
    if (!shared_->volume) return ERROR_NOT_READY;
    return ErrorFromErrno(f(shared_->volume));
  }
  DWORD create(const VolumePath& path, DWORD attributes, bool folder, bool exact_case) {
    if (read_only_) return ERROR_WRITE_PROTECT;
    // Read before the lock; creation, access and write times all get it.
    uint64_t now = Clock::instance().now_filetime();
    // A file drops FILE_ATTRIBUTE_NORMAL and gains ARCHIVE: 0x80 becomes 0x20, HIDDEN with NORMAL
    // (0x82) becomes 0x22; lib keeps only the settable bits.
    return call([&](lib::Volume* v) {
      // Stamped with the machine's time; a new folder carries no archive bit.
      return lib::CreateStamped(v, path, folder, exact_case, now,
                                folder ? 0 : (attributes & ~FILE_ATTRIBUTE_NORMAL) | FILE_ATTRIBUTE_ARCHIVE);
    });
  }
  // lib::Facts refreshes the free-cluster count and reads label, serial and MFT layout in one
  // locked call.
  DWORD facts(lib::VolumeFacts* f) {
    return call([&](lib::Volume* v) { return lib::Facts(v, f); });
  }
  std::shared_ptr<Shared> shared_;
  bool read_only_;
};

}  // namespace

// Always sets error, to ERROR_SUCCESS on success; on failure no driver or Shared record survives.
std::unique_ptr<NtfsDriver> Mount(std::shared_ptr<BlockDevice> device, bool read_only, DWORD* error) {
  *error = ERROR_SUCCESS;
  if (!device) {
    *error = ERROR_INVALID_PARAMETER;
    return nullptr;
  }
  // Only hand libntfs-3g a device whose boot sector says NTFS.
  uint8_t boot[512];
  // A device smaller than a boot sector, or one that cannot read it, is unrecognized.
  if (device->size() < sizeof boot || !device->read_at(0, boot, sizeof boot)) {
    *error = ERROR_UNRECOGNIZED_VOLUME;
    return nullptr;
  }
  static const uint8_t kOemId[8] = {'N', 'T', 'F', 'S', ' ', ' ', ' ', ' '};
  // The OEM id is the 8 bytes from offset 3.
  for (int i = 0; i < 8; ++i)
    if (boot[3 + i] != kOemId[i]) {
      *error = ERROR_UNRECOGNIZED_VOLUME;
      return nullptr;
    }
  auto shared = std::make_shared<Shared>();
  // The library reads its metadata in small pieces, many of them again.
  shared->device = std::make_shared<ReadCacheDevice>(std::move(device));
  lib::Io io;
  // A raw pointer, valid because the Driver unmounts before the Shared record is freed.
  io.context = shared.get();
  io.size = shared->device->size();
  io.sector_size = shared->device->sector_size();
  io.read = io_read;
  io.read_data = io_read_data;
  io.write = io_write;
  io.flush = io_flush;
  io.will_need = io_will_need;
  // read_only goes to both the library and the Driver, which checks it before each change.
  int r = lib::Mount(io, read_only, &shared->volume);
  // lib::Mount falls back to EINVAL when the library sets no errno; EIO and EINVAL are both
  // reported as a damaged volume.
  if (r) {
    shared->device->write_out();  // whatever the library wrote before it gave up
    *error = r == EIO || r == EINVAL ? ERROR_FILE_CORRUPT : ErrorFromErrno(r);
    return nullptr;
  }
  return std::make_unique<Driver>(std::move(shared), read_only);
}

}  // namespace platform::fs::ntfs
