#include "platform/fs/read_cache_device.h"

#include <algorithm>
#include <cstring>

#include "platform/core/error.h"

namespace platform::fs {

namespace {

// Held bytes beyond this are written out at once: a file call that changes
// many records (a large folder's index, a long run of clusters) holds no
// more than this in memory.
constexpr uint64_t kMaxHeldBytes = 8ull << 20;

}  // namespace

ReadCacheDevice::ReadCacheDevice(std::shared_ptr<BlockDevice> inner, size_t max_blocks, bool prove_writes)
    : inner_(std::move(inner)), max_blocks_(std::max<size_t>(max_blocks, 1)), taken_(!prove_writes) {}

ReadCacheDevice::Block* ReadCacheDevice::block(uint64_t index) {
  if (auto it = where_.find(index); it != where_.end()) {
    blocks_.splice(blocks_.begin(), blocks_, it->second);
    return &blocks_.front();
  }
  const uint64_t start = index * kBlockBytes;
  const uint64_t total = inner_->size();
  if (start >= total) return nullptr;
  const size_t length = static_cast<size_t>(std::min<uint64_t>(kBlockBytes, total - start));
  BlockBytes bytes;
  if (blocks_.size() >= max_blocks_) {
    // Reuse the least recently used block's buffer.
    where_.erase(blocks_.back().index);
    bytes = std::move(blocks_.back().bytes);
    blocks_.pop_back();
  }
  bytes.resize(length);
  ++device_reads_;
  if (!inner_->read_planned(start, bytes.data(), length)) return nullptr;
  blocks_.push_front(Block{index, std::move(bytes)});
  where_[index] = blocks_.begin();
  overlay(blocks_.front());
  return &blocks_.front();
}

void ReadCacheDevice::overlay(Block& b) {
  if (held_.empty()) return;
  const uint64_t start = b.index * kBlockBytes, end = start + b.bytes.size();
  auto it = held_.upper_bound(start);
  if (it != held_.begin()) --it;
  for (; it != held_.end() && it->first < end; ++it) {
    const uint64_t from = std::max(start, it->first), to = std::min(end, it->first + it->second.size());
    if (from < to)
      std::memcpy(b.bytes.data() + (from - start), it->second.data() + (from - it->first), static_cast<size_t>(to - from));
  }
}

bool ReadCacheDevice::overlaps_held(uint64_t offset, uint64_t length) const {
  if (held_.empty()) return false;
  auto it = held_.lower_bound(offset + length);
  if (it == held_.begin()) return false;
  --it;
  return it->first + it->second.size() > offset;
}

void ReadCacheDevice::hold(uint64_t offset, const uint8_t* bytes, size_t length) {
  uint64_t start = offset, end = offset + length;
  // Every run that overlaps or touches [start, end) joins the new one.
  auto first = held_.upper_bound(start);
  if (first != held_.begin() && std::prev(first)->first + std::prev(first)->second.size() >= start) --first;
  auto last = first;
  while (last != held_.end() && last->first <= end) ++last;
  if (first != last && std::next(first) == last && first->first <= start) {
    // One run that starts at or before the write takes it: written over in
    // place, or grown at its end (the vector's spare room makes a run that
    // grows write by write, a record after another, cheap). The bytes past
    // its end are appended as they are, never zero-filled first.
    std::vector<uint8_t>& run = first->second;
    const uint64_t run_end = first->first + run.size();
    const size_t within = static_cast<size_t>(std::min<uint64_t>(length, run_end - offset));
    std::memcpy(run.data() + (offset - first->first), bytes, within);
    if (end > run_end) {
      held_bytes_ += end - run_end;
      run.insert(run.end(), bytes + within, bytes + length);
    }
    return;
  }
  if (first == last) {
    // Nothing held next to it: a run of its own, copied as it is.
    held_bytes_ += length;
    held_.emplace_hint(first, start, std::vector<uint8_t>(bytes, bytes + length));
    return;
  }
  start = std::min(start, first->first);
  const auto& tail = *std::prev(last);
  end = std::max(end, tail.first + tail.second.size());
  std::vector<uint8_t> run(static_cast<size_t>(end - start));
  for (auto it = first; it != last; ++it) {
    std::memcpy(run.data() + (it->first - start), it->second.data(), it->second.size());
    held_bytes_ -= it->second.size();
  }
  held_.erase(first, last);
  std::memcpy(run.data() + (offset - start), bytes, length);
  held_bytes_ += run.size();
  held_.emplace(start, std::move(run));
}

bool ReadCacheDevice::write_out_locked() {
  if (failed_) {
    SetLastError(ERROR_WRITE_FAULT);
    return false;
  }
  while (!held_.empty()) {
    auto run = held_.begin();
    ++device_writes_;
    if (!inner_->write_at(run->first, run->second.data(), run->second.size())) {
      // What the device holds there now is unknown, and the runs not yet
      // written never reached it: nothing cached of them may be shown.
      failed_ = true;
      for (const auto& [offset, bytes] : held_) {
        const uint64_t first = offset / kBlockBytes, last = (offset + bytes.size() - 1) / kBlockBytes;
        for (uint64_t index = first; index <= last; ++index) forget(index);
      }
      held_.clear();
      held_bytes_ = 0;
      return false;
    }
    held_bytes_ -= run->second.size();
    held_.erase(run);
  }
  return true;
}

bool ReadCacheDevice::write_out() {
  std::lock_guard g(mutex_);
  return write_out_locked();
}

bool ReadCacheDevice::flush() {
  {
    std::lock_guard g(mutex_);
    if (!write_out_locked()) return false;
  }
  return inner_->flush();
}

void ReadCacheDevice::forget(uint64_t index) {
  if (auto it = where_.find(index); it != where_.end()) {
    blocks_.erase(it->second);
    where_.erase(it);
  }
}

bool ReadCacheDevice::read_at(uint64_t offset, void* buffer, size_t length) {
  if (!in_bounds(offset, length)) {
    SetLastError(ERROR_SECTOR_NOT_FOUND);
    return false;
  }
  if (length >= kBlockBytes) return read_through(offset, buffer, length);
  std::lock_guard g(mutex_);
  auto* out = static_cast<uint8_t*>(buffer);
  uint64_t at = offset;
  const uint64_t end = offset + length;
  while (at < end) {
    const uint64_t index = at / kBlockBytes;
    const size_t within = static_cast<size_t>(at - index * kBlockBytes);
    const size_t n = static_cast<size_t>(std::min<uint64_t>(kBlockBytes - within, end - at));
    Block* b = block(index);
    if (!b || b->bytes.size() < within + n) {
      // The block as a whole did not read (a bad sector somewhere in it):
      // the piece asked for is read alone, so only a read that covers the
      // bad sector fails.
      if (overlaps_held(at, n) && !write_out_locked()) return false;
      ++device_reads_;
      if (!inner_->read_planned(at, out, n)) return false;
    } else {
      std::memcpy(out, b->bytes.data() + within, n);
    }
    out += n;
    at += n;
  }
  return true;
}

bool ReadCacheDevice::read_through(uint64_t offset, void* buffer, size_t length) {
  if (!in_bounds(offset, length)) {
    SetLastError(ERROR_SECTOR_NOT_FOUND);
    return false;
  }
  std::lock_guard g(mutex_);
  if (overlaps_held(offset, length) && !write_out_locked()) return false;
  ++device_reads_;
  return inner_->read_planned(offset, buffer, length);
}

bool ReadCacheDevice::write_at(uint64_t offset, const void* buffer, size_t length) {
  std::lock_guard g(mutex_);
  if (failed_) {
    SetLastError(ERROR_WRITE_FAULT);
    return false;
  }
  if (!length) return inner_->write_at(offset, buffer, length);
  if (!in_bounds(offset, length)) {
    SetLastError(ERROR_SECTOR_NOT_FOUND);
    return false;
  }
  const auto* in = static_cast<const uint8_t*>(buffer);
  const bool small = length < kBlockBytes;
  bool written = true;
  if (small && taken_) {
    hold(offset, in, length);
  } else if (small) {
    // Proving that the device takes writes (see above): this one goes to it at once.
    ++device_writes_;
    written = inner_->write_at(offset, buffer, length);
    taken_ = written;
  } else {
    // Held bytes under a large write go out first, so the large write lands last.
    if (overlaps_held(offset, length) && !write_out_locked()) return false;
    ++device_writes_;
    written = inner_->write_at(offset, buffer, length);
    taken_ = taken_ || written;
  }
  const uint64_t first = offset / kBlockBytes, last = (offset + length - 1) / kBlockBytes;
  for (uint64_t index = first; index <= last; ++index) {
    auto it = where_.find(index);
    if (it == where_.end()) continue;
    if (!written) {
      // What the device holds there now is unknown: read it afresh next time.
      forget(index);
      continue;
    }
    Block& b = *it->second;
    const uint64_t start = index * kBlockBytes;
    const uint64_t from = std::max(offset, start), to = std::min<uint64_t>(offset + length, start + b.bytes.size());
    if (from < to) std::memcpy(b.bytes.data() + (from - start), in + (from - offset), static_cast<size_t>(to - from));
  }
  if (small && held_bytes_ > kMaxHeldBytes) return write_out_locked();
  return written;
}

}  // namespace platform::fs
