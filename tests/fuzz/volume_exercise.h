// What the file-system driver fuzz targets share: a zero-filled volume in
// memory (made once a run, cleaned between inputs) that traps on any access outside it (an escape is a crash, not a
// quiet failure), and the walks and changes each target runs on whatever
// volume the driver mounted from the input.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/block_device.h"
#include "platform/core/error.h"
#include "platform/fs/volume_driver.h"

namespace fuzz_support {

// The memory behind the volumes of a run: `most` bytes, zero-filled once
// (calloc, so untouched pages cost nothing), and made zero again between
// inputs only where the last input's volume was written, in pieces of 64 KiB:
// a volume of tens of MiB per input would cost more than the driver's work.
class VolumeArena {
 public:
  explicit VolumeArena(uint64_t most)
      : most_(most), bytes_(static_cast<uint8_t*>(calloc(most, 1))), dirty_((most >> kPieceShift) + 1) {}
  ~VolumeArena() { free(bytes_); }
  bool ok() const { return bytes_ != nullptr; }
  uint64_t most() const { return most_; }
  uint8_t* bytes() { return bytes_; }
  // Zero again, for the next input.
  void clean() {
    for (size_t piece = 0; piece < dirty_.size(); ++piece) {
      if (!dirty_[piece]) continue;
      const uint64_t at = uint64_t{piece} << kPieceShift;
      std::memset(bytes_ + at, 0, std::min<uint64_t>(uint64_t{1} << kPieceShift, most_ - at));
      dirty_[piece] = false;
    }
  }
  void mark(uint64_t offset, uint64_t length) {
    if (!length) return;
    for (uint64_t piece = offset >> kPieceShift; piece <= (offset + length - 1) >> kPieceShift; ++piece)
      dirty_[piece] = true;
  }

 private:
  static constexpr int kPieceShift = 16;
  uint64_t most_;
  uint8_t* bytes_;
  std::vector<bool> dirty_;
};

// A zero-filled volume of `size` bytes on the arena (cleaned of the last
// input's bytes first) that traps on any access outside it.
class CheckedDevice : public platform::BlockDevice {
 public:
  CheckedDevice(VolumeArena& arena, uint64_t size) : arena_(arena), size_(std::min(size, arena.most())) {
    arena_.clean();
  }
  uint8_t* data() { return arena_.bytes(); }
  // The input's bytes put on the volume before it is mounted.
  void put(uint64_t offset, const void* bytes, size_t length) {
    check(offset, length);
    std::memcpy(data() + offset, bytes, length);
    arena_.mark(offset, length);
  }
  void fill(uint64_t offset, uint8_t byte, size_t length) {
    check(offset, length);
    std::memset(data() + offset, byte, length);
    arena_.mark(offset, length);
  }
  uint64_t size() const override { return size_; }
  uint32_t sector_size() const override { return 512; }
  bool read_at(uint64_t offset, void* buffer, size_t length) override {
    check(offset, length);
    std::memcpy(buffer, data() + offset, length);
    return true;
  }
  bool write_at(uint64_t offset, const void* buffer, size_t length) override {
    put(offset, buffer, length);
    return true;
  }
  bool flush() override { return true; }

 private:
  void check(uint64_t offset, size_t length) const {
    if (!in_bounds(offset, length)) __builtin_trap();  // the driver left the volume
  }
  VolumeArena& arena_;
  uint64_t size_;
};

inline void walk(platform::fs::VolumeDriver& v, const platform::fs::VolumePath& folder, int depth) {
  std::vector<platform::fs::FileInfo> entries;
  if (v.list(folder, &entries) != ERROR_SUCCESS) return;
  size_t n = 0;
  for (const auto& e : entries) {
    if (++n > 16) break;
    platform::fs::VolumePath path = folder;
    path.push_back(e.name);
    platform::fs::FileInfo info;
    v.stat(path, &info);
    if (e.attributes & FILE_ATTRIBUTE_DIRECTORY) {
      if (depth < 3) walk(v, path, depth + 1);
      continue;
    }
    std::unique_ptr<platform::fs::OpenFile> f;
    if (v.open(path, false, &f) != ERROR_SUCCESS) continue;
    static uint8_t buffer[65536];
    size_t done = 0;
    f->read(0, buffer, sizeof buffer, &done);
    if (f->size() > 100) f->read(f->size() - 100, buffer, 200, &done);
  }
}

// Changes what the image already holds: files grown, cut and removed, and
// entries renamed, so damaged chains (loops, cross-links, links into free
// clusters) meet every path that frees or relinks clusters.
inline void change_existing(platform::fs::VolumeDriver& v) {
  std::vector<platform::fs::FileInfo> entries;
  if (v.list({}, &entries) != ERROR_SUCCESS) return;
  static const uint8_t bytes[3000] = {9, 8, 7};
  size_t n = 0;
  for (const auto& e : entries) {
    if (++n > 6) break;
    platform::fs::VolumePath path{e.name};
    if (!(e.attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      std::unique_ptr<platform::fs::OpenFile> f;
      if (v.open(path, true, &f) == ERROR_SUCCESS) {
        uint64_t size = f->size();
        f->write(size > 10 ? size - 10 : 0, bytes, sizeof bytes);
        f->set_size(size / 2);
        f->set_size(size + 5000);
        f.reset();
      }
    }
    if (n % 2) v.rename(path, {u"renamed entry " + std::u16string(1, char16_t(u'a' + n))});
    else v.remove(path);
  }
}

// New entries on whatever the volume turned out to be: a file written,
// grown and cut, a folder, a move, attributes, removal.
inline void make_new_entries(platform::fs::VolumeDriver& volume) {
  auto* v = &volume;
  static const uint8_t payload[5000] = {1, 2, 3};
  if (v->create_file({u"fuzz file with a long name.txt"}, 0) == ERROR_SUCCESS) {
    std::unique_ptr<platform::fs::OpenFile> f;
    if (v->open({u"fuzz file with a long name.txt"}, true, &f) == ERROR_SUCCESS) {
      f->write(0, payload, sizeof payload);
      f->write(20000, payload, 10);
      f->set_size(100);
      f.reset();
    }
  }
  v->create_folder({u"Fuzz Folder"});
  v->rename({u"fuzz file with a long name.txt"}, {u"Fuzz Folder", u"moved.txt"});
  v->set_attributes({u"Fuzz Folder", u"moved.txt"}, FILE_ATTRIBUTE_HIDDEN);
  v->remove({u"Fuzz Folder", u"moved.txt"});
  v->remove({u"Fuzz Folder"});
}

}  // namespace fuzz_support
