/*
 * Locates, reads and records framed blocks of an archive spread over the volume files in
 * SpanVolumes. While an archive is written, RecordBlockLocation files SpanRecord's current
 * position in a flat location table or as a changed-block entry. While it is read, LocateSpanBlock
 * maps an item and block to a file position through member 0's location table or a later member's
 * changed-block table. ReadNextSpanBlock takes the next length-prefixed block from the last volume
 * that has a position. Stored positions pass Plausible, and offset sums are checked against 64-bit
 * overflow, before any read.
 */
#include "filecopy/archive_spans.h"

#include <algorithm>
#include <limits>

#include "disk/disk_access.h"
#include "platform/core/fresh_state.h"
#include "platform/core/little_endian.h"
#include "platform/fs/file_api.h"

std::vector<ArchiveSpanVolume> SpanVolumes;
SpanRecorder SpanRecord;
DRUM_FRESH_STATE(SpanVolumes, SpanRecord);

namespace {

// Reads a little-endian field of `bytes` bytes and sign-extends it: the 4 bytes FF FF FF FF give
// -1, not 4294967295.
int64_t Le(const uint8_t* p, int bytes) {
  uint64_t v = platform::ReadLe(p, bytes);
  if (bytes < 8 && (v >> (8 * bytes - 1)) & 1) v |= ~uint64_t{0} << (8 * bytes);
  return static_cast<int64_t>(v);
}

// Reads exactly n bytes at `offset` of the file; false otherwise.
bool ReadAt(HANDLE file, int64_t offset, void* buffer, DWORD n) {
  if (file == INVALID_HANDLE_VALUE || offset < 0) return false;
  LARGE_INTEGER to{};
  to.QuadPart = offset;
  if (!SetFilePointerEx(file, to, nullptr, FILE_BEGIN)) return false;
  return n == 0 || ReadFileBytes(file, n, buffer) == n;
}

// A stored position that can name a byte of a file.
bool Plausible(const SpanPosition& p) {
  // Rejects sector 0, which means no position, and any sector whose byte offset would pass the
  // 64-bit range; the byte part may be 0 to 512.
  return p.sector > 0 && p.sector < (std::numeric_limits<int64_t>::max() / 512) - 1 && p.byte >= 0 && p.byte <= 512;
}

// Entries before item `item`'s first in a location table; -1 on overflow.
int64_t BlocksBefore(const std::array<int64_t, kSpanItems + 1>& counts, int item) {
  // Sums the counts of items 1 to item - 1. With 10 blocks in item 1 and 4 in item 2, item 3
  // starts after 14 entries; item 1 starts after 0.
  int64_t sum = 0;
  for (int i = 1; i < item; ++i) {
    if (counts[static_cast<size_t>(i)] < 0 || sum > std::numeric_limits<int64_t>::max() - counts[static_cast<size_t>(i)])
      return -1;
    sum += counts[static_cast<size_t>(i)];
  }
  return sum;
}

}  // namespace

void SpanPosition::advance(int64_t n) {
  if (n <= 0) return;
  // Example: from sector 2 byte 500, n = 30 adds no whole sector and gives byte 530, which folds
  // to sector 3 byte 18.
  sector += n / 512;
  byte += static_cast<int32_t>(n % 512);
  if (byte > 512) {
    sector += byte / 512;
    byte %= 512;
  }
}

std::array<uint8_t, kChangedEntrySize> EncodeChangedBlock(const ChangedBlockEntry& entry) {
  std::array<uint8_t, kChangedEntrySize> out{};
  out[0] = entry.item;
  // Item at 0, block at 1, sector at 5 and byte at 13: 17 bytes in all.
  platform::WriteLe(out.data() + 1, static_cast<uint64_t>(entry.block), 4);
  platform::WriteLe(out.data() + 5, static_cast<uint64_t>(entry.position.sector), 8);
  platform::WriteLe(out.data() + 13, static_cast<uint64_t>(entry.position.byte), 4);
  return out;
}

ChangedBlockEntry DecodeChangedBlock(const uint8_t* bytes) {
  ChangedBlockEntry e;
  e.item = bytes[0];
  e.block = static_cast<int32_t>(Le(bytes + 1, 4));
  e.position.sector = Le(bytes + 5, 8);
  e.position.byte = static_cast<int32_t>(Le(bytes + 13, 4));
  return e;
}

SpanPosition DecodeLocationEntry(const uint8_t* bytes) {
  SpanPosition p;
  p.sector = Le(bytes, 8);
  p.byte = static_cast<int32_t>(Le(bytes + 8, 4));
  return p;
}

SpanLocation LocateSpanBlock(int member, int item, int64_t block) {
  SpanLocation none;
  if (member < 0 || static_cast<size_t>(member) >= SpanVolumes.size() || item < 1 || item > kSpanItems || block < 1)
    return none;
  const ArchiveSpanVolume& v = SpanVolumes[static_cast<size_t>(member)];
  if (v.file == INVALID_HANDLE_VALUE || !Plausible(v.table)) return none;
  if (member == 0) {
    // Entry number (blocks of the items before + block), from 1; the item
    // must have that many blocks, so no entry of the next item is taken.
    const int64_t before = BlocksBefore(v.blockCounts, item);
    if (before < 0 || block > v.blockCounts[static_cast<size_t>(item)]) return none;
    // Example: with 10 blocks in item 1, block 3 of item 2 is entry 13, read 12 × 12 = 144 bytes
    // past the table's start.
    const int64_t number = before + block;
    // Keeps table offset + (number - 1) × 12 inside the 64-bit range before that offset is
    // computed.
    if (number > (std::numeric_limits<int64_t>::max() - v.table.offset()) / static_cast<int64_t>(kLocationEntrySize))
      return none;
    uint8_t entry[kLocationEntrySize];
    if (!ReadAt(v.file, v.table.offset() + (number - 1) * static_cast<int64_t>(kLocationEntrySize), entry,
                sizeof entry))
      return none;
    const SpanPosition at = DecodeLocationEntry(entry);
    if (!Plausible(at)) return none;
    return SpanLocation{v.file, at};
  }
  if (v.changedCount <= 0) return none;
  // The whole table, read once; an entry matches on its item and its block
  // (blocks are numbered within their item).
  std::vector<uint8_t> table(static_cast<size_t>(v.changedCount) * kChangedEntrySize);
  if (!ReadAt(v.file, v.table.offset(), table.data(), static_cast<DWORD>(table.size()))) return none;
  for (size_t at = 0; at < table.size(); at += kChangedEntrySize) {
    const ChangedBlockEntry e = DecodeChangedBlock(table.data() + at);
    // The first entry with this item and block decides, even when its position is implausible.
    if (e.item == item && e.block == block) return Plausible(e.position) ? SpanLocation{v.file, e.position} : none;
  }
  return none;
}

bool RecordBlockLocation(int item, int64_t block) {
  if (item < 1 || item > kSpanItems || block < 0) return false;
  SpanRecorder& r = SpanRecord;
  // Changed-block entries are appended in call order with no duplicate check; the block must fit
  // the entry's 32-bit field.
  if (r.changedOnly) {
    if (block > std::numeric_limits<int32_t>::max()) return false;
    r.changed.push_back(ChangedBlockEntry{static_cast<uint8_t>(item), static_cast<int32_t>(block), r.position});
    return true;
  }
  // The slot follows every block counted so far for the earlier items, so items must be recorded
  // in ascending order. A later block of an earlier item would take a slot already given to a
  // block of a later item.
  const int64_t before = BlocksBefore(r.blockCounts, item);
  if (before < 0 || block > std::numeric_limits<int64_t>::max() - before) return false;
  const int64_t index = before + block;
  if (static_cast<uint64_t>(index) >= r.locations.max_size()) return false;
  // The table grows to reach the slot, and slots skipped on the way keep sector 0, which means no
  // position.
  if (static_cast<size_t>(index) >= r.locations.size()) r.locations.resize(static_cast<size_t>(index) + 1);
  r.locations[static_cast<size_t>(index)] = r.position;
  // Each call counts one more block for the item, which also moves the start of every later item.
  ++r.blockCounts[static_cast<size_t>(item)];
  return true;
}

int32_t ReadNextSpanBlock(uint8_t* buffer, size_t capacity) {
  // Runs from the last volume down to index 0; the test n-- > 0 stops after index 0 without an
  // unsigned wrap.
  for (size_t n = SpanVolumes.size(); n-- > 0;) {
    ArchiveSpanVolume& v = SpanVolumes[n];
    if (v.file == INVALID_HANDLE_VALUE || !Plausible(v.current)) continue;
    uint8_t word[2];
    if (!ReadAt(v.file, v.current.offset(), word, sizeof word)) continue;
    const int32_t length = platform::ReadLe16(word);
    // A length above the limit or the capacity, or a nonzero length with no buffer, passes the
    // search to the next volume and leaves this volume's position unchanged.
    if (length > kSpanBlockLimit || static_cast<size_t>(length) > capacity || (length > 0 && !buffer)) continue;
    if (!ReadAt(v.file, v.current.offset() + 2, buffer, static_cast<DWORD>(length))) {
      v.current = SpanPosition{};
      return -1;
    }
    // Moves past the 2-byte length word and the block: a 100-byte block moves the position 102
    // bytes.
    v.current.advance(2 + int64_t{length});
    return length;
  }
  return 0;
}

void FreeVolumeNameTables(int count) {
  const size_t n = std::min(SpanVolumes.size(), static_cast<size_t>(std::max(count, 0)));
  // Swapping with an empty vector releases the storage, not only the elements.
  for (size_t i = 0; i < n; ++i) std::vector<uint8_t>().swap(SpanVolumes[i].nameTable);
}

void CloseVolumeFiles(int count) {
  const size_t n = std::min(SpanVolumes.size(), static_cast<size_t>(std::max(count, 0)));
  for (size_t i = 0; i < n; ++i) {
    if (SpanVolumes[i].file != INVALID_HANDLE_VALUE) CloseHandle(SpanVolumes[i].file);
    SpanVolumes[i].file = INVALID_HANDLE_VALUE;
  }
}

int32_t ReadArchiveSectors(const SpanSectorRequest& r) {
  if (r.block < 1 || r.blockSectors < 0 || r.index < 0 || r.unit < 0 || r.count <= 0 || !r.buffer) return -1;
  // base + (block - 1) x blockSectors + index x unit, every step checked.
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  const uint64_t blocks = static_cast<uint64_t>(r.block - 1), size = static_cast<uint64_t>(r.blockSectors);
  const uint64_t index = static_cast<uint64_t>(r.index), unit = static_cast<uint64_t>(r.unit);
  // Each product is checked by division before it is formed, and each sum against the room left
  // below the maximum.
  if ((size != 0 && blocks > kMax / size) || (unit != 0 && index > kMax / unit)) return -1;
  const uint64_t into = blocks * size, within = index * unit;
  if (into > kMax - r.baseSector || within > kMax - r.baseSector - into) return -1;
  // Example: base 100, block 3 of 8 sectors and index 2 of unit 4 read at 100 + 16 + 8 = 124.
  return ReadDiskSectors(r.buffer, r.baseSector + into + within, r.count);
}
