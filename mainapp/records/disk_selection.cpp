/*
 * Turns the ticked rows of the disk list into the shared DiskSelection record. A disk row fills it
 * as a whole-disk selection and ends the scan. A partition row fills in its drive letter, start,
 * length and file system name. Rows map to listed disks through DiskListRows.rowKind. tickedCount
 * and partitionDiskNumber are side results that callers read afterwards.
 */
#include "mainapp/records/disk_selection.h"

#include <algorithm>

#include "disk/disk_context.h"
#include "platform/core/cstring.h"
#include "platform/core/fresh_state.h"
#include "platform/ui/controls.h"
#include "program_support/language_table.h"

DiskSelectionRecord DiskSelection{};
DiskSelectionRecord DestinationSelection{};
DiskSelectionRecord ScanTarget{};
int32_t tickedCount = 0;
PhysicalDiskNumber partitionDiskNumber{0};
DRUM_FRESH_STATE(DiskSelection, DestinationSelection, ScanTarget, tickedCount, partitionDiskNumber);

namespace {

// Row texts are read cut to 31 characters.
constexpr int kRowTextSize = 32;

CString RowText(const CListCtrl& list, int row, int column) {
  WCHAR buffer[kRowTextSize] = {};
  list.GetItemText(row, column, buffer, kRowTextSize);
  // GetItemText may fill the buffer to its end, so the last slot is forced to 0 and a 31-character
  // cut always ends.
  buffer[kRowTextSize - 1] = 0;
  return CString(buffer);
}

// The physical number and sector multiplier of a listed disk; false when the
// index names no listed disk or none whose geometry was read.
bool ListedDisk(ListedDiskIndex listed, PhysicalDiskNumber& physical, int32_t& multiplier) {
  physical = ListedPhysicalDisk(listed);
  if (physical.is_none()) return false;
  multiplier = SectorMultiplierOf(physical);
  return multiplier > 0;
}

// Zeroes the whole field, then copies at most capacity - 1 characters, so the field always ends in
// 0; with capacity 4, "FAT32" becomes "FAT".
void CopyText(WCHAR* out, int capacity, const CString& text) {
  std::fill(out, out + capacity, WCHAR{0});
  const int n = std::min(text.GetLength(), capacity - 1);
  for (int i = 0; i < n; ++i) out[i] = text[i];
}

}  // namespace

void SetSelectionModel(DiskSelectionRecord& record, const CString& model) {
  CopyText(record.model, kSelectionModelSize, model);
}

int32_t GetListSelection(const CListCtrl& list, int32_t forcedRow) {
  tickedCount = 0;
  const CString diskPrefix = LookupString(u"IDS_Drive").Left(4);
  // The row tables hold 26 rows; rows beyond them have no entry to read.
  const int rows = std::min(list.GetItemCount(), kMaxListRows);
  for (int r = 0; r < rows; ++r) {
    if (!list.GetCheck(r) && r != forcedRow) continue;
    const CString column1 = RowText(list, r, 1);

    const CString column0 = RowText(list, r, 0);
    if (column0.Left(4) == diskPrefix) {
      int32_t k = DiskListRows.rowKind[r];
      // A disk row holds -1 - its listed index: an entry of -3 gives listed disk 2.
      if (k < 0) k = -k - 1;
      const ListedDiskIndex listed{k};
      PhysicalDiskNumber physical = kNoPhysicalDisk;
      int32_t multiplier = 0;
      if (!ListedDisk(listed, physical, multiplier)) continue;
      DiskSelection.diskNumber = physical;
      DiskSelection.kind = kSelectionWholeDisk;
      SetSelectionModel(DiskSelection, ListedModel(listed));
      DiskSelection.startSector = 0;
      DiskSelection.sectorCount = static_cast<uint64_t>(
          static_cast<int64_t>(ListedSize(listed)) / static_cast<int64_t>(multiplier));
      ++tickedCount;
      // The first ticked disk row taken ends the scan at once.
      return 1;
    }

    // A partition row: its entry names its disk's row, whose entry names the disk.
    const int32_t diskRow = DiskListRows.rowKind[r];
    // Skips a partition row whose entry is no valid row index, or points at a row whose own entry
    // is not negative and so is no disk row.
    if (diskRow < 0 || diskRow >= kMaxListRows || DiskListRows.rowKind[diskRow] >= 0) continue;
    const ListedDiskIndex listed{-1 - DiskListRows.rowKind[diskRow]};
    PhysicalDiskNumber physical = kNoPhysicalDisk;
    int32_t multiplier = 0;
    if (!ListedDisk(listed, physical, multiplier)) continue;

    const int colon = column1.Find(u':');
    // The character before the first colon is the drive letter: "D:" gives 'D', while no colon, or
    // one at position 0, gives a blank.
    DiskSelection.driveLetter = colon > 0 ? column1[colon - 1] : u' ';
    DiskSelection.kind = kSelectionPartition;
    partitionDiskNumber = physical;
    // Start and length are divided by the disk's multiplier: with multiplier 8, a start of 16384
    // gives start sector 2048. Each later ticked partition overwrites these fields, so the last
    // one taken stays.
    DiskSelection.sectorCount = DiskListRows.rowLength[r] / static_cast<uint64_t>(multiplier);
    DiskSelection.startSector = DiskListRows.rowStart[r] / static_cast<uint64_t>(multiplier);
    if (column1.Left(3) == CString(u"RAW")) {
      // An unformatted partition is taken but not counted.
      CopyText(DiskSelection.fileSystemName, kSelectionFileSystemSize, u"RAW");
      return 1;
    }
    // FAT32 is tested before FAT because "FAT" is also a prefix of "FAT32"; any other text counts
    // as NTFS.
    const char16_t* name = column1.Left(5) == CString(u"FAT32") ? u"FAT32"
                           : column1.Left(3) == CString(u"FAT") ? u"FAT"
                                                                 : u"NTFS";
    CopyText(DiskSelection.fileSystemName, kSelectionFileSystemSize, name);
    ++tickedCount;
  }
  return 1;
}
