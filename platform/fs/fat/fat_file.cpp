/*
 * Reads and writes one FAT file's data through its FileNode, whose cluster chain, size and entry
 * offset are the state every method works on. Each public method takes the filesystem mutex; the
 * helpers reserve, trim_to_size, check_write and check_truncate expect it held. A write or size
 * change first checks that the clusters and directory entry it will touch are not shared with
 * another chain. It then grows the chain, writes, and rewrites the directory entry; on failure the
 * chain is trimmed back to the recorded size.
 */
#include "platform/fs/fat/fat_file.h"

#include "platform/core/error.h"

namespace platform::fs::fat {

namespace {
constexpr uint64_t kMaxFileSize = 0xFFFFFFFFull;  // the size field is 32 bits
// The most of a last cluster's slack a write that ends the file fills with
// zeros (see write()).
constexpr uint64_t kMaxSlackFill = 4096;
}

uint64_t FatOpenFile::size() const {
  if (!node_) return 0;
  std::lock_guard lock(fs_->mutex);
  return node_->size;
}

DWORD FatOpenFile::read(uint64_t offset, void* buffer, size_t length, size_t* done) {
  *done = 0;
  if (!node_) return ERROR_SUCCESS;
  std::lock_guard lock(fs_->mutex);
  if (offset >= node_->size || length == 0) return ERROR_SUCCESS;
  // Clamped to the file's end: size 100, offset 90, length 50 reads 10 bytes.
  size_t n = size_t(std::min<uint64_t>(length, node_->size - offset));
  if (DWORD e = fs_->chain_io(node_->chain, offset, buffer, n, false)) return e;
  *done = n;
  return ERROR_SUCCESS;
}

// Grows the chain to ceil(bytes / cluster size), never shrinks it; with 4096-byte clusters, 5000
// bytes need 2. New clusters are allocated after the current last one and linked to it, or become
// first_cluster of an empty file.
DWORD FatOpenFile::reserve(uint64_t bytes) {
  uint64_t cb = fs_->g.bytes_per_cluster;
  uint64_t need = (bytes + cb - 1) / cb;
  if (need <= node_->chain.size()) return ERROR_SUCCESS;
  ClusterChain added;
  uint32_t after = node_->chain.empty() ? 0 : node_->chain.back();
  if (DWORD e = fs_->fat.allocate(uint32_t(need - node_->chain.size()), after, &added)) return e;
  if (node_->chain.empty())
    node_->first_cluster = added.front();
  else
    fs_->fat.set(node_->chain.back(), added.front());
  node_->chain.append(added);
  return ERROR_SUCCESS;
}

// Uses node_->size, so callers set the size before calling; the new last cluster is marked
// end-of-chain before the rest are released.
void FatOpenFile::trim_to_size() {
  uint64_t cb = fs_->g.bytes_per_cluster;
  size_t keep = size_t((node_->size + cb - 1) / cb);
  if (keep >= node_->chain.size()) return;
  ClusterChain dropped = node_->chain.tail(keep);
  node_->chain.truncate(keep);
  if (keep == 0)
    node_->first_cluster = 0;
  else
    fs_->fat.set(node_->chain.back(), FatTable::kEndOfChain);
  fs_->fat.release(dropped);
}

DWORD FatOpenFile::check_write(uint64_t from, uint64_t to) {
  if (DWORD e = fs_->ensure_owners()) return e;
  if (DWORD e = fs_->check_unshared_at(node_->entry_offset)) return e;
  uint64_t cb = fs_->g.bytes_per_cluster;
  size_t have = node_->chain.size();
  uint64_t need = (to + cb - 1) / cb;
  // The clusters [lo, hi) already in the chain that the write touches. When the chain must grow,
  // the last existing cluster is included because reserve rewrites its link: cluster 4096, 2
  // clusters held, from 9000 to 20000 gives lo 1, hi 2.
  size_t lo = size_t(std::min<uint64_t>(from / cb, have));
  size_t hi = size_t(std::min<uint64_t>(need, have));
  if (need > have && have > 0) {
    lo = std::min(lo, have - 1);
    hi = have;
  }
  return fs_->check_unshared(node_->chain, lo, hi);
}

DWORD FatOpenFile::check_truncate(uint64_t size) {
  if (DWORD e = fs_->ensure_owners()) return e;
  if (DWORD e = fs_->check_unshared_at(node_->entry_offset)) return e;
  uint64_t cb = fs_->g.bytes_per_cluster;
  size_t keep = size_t((size + cb - 1) / cb);
  if (keep >= node_->chain.size()) return ERROR_SUCCESS;
  // The new last cluster (keep - 1) is checked with the dropped ones since its link becomes
  // end-of-chain.
  return fs_->check_unshared(node_->chain, keep == 0 ? 0 : keep - 1, node_->chain.size());
}

DWORD FatOpenFile::write(uint64_t offset, const void* buffer, size_t length) {
  if (!node_ || !writable_) return ERROR_ACCESS_DENIED;
  if (length == 0) return ERROR_SUCCESS;
  std::lock_guard lock(fs_->mutex);
  // Comparing length with the room left avoids overflowing offset + length.
  if (offset > kMaxFileSize || length > kMaxFileSize - offset) return ERROR_DISK_FULL;
  uint64_t end = offset + length;
  // Checking starts at the old end when the write lies past it, as the zero gap is written too.
  if (DWORD e = check_write(std::min(offset, node_->size), end)) return e;
  if (DWORD e = reserve(end)) return e;
  DWORD e = ERROR_SUCCESS;
  // The gap between the old end and the write reads as zeros.
  if (offset > node_->size) e = fs_->zero_range(node_->chain, node_->size, offset - node_->size);
  if (!e) e = fs_->chain_io(node_->chain, offset, const_cast<void*>(buffer), length, true);
  // A write that ends the file fills the rest of its last cluster with zeros:
  // nothing reads the bytes past the end, and so the held writes of files
  // copied one after another in neighbouring clusters reach the device as one
  // run instead of one write a file.
  const uint64_t cb = fs_->g.bytes_per_cluster, slack = (cb - end % cb) % cb;
  // With 4096-byte clusters, end 10000 leaves slack 2288; end 8192 leaves none.
  if (!e && end >= node_->size && slack && slack <= kMaxSlackFill) e = fs_->zero_range(node_->chain, end, slack);
  if (e) [[unlikely]] {
    // The size is still the old one, so this releases exactly the clusters reserve added.
    trim_to_size();
    return e;
  }
  if (end > node_->size) node_->size = end;
  return fs_->update_node_entry(*node_, true);
}

DWORD FatOpenFile::set_size(uint64_t size) {
  if (!node_ || !writable_) return ERROR_ACCESS_DENIED;
  std::lock_guard lock(fs_->mutex);
  if (size > kMaxFileSize) return ERROR_DISK_FULL;
  if (size == node_->size) return ERROR_SUCCESS;
  // Growing is checked like a write from the old end, shrinking by check_truncate.
  if (DWORD e = size > node_->size ? check_write(node_->size, size) : check_truncate(size)) return e;
  if (size > node_->size) {
    if (DWORD e = reserve(size)) return e;
    if (DWORD e = fs_->zero_range(node_->chain, node_->size, size - node_->size)) [[unlikely]] {
      trim_to_size();
      return e;
    }
  } else {
    // Set first because trim_to_size keeps clusters by node_->size.
    node_->size = size;
    trim_to_size();
  }
  node_->size = size;
  return fs_->update_node_entry(*node_, true);
}

DWORD FatOpenFile::write_back() {
  std::lock_guard lock(fs_->mutex);
  // Writes back the whole volume's pending state, not only this file's.
  return fs_->write_back_all();
}

DWORD FatOpenFile::flush() {
  std::lock_guard lock(fs_->mutex);
  return fs_->flush_all();
}

}  // namespace platform::fs::fat
