// A read cache and write-behind in front of the device a file-system driver
// works on (the NTFS library, the FAT driver).
//
// The drivers read their metadata (file records, index blocks, the bitmap,
// folders, the allocation table) in many small pieces and read the same
// pieces again and again. Here a small read loads the aligned block around it
// in one transfer and keeps it; later small reads in that block cost no host
// call. Reads of a block or more go to the device as they are (file data).
//
// The drivers also write their metadata one record, index block, folder entry
// or table sector at a time, and write the same record again for every change
// of a file (its times, attributes, security, size). Small writes are
// therefore held here and go to the device at write_out(), merged: each run of
// neighbouring bytes in one write, each byte once however often it changed.
// A driver may ask that small writes go to the device at once until it has
// taken one (`prove_writes`), so that a device that takes no writes (a
// read-only image, a write-protected disk) refuses the change that made the
// first, not a write-back after the change succeeded.
// The driver calls write_out() at the end of every file call (write_back), and
// flush() and unmounting write out first; a large read or write that overlaps
// held bytes writes them out before it. A write-out the device refuses leaves
// the cache failed for good: what the device holds is unknown from then on,
// so every later write and flush fails too and the volume's failure reaches
// the caller.
//
// Every read it passes on is a planned one (block_device.h): a driver
// announces the file data it will read, and the host reads ahead nothing of
// its own around a metadata block or a file's clusters.
//
// Coherence with everything else that writes the volume comes from the
// cache's lifetime: it belongs to one mount, and the platform closes that
// mount (writing out first) before any raw access to the volume and whenever
// another process changed it (volume_set.h).
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/core/block_device.h"

namespace platform::fs {

class ReadCacheDevice : public BlockDevice {
 public:
  static constexpr size_t kBlockBytes = 64 * 1024;
  static constexpr size_t kBlocks = 32;  // 2 MiB at most

  explicit ReadCacheDevice(std::shared_ptr<BlockDevice> inner, size_t max_blocks = kBlocks,
                           bool prove_writes = false);

  uint64_t size() const override { return inner_->size(); }
  uint32_t sector_size() const override { return inner_->sector_size(); }
  bool read_at(uint64_t offset, void* buffer, size_t length) override;
  // Reads past the cache, keeping nothing (a file's data, read once); held
  // bytes it covers are written out first.
  bool read_through(uint64_t offset, void* buffer, size_t length);
  bool write_at(uint64_t offset, const void* buffer, size_t length) override;
  // Writes out what is held, then flushes the device.
  bool flush() override;
  void will_need(uint64_t offset, uint64_t length) override { inner_->will_need(offset, length); }

  // Writes every held byte to the device, merged into as few writes as the
  // runs of neighbouring bytes allow. False (and failed for good) when the
  // device refused one.
  bool write_out();

  // Reads and writes that went to the inner device, for tests.
  uint64_t device_reads() const { return device_reads_; }
  uint64_t device_writes() const { return device_writes_; }

 private:
  // Leaves new bytes as they are: a block's bytes are read over at once, so
  // zeroing them first is wasted.
  template <class T>
  struct UnfilledAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
      using other = UnfilledAllocator<U>;
    };
    UnfilledAllocator() = default;
    template <class U>
    UnfilledAllocator(const UnfilledAllocator<U>&) noexcept {}
    template <class U>
    void construct(U* p) noexcept {
      ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
      ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
  };
  using BlockBytes = std::vector<uint8_t, UnfilledAllocator<uint8_t>>;
  struct Block {
    uint64_t index;
    BlockBytes bytes;  // shorter than kBlockBytes only at the end of the device
  };
  // The cached block `index`, loaded when missing; null when it cannot be read.
  Block* block(uint64_t index);
  void forget(uint64_t index);
  // Copies the held bytes that fall in `b` over it.
  void overlay(Block& b);
  // Holds a small write, merged with the held runs it touches or meets.
  void hold(uint64_t offset, const uint8_t* bytes, size_t length);
  bool overlaps_held(uint64_t offset, uint64_t length) const;
  bool write_out_locked();

  std::shared_ptr<BlockDevice> inner_;
  size_t max_blocks_;
  std::mutex mutex_;
  std::list<Block> blocks_;  // most recently used first
  std::unordered_map<uint64_t, std::list<Block>::iterator> where_;
  // Held writes: runs of bytes by their offset, neither overlapping nor
  // touching one another.
  std::map<uint64_t, std::vector<uint8_t>> held_;
  uint64_t held_bytes_ = 0;
  bool failed_ = false;  // a write-out was refused
  bool taken_;           // writes are held: not proving, or the device took one
  uint64_t device_reads_ = 0;
  uint64_t device_writes_ = 0;
};

}  // namespace platform::fs
