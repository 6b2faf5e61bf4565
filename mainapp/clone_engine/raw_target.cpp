/*
 * Plans and writes a single-partition MBR layout on an empty physical disk for a raw partition
 * copy. PlanRawTarget turns the disk's native sector count and track size into the partition's
 * extent. PrepareRawTarget refuses a disk that lists partitions or is too small, zeroes two native
 * sectors, then applies a four-entry layout with only the first entry filled.
 * SourcePartitionIsActive reads the source disk's layout to decide whether that entry is marked
 * bootable.
 */
#include "mainapp/clone_engine/raw_target.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "disk/disk_access.h"
#include "disk/disk_context.h"
#include "disk/drive_layout_table.h"
#include "disk/partition_list.h"
#include "mainapp/clone_engine/layout_writer.h"
#include "mainapp/records/clone_settings.h"
#include "mainapp/records/disk_selection.h"
#include "platform/storage/ioctl.h"

namespace {

constexpr uint64_t kMbrLastSector = 0xFFFFFFFFull;  // an MBR entry's start and count are 32 bits
constexpr uint8_t kNtfsType = 0x07;

}  // namespace

RawTargetExtent PlanRawTarget(uint64_t diskSectors, int32_t sectorsPerTrack) {
  RawTargetExtent extent;
  // At least 1, so sector 0, which holds the boot code and table, never falls inside the partition
  // even when the geometry reports 0 sectors per track.
  extent.startSector = static_cast<uint64_t>(std::max(sectorsPerTrack, 1));
  const uint64_t end = std::min(diskSectors, kMbrLastSector);
  // Example: 1,000,000 sectors and 63 per track give start 63 and count 999,937. A disk no longer
  // than the start leaves the count at 0.
  if (end > extent.startSector) extent.sectorCount = end - extent.startSector;
  return extent;
}

bool SourcePartitionIsActive() {
  const PhysicalDiskNumber source = ListedPhysicalDisk(CloneSettings.copySourceDisk);
  if (source.is_none()) return false;
  auto layout = std::make_unique<uint8_t[]>(kLayoutBufferSize);
  std::memset(layout.get(), 0, kLayoutBufferSize);
  const int32_t count = QueryDriveLayout(source, layout.get());
  const auto* header = reinterpret_cast<const DRIVE_LAYOUT_INFORMATION_EX*>(layout.get());
  if (count <= 0 || header->PartitionStyle != PARTITION_STYLE_MBR) return false;
  // copySourceStart is in 512-byte units, while StartingOffset is in bytes.
  const uint64_t startBytes = CloneSettings.copySourceStart * 512;
  for (int32_t i = 0; i < count; ++i) {
    const auto* p = reinterpret_cast<const PARTITION_INFORMATION_EX*>(
        layout.get() + kDriveLayoutHeaderSize + sizeof(PARTITION_INFORMATION_EX) * static_cast<size_t>(i));
    // A zero length marks an unused slot, which must not match a start of 0.
    if (static_cast<uint64_t>(p->StartingOffset.QuadPart) == startBytes && p->PartitionLength.QuadPart > 0)
      return p->Mbr.BootIndicator != 0;
  }
  return false;
}

RawTargetResult PrepareRawTarget(PhysicalDiskNumber disk, uint64_t diskUnits, uint64_t usedUnits, bool active) {
  if (!InDiskTables(disk) || ReadDiskGeometry(disk) == 0) return RawTargetResult::WriteFailed;
  // A disk that holds partitions keeps them: the question asked before
  // preparing speaks of a disk without any.
  if (ReadPartitionList(sharedPartitionBuffer, disk) > 0) return RawTargetResult::NotEmpty;
  // Units per native sector, at least 1 so the division below cannot be by zero.
  const uint64_t m = static_cast<uint64_t>(std::max(SectorMultiplierOf(disk), 1));
  const RawTargetExtent extent = PlanRawTarget(diskUnits / m, SectorsPerTrackOf(disk));
  // The check is in 512-byte units. On a 4096-byte disk (m = 8), 1000 native sectors hold 8000
  // used units.
  if (extent.sectorCount == 0 || extent.sectorCount * m < usedUnits) return RawTargetResult::TooSmall;

  // The old boot code and table, and whatever boot sector lay where the new
  // partition starts, go: one whole native sector each (the transfers count
  // 512-byte units).
  HANDLE h = OpenDiskHandle(disk);
  if (!h) return RawTargetResult::WriteFailed;
  const std::vector<uint8_t> zeros(static_cast<size_t>(m) * 512, 0);
  const DWORD sectorBytes = static_cast<DWORD>(zeros.size());
  // The second write is made only when the first succeeded. Each must write a whole native sector.
  const bool zeroed = WriteSectorsAt(h, zeros.data(), 0, static_cast<int32_t>(m)) == sectorBytes &&
                      WriteSectorsAt(h, zeros.data(), extent.startSector * m, static_cast<int32_t>(m)) == sectorBytes;
  CloseDeviceHandle(h);
  if (!zeroed) return RawTargetResult::WriteFailed;

  auto layout = std::make_unique<uint8_t[]>(kLayoutBufferSize);
  std::memset(layout.get(), 0, kLayoutBufferSize);
  static_assert(kDriveLayoutHeaderSize + 4 * sizeof(PARTITION_INFORMATION_EX) <= kLayoutBufferSize);
  auto* header = reinterpret_cast<DRIVE_LAYOUT_INFORMATION_EX*>(layout.get());
  header->PartitionStyle = PARTITION_STYLE_MBR;
  header->PartitionCount = 4;
  // All four slots are marked for rewriting so the old entries are replaced. Slots 1 to 3 stay
  // zeroed and so hold no partition.
  for (int i = 0; i < 4; ++i) {
    auto* p = reinterpret_cast<PARTITION_INFORMATION_EX*>(layout.get() + kDriveLayoutHeaderSize +
                                                          sizeof(PARTITION_INFORMATION_EX) * static_cast<size_t>(i));
    p->PartitionStyle = PARTITION_STYLE_MBR;
    p->RewritePartition = TRUE;
    if (i != 0) continue;
    const uint64_t nativeBytes = m * 512;
    p->StartingOffset.QuadPart = static_cast<LONGLONG>(extent.startSector * nativeBytes);
    p->PartitionLength.QuadPart = static_cast<LONGLONG>(extent.sectorCount * nativeBytes);
    p->PartitionNumber = 1;
    p->Mbr.PartitionType = kNtfsType;
    p->Mbr.BootIndicator = active ? TRUE : FALSE;
    // The partition's start in native sectors, which is the track size and fits a DWORD.
    p->Mbr.HiddenSectors = static_cast<DWORD>(extent.startSector);
  }
  return ApplyDriveLayout(disk, layout.get()) ? RawTargetResult::Prepared : RawTargetResult::WriteFailed;
}
