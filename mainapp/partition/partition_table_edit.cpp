/*
 * Edits the selected disk's MBR. ReadSelectedLayout fills PartitionManagerState.layoutBuffer and
 * DiskContext.layoutTable, and LoadModel turns them into a TableModel: four primary slots and the
 * logical drives sorted by start. The create, remove and retype functions change that model,
 * StoreModel writes it back into layoutTable in drive-layout order, and WriteDriveLayout packs the
 * table into layoutBuffer and sends it to the disk. So each edit runs load, change, store, write
 * in that order, all on the shared layoutTable and layoutBuffer. Edits that name a partition set
 * changedStart, which the manager's wait for the new layout looks for.
 */
#include "mainapp/partition/partition_table_edit.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "disk/disk_access.h"
#include "disk/drive_layout_table.h"
#include "disk/listed_disks.h"
#include "disk/partition_list.h"
#include "platform/core/align.h"
#include "platform/core/fresh_state.h"
#include "platform/core/kobject.h"
#include "mainapp/partition/partition_state.h"
#include "platform/storage/ioctl.h"
#include "platform/storage/partition_table.h"

namespace {

// Signature for a disk that had no MBR; a disk that already has one keeps its own.
constexpr uint32_t kNewDiskSignature = 0xA4B57300;
constexpr uint64_t kFirstPartitionSector = 63;  // native sectors: the MBR's first track
constexpr uint64_t kEbrGap = 2048;              // 512-byte units between a boot record and its logical drive
constexpr uint64_t kMbrAddressLimit = 0xFFFFFFFFull;  // native sectors an MBR entry can reach
// Each logical drive takes a group of four layout entries after the four primary slots (its entry,
// the link to the next boot record, two empty), so this many logical drives fit.
constexpr int kMaxLogicalGroups = (kMaxLayoutEntries - 4) / 4;

// 512-byte units per native sector of the selected disk (1 when unknown).
uint64_t Multiplier() {
  // A non-positive multiplier (unknown) counts as 1; a 4096-byte native sector gives 8, so
  // NativeBytes is 4096.
  int32_t m = SectorMultiplierOf(SelectedPhysicalDisk());
  return m > 0 ? static_cast<uint64_t>(m) : 1;
}
uint64_t NativeBytes() { return Multiplier() * 512; }

// The selected disk's MBR as the edits see it: four primary slots and the
// logical drives in disk order. Bytes, as in the layout table.
struct TableModel {
  // Copies of the used primary entries; unused slots stay zeroed, with fsCode 0.
  LayoutEntry slots[4] = {};
  int container = -1;  // slot of the extended partition
  // Sorted by start, which ebrOf and the free-extent search rely on.
  std::vector<LayoutEntry> logicals;
  uint32_t style = PARTITION_STYLE_RAW;

  // Both bounds are 0 without a container, so callers check container first.
  uint64_t containerStart() const { return container < 0 ? 0 : slots[container].startBytes; }
  uint64_t containerEnd() const {
    return container < 0 ? 0 : slots[container].startBytes + slots[container].lengthBytes;
  }
  // Where the boot record of logical drive k goes: the first at the start of
  // the extended partition, the others `hiddenSectors` native sectors before
  // their drive when that leaves the previous drive alone, else right after it.
  uint64_t ebrOf(size_t k) const {
    if (k == 0) return containerStart();
    const LayoutEntry& l = logicals[k];
    uint64_t lower = logicals[k - 1].startBytes + logicals[k - 1].lengthBytes;
    uint64_t hidden = uint64_t{l.hiddenSectors} * NativeBytes();
    if (l.hiddenSectors > 0 && hidden <= l.startBytes - lower) return l.startBytes - hidden;
    return lower;
  }
};

// Entry count of the last ReadSelectedLayout, reset to 0 before each read so a failed read leaves
// 0.
int32_t layoutCount = 0;
DRUM_FRESH_STATE(layoutCount);

// Empty primary slots stay zeroed, and the first extended slot becomes the container. Extended
// entries past the first four are boot-record links; they are dropped because StoreModel rebuilds
// them from the logical drives. Entries past kMaxLayoutEntries are ignored.
bool LoadModel(TableModel* model) {
  int32_t count = ReadSelectedLayout();
  if (count < 0) return false;
  // The style comes from the buffer ReadSelectedLayout has just filled.
  model->style = reinterpret_cast<const DRIVE_LAYOUT_INFORMATION_EX*>(PartitionManagerState.layoutBuffer)->PartitionStyle;
  if (count > kMaxLayoutEntries) count = kMaxLayoutEntries;
  for (int32_t i = 0; i < count; ++i) {
    const LayoutEntry& e = DiskContext.layoutTable[i];
    bool used = e.fsCode != 0 && e.lengthBytes != 0;
    if (i < 4) {
      if (!used) continue;
      model->slots[i] = e;
      if (platform::storage::IsExtendedType(e.fsCode) && model->container < 0) model->container = i;
    } else if (used && !platform::storage::IsExtendedType(e.fsCode)) {
      model->logicals.push_back(e);
    }
  }
  std::sort(model->logicals.begin(), model->logicals.end(),
            [](const LayoutEntry& a, const LayoutEntry& b) { return a.startBytes < b.startBytes; });
  return true;
}

// Writes the model into the layout table in drive-layout order (four slots,
// then per logical drive its entry and the link to the next boot record) and
// numbers the partitions. Returns the entry count.
int32_t StoreModel(const TableModel& model) {
  // The signature is read before the table is cleared and put back at the end.
  uint32_t signature = DiskContext.layoutTable[0].diskSignature;
  for (auto& e : DiskContext.layoutTable) e = LayoutEntry{};
  uint32_t number = 0;
  for (int i = 0; i < 4; ++i) {
    LayoutEntry e = model.slots[i];
    // Extended and empty slots get number 0. For slots NTFS, extended, FAT32, empty the numbers
    // are 1, 0, 2, 0, and the logical drives go on with 3, 4 and so on.
    e.nesting = platform::storage::IsExtendedType(e.fsCode) ? -1 : 0;
    e.partitionNumber = (e.fsCode != 0 && e.nesting == 0) ? ++number : 0;
    DiskContext.layoutTable[i] = e;
  }
  const uint64_t nb = NativeBytes();
  for (size_t k = 0; k < model.logicals.size(); ++k) {
    // Logical drive k sits at entry 4+4k and its link at 4+4k+1; the other two entries of the
    // group stay empty.
    LayoutEntry& e = DiskContext.layoutTable[4 + 4 * k];
    e = model.logicals[k];
    e.nesting = 1;
    e.partitionNumber = ++number;
    uint64_t ebr = model.ebrOf(k);
    // A logical drive's hiddenSectors is its distance from its own boot record, in native sectors.
    e.hiddenSectors = static_cast<uint32_t>((e.startBytes - ebr) / nb);
    if (k + 1 < model.logicals.size()) {
      const LayoutEntry& next = model.logicals[k + 1];
      uint64_t next_ebr = model.ebrOf(k + 1);
      LayoutEntry& link = DiskContext.layoutTable[4 + 4 * k + 1];
      // The link points at the next boot record and spans to the end of the next drive. Its
      // hiddenSectors count from the extended partition's start, not from the current record.
      link.startBytes = next_ebr;
      link.lengthBytes = next.startBytes + next.lengthBytes - next_ebr;
      link.fsCode = 5;
      link.nesting = -1;
      link.hiddenSectors = static_cast<uint32_t>((next_ebr - model.containerStart()) / nb);
    }
  }
  DiskContext.layoutTable[0].diskSignature = signature;
  // The count includes the empty entries of the last group; two logical drives give 12.
  return static_cast<int32_t>(4 + 4 * model.logicals.size());
}

// Only the result of setting the layout counts; the properties update after it is not checked.
bool SendLayout(HANDLE disk, const void* record, DWORD size) {
  DWORD returned = 0;
  if (!DeviceIoControl(disk, IOCTL_DISK_SET_DRIVE_LAYOUT_EX, const_cast<void*>(record), size, nullptr, 0, &returned,
                       nullptr))
    return false;
  DeviceIoControl(disk, IOCTL_DISK_UPDATE_PROPERTIES, nullptr, 0, nullptr, 0, &returned, nullptr);
  return true;
}

// Free stretch of the manager's map item, in 512-byte units, before clipping.
bool FreeItem(int32_t item, FreeExtent* out) {
  const DiskMapItem* m = ManagerMapItem(item);
  if (!m || m->partitionIndex >= 0) return false;
  out->start = m->start;
  out->end = m->start + m->length;
  return true;
}

// The gap is clipped to the listed disk size and to what an MBR entry can address. A logical
// extent also stays inside the container and stops short of the next logical drive's boot record.
// A primary extent keeps out of the container and starts no earlier than the first track. Both
// ends are then aligned to native sectors.
bool ExtentForModel(const TableModel& model, int32_t item, bool logical, FreeExtent* extent) {
  FreeExtent gap;
  if (!FreeItem(item, &gap)) return false;
  const uint64_t mult = Multiplier();
  const uint64_t listed_size = ListedSize(PartitionManagerState.selectedDisk);
  // On a 512-byte disk (multiplier 1) the limit is 2^32 sectors, 2 TiB, or the disk size when that
  // is smaller.
  uint64_t limit = std::min<uint64_t>(listed_size, (kMbrAddressLimit + 1) * mult);
  gap.end = std::min(gap.end, limit);
  FreeExtent out;
  if (logical) {
    if (model.container < 0) return false;
    uint64_t cs = model.containerStart() / 512, ce = model.containerEnd() / 512;
    out.start = std::max(gap.start, cs);
    out.end = std::min(gap.end, ce);
    for (size_t k = 0; k < model.logicals.size(); ++k) {
      const LayoutEntry& l = model.logicals[k];
      uint64_t ls = l.startBytes / 512, le = (l.startBytes + l.lengthBytes) / 512;
      // Because the list is sorted, the first drive that ends after the stretch's start is the one
      // that bounds it.
      if (le <= out.start) {
        continue;
      }
      if (ls < out.start) return false;  // the stretch lies inside a logical drive
      // The next logical drive keeps room for its boot record in front of it.
      uint64_t ebr = k == 0 ? ls - std::min(ls, kEbrGap) : model.ebrOf(k) / 512;
      // A boot record that lies right after the previous drive, at or before the stretch start,
      // would leave nothing, so 2048 units before the drive are kept instead.
      if (k > 0 && ebr <= out.start) ebr = ls - std::min(ls, kEbrGap);
      out.end = std::min(out.end, ebr);
      break;
    }
  } else {
    out = gap;
    if (model.container >= 0) {
      uint64_t cs = model.containerStart() / 512, ce = model.containerEnd() / 512;
      if (cs < out.end && ce > out.start) {
        FreeExtent before{out.start, std::max(out.start, cs)};
        FreeExtent after{std::min(out.end, ce), out.end};
        // When the container cuts the gap in two, the larger piece outside it is taken; a tie goes
        // to the piece before.
        out = before.length() >= after.length() ? before : after;
      }
    }
    out.start = std::max(out.start, kFirstPartitionSector * mult);
  }
  // Example with multiplier 8: a start of 1001 becomes 1008 and an end of 5000 stays 5000.
  // Anything that collapses to nothing gives false.
  out.start = platform::AlignUp(out.start, mult);
  out.end = platform::AlignDown(out.end, mult);
  if (out.end <= out.start) return false;
  *extent = out;
  return true;
}

// The extent to use for a new partition: the item's, or with no usable item
// the first free stretch of the map that holds `sectors`.
bool ChooseExtent(const TableModel& model, int32_t item, bool logical, uint64_t sectors, FreeExtent* extent) {
  if (ExtentForModel(model, item, logical, extent)) return true;
  if (ManagerMapItem(item)) return false;  // an item was named: never place elsewhere
  for (int32_t i = 0; i < PartitionManagerState.diskMapCount; ++i)
    if (ExtentForModel(model, i, logical, extent) && extent->length() >= sectors) return true;
  return false;
}

}  // namespace

// Every result maps to the key of its message; Ok, and any value outside the switch, give an empty
// key.
const char16_t* EditResultKey(EditResult result) {
  switch (result) {
    case EditResult::Ok: return u"";
    case EditResult::NoFileSystem: return u"IDS_SelectPartitionType";
    case EditResult::NoExtendedPartition: return u"IDS_NoExtendedPartition";
    case EditResult::CannotFindPartition: return u"IDS_CannotFindPartition";
    case EditResult::WriteFailed: return u"IDS_FileSystemCreateError";
    case EditResult::NoRoom: return u"IDS_PartNoRoom";
    case EditResult::NoMoreSlots: return u"IDS_NoMorePartition";
    case EditResult::NotMbrDisk: return u"IDS_PartNotMbrDisk";
    case EditResult::NoDisk: return u"IDS_SelectDisk";
  }
  return u"";
}

// The values are MBR type codes (12 is 0x0C). Any other name, the empty one included, gives -1:
// the wizard then falls back to NTFS, while a logical drive is refused.
int32_t PartitionTypeFromFsName(const CString& name) {
  if (name == CString(u"FAT")) return 6;
  if (name == CString(u"FAT32")) return 12;
  if (name == CString(u"NTFS")) return 7;
  return -1;
}

// Both layoutBuffer and DiskContext.layoutTable are filled. The counters are cleared first, so a
// failed read leaves them at 0.
int32_t ReadSelectedLayout() {
  auto& s = PartitionManagerState;
  s.extendedExists = 0;
  s.primaryCount = 0;
  layoutCount = 0;
  const PhysicalDiskNumber physical = SelectedPhysicalDisk();
  if (physical.is_none()) return -1;
  int32_t count = QueryDriveLayout(physical, s.layoutBuffer);
  if (count < 0) return -1;
  FillLayoutTable(physical, s.layoutBuffer, count);
  for (int32_t i = 0; i < count && i < kMaxLayoutEntries; ++i) {
    const LayoutEntry& e = DiskContext.layoutTable[i];
    // An FS_EXTENDED entry anywhere, or a non-empty extended primary slot, counts as an existing
    // extended partition.
    if (e.fsCode == FS_EXTENDED || (i < 4 && platform::storage::IsExtendedType(e.fsCode) && e.lengthBytes != 0))
      s.extendedExists = 1;
    if (e.fsCode > 0 && e.nesting == 0 && !platform::storage::IsExtendedType(e.fsCode)) ++s.primaryCount;
  }
  layoutCount = count;
  return count;
}

// An MBR disk is editable, and so is a raw disk with no partitions; GPT and other styles are not.
// The call also re-reads the layout into the shared buffers.
bool SelectedDiskIsEditable() {
  if (ReadSelectedLayout() < 0) return false;
  uint32_t style = reinterpret_cast<const DRIVE_LAYOUT_INFORMATION_EX*>(PartitionManagerState.layoutBuffer)->PartitionStyle;
  if (style != PARTITION_STYLE_MBR && style != PARTITION_STYLE_RAW) return false;
  // A volume that starts at sector 0 (a whole-disk file system, whose boot
  // sector may even look like an MBR) would be lost under a new table.
  PartitionEntry list[kMaxPartitions] = {};
  int32_t count = ReadPartitionList(list, SelectedPhysicalDisk());
  for (int32_t i = 0; i < count && i < kMaxPartitions; ++i)
    if (list[i].start == 0) return false;
  return style == PARTITION_STYLE_MBR || count == 0;
}

// The current layout goes into a separate static buffer, so layoutBuffer can be rebuilt while its
// style and signature are still read.
bool WriteDriveLayout(int32_t count, int32_t mode) {
  auto& s = PartitionManagerState;
  const PhysicalDiskNumber physical = SelectedPhysicalDisk();
  if (physical.is_none()) return false;
  alignas(8) static uint8_t current[kLayoutBufferSize];
  std::memset(current, 0, sizeof current);
  if (QueryDriveLayout(physical, current) < 0) return false;
  const auto* old = reinterpret_cast<const DRIVE_LAYOUT_INFORMATION_EX*>(current);
  if (old->PartitionStyle == PARTITION_STYLE_GPT) return false;  // never turn a GPT disk into an MBR one
  // A raw disk gets the new-disk signature.
  uint32_t signature = old->PartitionStyle == PARTITION_STYLE_MBR ? old->Mbr.Signature : kNewDiskSignature;

  // The entry count is rounded up to whole groups of four, at least 4; a count of 6 gives 8. On a
  // creation (mode 0), four entries grow to eight when an extended partition was just made or
  // already exists. partitionType lasts across commands, so an earlier extended creation also
  // counts here.
  int32_t n = std::max(4, (count + 3) / 4 * 4);
  if (mode == 0 && n == 4 && (s.partitionType == 15 || s.extendedExists)) n = 8;
  n = std::min(n, kMaxLayoutEntries);

  std::memset(s.layoutBuffer, 0, sizeof s.layoutBuffer);
  auto* layout = reinterpret_cast<DRIVE_LAYOUT_INFORMATION_EX*>(s.layoutBuffer);
  layout->PartitionStyle = PARTITION_STYLE_MBR;
  layout->PartitionCount = static_cast<DWORD>(n);
  layout->Mbr.Signature = signature;
  auto* entries = reinterpret_cast<PARTITION_INFORMATION_EX*>(s.layoutBuffer + kDriveLayoutHeaderSize);
  // Each of the n entries is written with RewritePartition set. Table entries past the filled ones
  // were cleared by StoreModel, so they go out empty.
  for (int32_t j = 0; j < n; ++j) {
    const LayoutEntry& t = DiskContext.layoutTable[j];
    PARTITION_INFORMATION_EX& e = entries[j];
    e.PartitionStyle = PARTITION_STYLE_MBR;
    e.StartingOffset.QuadPart = static_cast<LONGLONG>(t.startBytes);
    e.PartitionLength.QuadPart = static_cast<LONGLONG>(t.lengthBytes);
    e.PartitionNumber = t.partitionNumber;
    e.RewritePartition = 1;
    e.Mbr.PartitionType = static_cast<BYTE>(t.fsCode & 0xFF);
    e.Mbr.RecognizedPartition = e.Mbr.PartitionType != 0 && !platform::storage::IsExtendedType(e.Mbr.PartitionType);
    e.Mbr.BootIndicator = static_cast<BOOLEAN>(t.bootIndicator & 0xFF);
    e.Mbr.HiddenSectors = t.hiddenSectors;
  }
  // CloseCurrentDisk runs even when opening failed.
  HANDLE disk = OpenDiskReadWrite(physical);
  bool ok = disk && SendLayout(disk, s.layoutBuffer, static_cast<DWORD>(kDriveLayoutHeaderSize + n * sizeof(PARTITION_INFORMATION_EX)));
  CloseCurrentDisk();
  return ok;
}

// Used when the table has no real entries. CREATE_DISK first gives the disk an MBR, then a layout
// with one partition at the first track is sent. Example on a 512-byte disk: 1000 MB (2048000
// sectors) gives a start at byte 32256 and a length of 1000 MiB, clipped to the disk and to the
// MBR reach.
EditResult InitializeDiskWithPartition(int64_t sectors, int32_t type) {
  const PhysicalDiskNumber physical = SelectedPhysicalDisk();
  if (physical.is_none() || sectors <= 0) return EditResult::NoDisk;
  const uint64_t nb = NativeBytes();
  // An extended partition gets a second, empty group of four entries.
  const int32_t n = type == 15 ? 8 : 4;
  const uint64_t start = kFirstPartitionSector * nb;
  uint64_t disk_bytes = ListedSize(PartitionManagerState.selectedDisk) * 512;
  uint64_t limit = std::min(disk_bytes, (kMbrAddressLimit + 1) * nb);
  if (limit <= start) return EditResult::NoRoom;
  uint64_t length = platform::AlignDown(std::min(static_cast<uint64_t>(sectors) * 512, limit - start), nb);
  if (length == 0) return EditResult::NoRoom;

  HANDLE disk = OpenDiskReadWrite(physical);
  if (!disk) {
    CloseCurrentDisk();
    return EditResult::NoDisk;
  }
  DWORD returned = 0;
  CREATE_DISK create{};
  create.PartitionStyle = PARTITION_STYLE_MBR;
  create.Mbr.Signature = kNewDiskSignature;
  // The success of CREATE_DISK is kept and combined with that of the layout write below; both must
  // succeed.
  bool ok = DeviceIoControl(disk, IOCTL_DISK_CREATE_DISK, &create, sizeof create, nullptr, 0, &returned, nullptr);
  DeviceIoControl(disk, IOCTL_DISK_UPDATE_PROPERTIES, nullptr, 0, nullptr, 0, &returned, nullptr);

  std::vector<uint8_t> record(kDriveLayoutHeaderSize + n * sizeof(PARTITION_INFORMATION_EX), 0);
  auto* layout = reinterpret_cast<DRIVE_LAYOUT_INFORMATION_EX*>(record.data());
  layout->PartitionStyle = PARTITION_STYLE_MBR;
  layout->PartitionCount = static_cast<DWORD>(n);
  layout->Mbr.Signature = kNewDiskSignature;
  auto* entries = reinterpret_cast<PARTITION_INFORMATION_EX*>(record.data() + kDriveLayoutHeaderSize);
  for (int32_t j = 0; j < n; ++j) {
    entries[j].PartitionStyle = PARTITION_STYLE_MBR;
    entries[j].RewritePartition = 1;
  }
  entries[0].StartingOffset.QuadPart = static_cast<LONGLONG>(start);
  // changedStart is in 512-byte units: 63 times the multiplier.
  PartitionManagerState.changedStart = static_cast<int64_t>(start / 512);
  entries[0].PartitionLength.QuadPart = static_cast<LONGLONG>(length);
  entries[0].PartitionNumber = 1;
  entries[0].Mbr.PartitionType = static_cast<BYTE>(type);
  entries[0].Mbr.RecognizedPartition = 1;
  entries[0].Mbr.HiddenSectors = static_cast<DWORD>(kFirstPartitionSector);
  ok = SendLayout(disk, record.data(), static_cast<DWORD>(record.size())) && ok;
  CloseCurrentDisk();
  return ok ? EditResult::Ok : EditResult::WriteFailed;
}

// Returns StoreModel's entry count, or 0 when the model cannot be loaded, the length aligns to
// nothing, or every slot is used.
int32_t InsertPrimaryEntry(int64_t sectors, int32_t type, const FreeExtent& extent) {
  TableModel model;
  if (!LoadModel(&model)) return 0;
  const uint64_t nb = NativeBytes();
  uint64_t length = platform::AlignDown(std::min(static_cast<uint64_t>(sectors), extent.length()) * 512, nb);
  if (length == 0) return 0;
  uint64_t start = extent.start * 512;
  // The slot after the last used slot that starts before the new partition;
  // later slots move down into the first empty one behind it.
  int insert = 0;
  for (int i = 0; i < 4; ++i)
    if (model.slots[i].fsCode != 0 && model.slots[i].startBytes < start) insert = i + 1;
  int empty = -1;
  for (int i = insert; i < 4; ++i)
    if (model.slots[i].fsCode == 0) {
      empty = i;
      break;
    }
  if (empty < 0) {
    for (int i = insert - 1; i >= 0; --i)
      if (model.slots[i].fsCode == 0) {
        empty = i;
        break;
      }
    if (empty < 0) return 0;
    // The free slot lies before: move the slots between it and the place up.
    for (int i = empty; i < insert - 1; ++i) model.slots[i] = model.slots[i + 1];
    insert -= 1;
  } else {
    for (int i = empty; i > insert; --i) model.slots[i] = model.slots[i - 1];
  }
  // The container's slot may have moved with the shift, so it is looked up again.
  if (model.container >= 0) {
    model.container = -1;
    for (int i = 0; i < 4; ++i)
      if (platform::storage::IsExtendedType(model.slots[i].fsCode)) model.container = i;
  }
  LayoutEntry e{};
  e.startBytes = start;
  e.lengthBytes = length;
  e.fsCode = type;
  // A primary entry's hiddenSectors is its start in native sectors.
  e.hiddenSectors = static_cast<uint32_t>(start / nb);
  model.slots[insert] = e;
  PartitionManagerState.changedStart = static_cast<int64_t>(extent.start);
  if (type == FS_EXTENDED) model.container = insert;
  return StoreModel(model);
}

// newSize is in whole MB: 100 becomes 204800 sectors. partitionType is set before any check, so
// WriteDriveLayout sees it, and it outlasts this command even when the creation fails.
EditResult CreatePartitionFromWizard() {
  auto& s = PartitionManagerState;
  s.changedStart = -1;
  int32_t type = s.primaryChosen ? PartitionTypeFromFsName(s.fileSystemName) : FS_EXTENDED;
  if (type < 0) type = FS_NTFS;
  s.partitionType = type;
  if (!SelectedDiskIsEditable()) return SelectedPhysicalDisk().is_none() ? EditResult::NoDisk : EditResult::NotMbrDisk;
  const int64_t sectors = s.newSize * kSectorsPerMb;
  if (sectors <= 0) return EditResult::NoRoom;
  // A disk without real entries gets a fresh MBR and the partition in one step.
  if (DiskContext.layoutRealCount == 0) return InitializeDiskWithPartition(sectors, type);

  TableModel model;
  if (!LoadModel(&model)) return EditResult::NoDisk;
  int used = 0;
  for (const auto& slot : model.slots) used += slot.fsCode != 0;
  if (used >= 4) return EditResult::NoMoreSlots;
  if (type == 15 && model.container >= 0) return EditResult::NoMoreSlots;  // one extended partition per disk
  FreeExtent extent;
  // Even an extended partition is placed as a primary one, outside any container.
  if (!ChooseExtent(model, s.wizardItem, false, static_cast<uint64_t>(sectors), &extent)) return EditResult::NoRoom;
  int32_t count = InsertPrimaryEntry(sectors, type, extent);
  if (count <= 0) return EditResult::NoRoom;
  return WriteDriveLayout(count, 0) ? EditResult::Ok : EditResult::WriteFailed;
}

EditResult CreateLogicalDrive() {
  auto& s = PartitionManagerState;
  s.changedStart = -1;
  s.partitionType = PartitionTypeFromFsName(s.fileSystemName);
  if (s.partitionType < 0) return EditResult::NoFileSystem;
  if (!SelectedDiskIsEditable()) return SelectedPhysicalDisk().is_none() ? EditResult::NoDisk : EditResult::NotMbrDisk;
  TableModel model;
  if (!LoadModel(&model)) return EditResult::NoDisk;
  if (model.container < 0) return EditResult::NoExtendedPartition;
  if (model.logicals.size() >= static_cast<size_t>(kMaxLogicalGroups)) return EditResult::NoMoreSlots;
  const uint64_t mult = Multiplier();
  // Without a size newSizeSectors gives 0 here, and the result is NoRoom.
  const uint64_t wanted = s.newSizeSectors > 0 ? static_cast<uint64_t>(s.newSizeSectors) : 0;
  FreeExtent extent;
  if (!ChooseExtent(model, s.wizardItem, true, wanted, &extent)) return EditResult::NoRoom;
  // The total includes the 2048-unit room for the boot record. Example: extent 100000 to 300000
  // and wanted 102400 give a drive at 102048 that is 100352 units long, with hiddenSectors 2048
  // divided by the multiplier.
  uint64_t total = platform::AlignDown(std::min(wanted, extent.length()), mult);
  if (total <= kEbrGap) return EditResult::NoRoom;

  LayoutEntry e{};
  e.startBytes = (extent.start + kEbrGap) * 512;
  e.lengthBytes = (total - kEbrGap) * 512;
  e.fsCode = s.partitionType;
  e.hiddenSectors = static_cast<uint32_t>(kEbrGap / mult);
  // Inserting in front of the first drive that starts later keeps the list sorted.
  auto at = std::find_if(model.logicals.begin(), model.logicals.end(),
                         [&](const LayoutEntry& l) { return l.startBytes > e.startBytes; });
  // A drive that was first had its boot record at the extended partition's
  // start; it now gets one right in front of it, where the free extent left room.
  if (at == model.logicals.begin() && at != model.logicals.end())
    at->hiddenSectors = static_cast<uint32_t>(kEbrGap / mult);
  model.logicals.insert(at, e);
  s.changedStart = static_cast<int64_t>(e.startBytes / 512);
  return WriteDriveLayout(StoreModel(model), 0) ? EditResult::Ok : EditResult::WriteFailed;
}

// LayoutManagerMap shows an extended partition without logical drives as a free item. Such an item
// lies inside the extended partition and starts where the container starts.
bool IsEmptyExtendedItem(int32_t item) {
  const DiskMapItem* m = ManagerMapItem(item);
  if (!m || m->partitionIndex >= 0 || m->outsideExtended) return false;
  TableModel model;
  return LoadModel(&model) && model.container >= 0 && model.logicals.empty() &&
         model.containerStart() / 512 == m->start;
}

// The partition is matched by start in 512-byte units, primary slots first and then logical
// drives. A removed slot's later slots move up one. Removing the container also drops its logical
// drives. The write uses mode 1.
EditResult RemovePartitionOfItem(int32_t item) {
  PartitionManagerState.changedStart = -1;
  const DiskMapItem* m = ManagerMapItem(item);
  // An extended partition without logical drives shows as its free space.
  if (!m || (m->partitionIndex < 0 && !IsEmptyExtendedItem(item))) return EditResult::CannotFindPartition;
  const uint64_t start = m->start;
  if (!SelectedDiskIsEditable()) return SelectedPhysicalDisk().is_none() ? EditResult::NoDisk : EditResult::NotMbrDisk;
  TableModel model;
  if (!LoadModel(&model)) return EditResult::NoDisk;
  bool found = false;
  for (int i = 0; i < 4 && !found; ++i) {
    if (model.slots[i].fsCode == 0 || model.slots[i].startBytes / 512 != start) continue;
    if (static_cast<int>(i) == model.container) model.logicals.clear();  // its logical drives go with it
    for (int j = i; j < 3; ++j) model.slots[j] = model.slots[j + 1];
    model.slots[3] = LayoutEntry{};
    model.container = -1;
    for (int j = 0; j < 4; ++j)
      if (platform::storage::IsExtendedType(model.slots[j].fsCode)) model.container = j;
    found = true;
  }
  for (size_t k = 0; k < model.logicals.size() && !found; ++k) {
    if (model.logicals[k].startBytes / 512 != start) continue;
    model.logicals.erase(model.logicals.begin() + static_cast<std::ptrdiff_t>(k));
    found = true;
  }
  if (!found) return EditResult::CannotFindPartition;
  PartitionManagerState.changedStart = static_cast<int64_t>(start);
  return WriteDriveLayout(StoreModel(model), 1) ? EditResult::Ok : EditResult::WriteFailed;
}

namespace {

// Whether MBR type `type` names file system `fs` (6 FAT, 12 FAT32, 7 NTFS).
bool TypeFitsFileSystem(int32_t type, int32_t fs) {
  // Any other value of `fs` fits every type.
  switch (fs) {
    case FS_FAT16: return type == 0x04 || type == 0x06 || type == 0x0E;
    case FS_FAT32: return type == 0x0B || type == 0x0C;
    case FS_NTFS: return type == 0x07;
    default: return true;
  }
}

}  // namespace

// `start` is in 512-byte units. Types that already fit are left alone; 0x0E stays for FAT16.
// Otherwise the entry's type becomes the value of `fs` itself and the table is rewritten with mode
// 1.
EditResult SetTypeForFileSystem(uint64_t start, int32_t fs) {
  if (fs != FS_FAT16 && fs != FS_FAT32 && fs != FS_NTFS) return EditResult::Ok;
  // A GPT partition's type names no file system (basic data serves NTFS and
  // FAT alike), and a volume without a table has no type: nothing to write.
  if (!SelectedDiskIsEditable()) return SelectedPhysicalDisk().is_none() ? EditResult::NoDisk : EditResult::Ok;
  TableModel model;
  if (!LoadModel(&model)) return EditResult::NoDisk;
  LayoutEntry* entry = nullptr;
  for (int i = 0; i < 4 && !entry; ++i)
    if (model.slots[i].fsCode != 0 && !platform::storage::IsExtendedType(model.slots[i].fsCode) &&
        model.slots[i].startBytes / 512 == start)
      entry = &model.slots[i];
  for (size_t k = 0; k < model.logicals.size() && !entry; ++k)
    if (model.logicals[k].startBytes / 512 == start) entry = &model.logicals[k];
  if (!entry) return EditResult::CannotFindPartition;
  if (TypeFitsFileSystem(entry->fsCode, fs)) return EditResult::Ok;
  entry->fsCode = fs;
  return WriteDriveLayout(StoreModel(model), 1) ? EditResult::Ok : EditResult::WriteFailed;
}

// Loads a fresh model and applies the same clipping and alignment as the create paths, so a page
// can show the real bounds of a free item.
bool FreeExtentOfItem(int32_t item, bool logical, FreeExtent* extent) {
  TableModel model;
  if (!LoadModel(&model)) return false;
  return ExtentForModel(model, item, logical, extent);
}
