#include "mainapp/clone_engine/manual_sizing.h"

#include <algorithm>
#include <vector>

#include "platform/core/fresh_state.h"
#include "platform/storage/partition_table.h"
#include "program_support/language_table.h"
#include "program_support/number_text.h"

ManualSizingState ManualSizing;
DRUM_FRESH_STATE(ManualSizing);

namespace {

constexpr uint64_t kOneMiB = 2048;     // sectors
constexpr uint64_t kTwoMiB = 4096;     // sectors
constexpr int32_t kWriteBackItems = 16;

bool IsFree(const DiskMapItem& item) { return item.partitionIndex < 0; }
uint64_t EndOf(const DiskMapItem& item) { return item.start + item.length; }
int32_t Count(const DiskMapRecord& map) { return std::clamp(map.count, 0, kMaxDiskMapItems); }

void Remove(DiskMapRecord& map, int32_t index) {
  for (int32_t i = index; i + 1 < map.count; ++i) map.items[i] = map.items[i + 1];
  map.items[--map.count] = DiskMapItem{};
}

void Move(DiskMapItem& item, int64_t by) {
  const int64_t s = static_cast<int64_t>(item.start) + by;
  item.start = static_cast<uint64_t>(std::max<int64_t>(s, 0));
}

DiskMapItem FreeItem(uint64_t start, uint64_t length, int32_t outsideExtended) {
  DiskMapItem free{};
  free.partitionIndex = -1;
  free.type = -1;
  free.driveLetter = -1;
  free.outsideExtended = outsideExtended;
  free.start = start;
  free.length = length;
  return free;
}

}  // namespace

uint64_t ResizePlannedItem(DiskMapRecord& map, int32_t item, uint64_t requested, uint64_t diskSectors) {
  map.count = Count(map);
  if (item < 0 || item >= map.count || requested == 0) return 0;
  DiskMapItem& sized = map.items[item];
  int64_t delta = static_cast<int64_t>(requested) - static_cast<int64_t>(sized.length);
  sized.length = requested;
  for (int32_t i = item + 1; i < map.count; ++i) {
    DiskMapItem& next = map.items[i];
    if (!IsFree(next)) {
      Move(next, delta);
      continue;
    }
    if (static_cast<int64_t>(next.length) > delta) {
      next.length = static_cast<uint64_t>(static_cast<int64_t>(next.length) - delta);
      Move(next, delta);
      break;
    }
    if (i == map.count - 1) {
      Remove(map, i);
      break;
    }
    const int64_t old = static_cast<int64_t>(next.length);
    next.length = kOneMiB;
    Move(next, delta);
    delta = delta - old + static_cast<int64_t>(kOneMiB);
  }
  // The free space kept between the items may leave less room than the
  // bounds promised: what would run past the disk is taken back from the
  // resized item, and everything after it moves back by as much.
  if (map.count > 0 && diskSectors > 0) {
    const uint64_t end = EndOf(map.items[map.count - 1]);
    if (end > diskSectors) {
      const uint64_t over = std::min(end - diskSectors, sized.length - 1);
      sized.length -= over;
      for (int32_t i = item + 1; i < map.count; ++i) Move(map.items[i], -static_cast<int64_t>(over));
    }
  }
  if (map.count > 0) {
    DiskMapItem& last = map.items[map.count - 1];
    const uint64_t end = EndOf(last);
    if (end < diskSectors) {
      const uint64_t rest = diskSectors - end;
      if (rest < kTwoMiB)
        last.length += rest;
      else if (map.count < kMaxDiskMapItems)
        map.items[map.count++] = FreeItem(end, rest, last.outsideExtended);
    }
  }
  if (map.count > 1 && map.items[map.count - 1].length < kTwoMiB) {
    map.items[map.count - 2].length += map.items[map.count - 1].length;
    map.items[map.count - 1] = DiskMapItem{};
    --map.count;
  }
  return item < map.count ? map.items[item].length : 0;
}

void ApplySourceSizeToPartition(DiskMapRecord& map, int32_t item, uint64_t sourceLength) {
  map.count = Count(map);
  if (item < 0 || item >= map.count) return;
  DiskMapItem& sized = map.items[item];
  // A source at least as long as the partition keeps the partition whole:
  // a longer one would reach into what follows it.
  if (sourceLength == 0 || sourceLength >= sized.length) return;
  const uint64_t freed = sized.length - sourceLength;
  sized.length = sourceLength;
  if (item == map.count - 2 && IsFree(map.items[map.count - 1])) {
    DiskMapItem& last = map.items[map.count - 1];
    last.start -= freed;
    last.length += freed;
    return;
  }
  if (map.count >= kMaxDiskMapItems) return;
  for (int32_t i = map.count; i > item + 1; --i) map.items[i] = map.items[i - 1];
  map.items[item + 1] = FreeItem(EndOf(sized), freed, sized.outsideExtended);
  ++map.count;
}

namespace {

uint64_t EndBytes(const LayoutEntry& e) { return e.newStartBytes + e.newLengthBytes; }

// After the lettered entries took their places from the map, every extended
// container (and each link of its chain) follows its logical drives as one
// block: its first boot record stays as far before its first drive as it
// was, each link as far before the drive it leads to, and the container ends
// as far after its last drive as before, but never into the entry that
// follows it nor past the map's end. (Moving the container once for each of
// its drives, as each drive's own change, put it out of place as soon as it
// held two: a plan the page showed that no table could hold.)
void FollowLogicalDrives(const LayoutEntry* before, LayoutEntry* table, int32_t count, uint64_t mapEnd) {
  for (int32_t x = 0; x < count; ++x) {
    const LayoutEntry& was = before[x];
    if (!platform::storage::IsExtendedType(was.fsCode) || was.nesting == 1 || was.newLengthBytes == 0) continue;
    int32_t first = -1, last = -1;
    for (int32_t k = 0; k < count; ++k) {
      if (before[k].nesting <= 0 || before[k].containerIndex != x || before[k].newLengthBytes == 0) continue;
      if (first < 0 || before[k].newStartBytes < before[first].newStartBytes) first = k;
      if (last < 0 || EndBytes(before[k]) > EndBytes(before[last])) last = k;
    }
    if (first < 0) continue;
    auto shift = [&](int32_t k) {
      return static_cast<int64_t>(table[k].newStartBytes) - static_cast<int64_t>(before[k].newStartBytes);
    };
    // The links of the chain: each before the drive it leads to.
    for (int32_t l = 0; l < count; ++l) {
      const LayoutEntry& link = before[l];
      if (l == x || !platform::storage::IsExtendedType(link.fsCode) || link.newLengthBytes == 0 ||
          link.newStartBytes <= was.newStartBytes || link.newStartBytes >= EndBytes(was))
        continue;
      int32_t drive = -1;
      for (int32_t k = 0; k < count; ++k)
        if (before[k].nesting > 0 && before[k].containerIndex == x && before[k].newStartBytes > link.newStartBytes &&
            (drive < 0 || before[k].newStartBytes < before[drive].newStartBytes))
          drive = k;
      if (drive < 0) continue;
      table[l].newStartBytes = static_cast<uint64_t>(static_cast<int64_t>(link.newStartBytes) + shift(drive));
      const uint64_t end = EndBytes(link) + EndBytes(table[drive]) - EndBytes(before[drive]);
      table[l].newLengthBytes = end > table[l].newStartBytes ? end - table[l].newStartBytes : link.newLengthBytes;
    }
    LayoutEntry& container = table[x];
    container.newStartBytes = static_cast<uint64_t>(static_cast<int64_t>(was.newStartBytes) + shift(first));
    const uint64_t lastEnd = EndBytes(table[last]);
    uint64_t end = lastEnd + (EndBytes(was) - std::min(EndBytes(was), EndBytes(before[last])));
    for (int32_t k = 0; k < count; ++k) {
      const LayoutEntry& next = table[k];
      if (k == x || next.nesting != 0 || next.newLengthBytes == 0 || before[k].newStartBytes < EndBytes(was)) continue;
      end = std::min(end, std::max(next.newStartBytes, lastEnd));
    }
    if (mapEnd > 0) end = std::min(end, std::max(mapEnd, lastEnd));
    container.newLengthBytes = end - container.newStartBytes;
  }
}

}  // namespace

void WriteBackPlannedMap(const DiskMapRecord& map, LayoutEntry* table, int32_t count) {
  count = std::clamp(count, 0, kMaxLayoutEntries);
  const int32_t items = std::min(Count(map), kWriteBackItems);
  std::vector<LayoutEntry> before(table, table + count);
  for (int32_t e = count - 1; e >= 0; --e) {
    LayoutEntry& entry = table[e];
    if (entry.driveLetter <= 0) continue;
    const DiskMapItem* match = nullptr;
    for (int32_t i = 0; i < items && !match; ++i)
      if (map.items[i].partitionIndex >= 0 && map.items[i].driveLetter == entry.driveLetter) match = &map.items[i];
    if (!match) continue;
    entry.newStartBytes = match->start * 512;
    entry.newLengthBytes = match->length * 512;
  }
  // A top-level partition without a drive letter (a recovery or hidden
  // partition, one of no file system) has no letter to be found by, yet it
  // moves with the partitions sized before it. The map's partitions are the
  // planned entries in table order, so the n-th partition item is the n-th
  // planned entry, when the two counts agree.
  std::vector<int32_t> planned;
  for (int32_t e = 0; e < count; ++e)
    if (table[e].newLengthBytes != 0 && table[e].fsCode != 0 && !platform::storage::IsDosExtendedType(table[e].fsCode))
      planned.push_back(e);
  std::vector<const DiskMapItem*> partitions;
  for (int32_t i = 0; i < items; ++i)
    if (!IsFree(map.items[i])) partitions.push_back(&map.items[i]);
  if (planned.size() == partitions.size()) {
    for (size_t n = 0; n < planned.size(); ++n) {
      LayoutEntry& entry = table[planned[n]];
      if (entry.driveLetter > 0 || entry.nesting != 0) continue;
      entry.newStartBytes = partitions[n]->start * 512;
      entry.newLengthBytes = partitions[n]->length * 512;
    }
  }
  // The extended partition and the links of its chain follow the logical
  // drives placed above.
  const uint64_t mapEnd = Count(map) > 0 ? EndOf(map.items[Count(map) - 1]) * 512 : 0;
  FollowLogicalDrives(before.data(), table, count, mapEnd);
}

int32_t FindMapItem(const DiskMapItem* items, int32_t count, int32_t position) {
  count = std::clamp(count, 0, kMaxDiskMapItems);
  for (int32_t i = 0; i < count; ++i)
    if (items[i].partitionIndex == position && position >= 0) return i;
  return -1;
}

namespace {

uint64_t FreeAfter(const DiskMapRecord& map, int32_t item) {
  uint64_t sum = 0;
  for (int32_t i = item + 1; i < Count(map); ++i)
    if (IsFree(map.items[i])) sum += map.items[i].length;
  return sum;
}

// The free room a partition's own grow can take: the free item right behind
// it, on its side of the extended partition's bounds (a logical drive grows
// inside the extended partition, a primary outside it). Free space behind a
// later partition is not its: the partition copy moves nothing.
uint64_t RoomBehind(const DiskMapRecord& map, int32_t item) {
  if (item + 1 >= Count(map)) return 0;
  const DiskMapItem& next = map.items[item + 1];
  if (!IsFree(next) || next.outsideExtended != map.items[item].outsideExtended) return 0;
  return next.length;
}

}  // namespace

ManualBounds WholeDiskBounds(const DiskMapRecord& planned, int32_t item, uint64_t usedSectors) {
  ManualBounds b;
  if (item < 0 || item >= Count(planned)) return b;
  b.current = planned.items[item].length;
  b.maximum = b.current + FreeAfter(planned, item);
  // An item without a volume is copied by sectors: it cannot shrink.
  b.minimum = planned.items[item].driveLetter > 0 ? usedSectors + usedSectors / 4 : b.current;
  b.minimum = std::min(b.minimum, b.maximum);
  return b;
}

ManualBounds PartitionBounds(const DiskMapRecord& destination, int32_t item, uint64_t usedSectors) {
  ManualBounds b;
  if (item < 0 || item >= Count(destination)) return b;
  b.maximum = destination.items[item].length + RoomBehind(destination, item);
  b.minimum = std::min(usedSectors, b.maximum);
  b.current = b.maximum;
  return b;
}

uint64_t TypedLength(const CString& text, uint64_t minimum, uint64_t maximum) {
  // Read as a decimal number the way the field's text always was: leading
  // blanks, an optional sign, then the digits up to the first other character.
  const CString digits = text.GetLength() > 8 ? text.Left(8) : text;
  int i = 0;
  while (i < digits.GetLength() && digits[i] == u' ') ++i;
  bool negative = false;
  if (i < digits.GetLength() && (digits[i] == u'-' || digits[i] == u'+')) negative = digits[i++] == u'-';
  uint64_t mib = 0;
  for (; i < digits.GetLength() && digits[i] >= u'0' && digits[i] <= u'9'; ++i)
    mib = mib * 10 + static_cast<uint64_t>(digits[i] - u'0');
  uint64_t requested = mib * 2048;
  if (negative && mib != 0) requested = maximum;
  if (maximum < 2048 || requested > maximum - 2048) requested = maximum;
  if (requested < minimum) requested = minimum;
  return requested;
}

uint64_t TrackbarLength(int position, uint64_t maximum) {
  uint64_t requested = position > 0 ? static_cast<uint64_t>(position) * 16 : 0;
  if (requested >= maximum || maximum - requested < 16) requested = maximum;
  return requested;
}

CString PartitionComboLine(const DiskMapItem& item, int32_t index) {
  return LookupString(u"IDS_Partition") + u" " + IntToText(index) + u" " + FormatSectorCount(item.length);
}

int32_t ItemOfComboLine(const CString& line) {
  const CString prefix = LookupString(u"IDS_Partition") + u" ";
  if (line.Left(prefix.GetLength()) != prefix) return -1;
  int32_t value = 0;
  int i = prefix.GetLength();
  if (i >= line.GetLength() || line[i] < u'0' || line[i] > u'9') return -1;
  for (; i < line.GetLength() && line[i] >= u'0' && line[i] <= u'9' && value < 1000; ++i) value = value * 10 + (line[i] - u'0');
  return value;
}
