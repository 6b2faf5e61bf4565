#include "restore/restore_engine.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "disk/disk_hold.h"
#include "platform/core/kobject.h"
#include "platform/core/little_endian.h"
#include "platform/core/text.h"
#include "platform/fs/file_api.h"
#include "platform/storage/ioctl.h"
#include "program_support/boot_ini_fix.h"
#include "program_support/job_report.h"

namespace restore {

namespace {

constexpr int kWriteAttempts = 5;
constexpr size_t kMbrTable = 446;
constexpr size_t kRunBytes = 2u << 20;

std::string narrow(std::u16string_view s) { return platform::to_utf8(s); }

std::string format(const char* fmt, auto... args) {
  char buffer[512];
  std::snprintf(buffer, sizeof buffer, fmt, args...);
  return buffer;
}

bool fail_item(RestoreReport& report, std::string message) {
  report.errors.push_back(std::move(message));
  ++report.items_failed;
  return false;
}

// A failure told in one of the program's own texts; it ends the run.
bool fail_with_text(RestoreReport& report, int text, std::u16string prefix = {}) {
  report.message_text = text;
  report.message_prefix = std::move(prefix);
  report.cancelled = true;
  ++report.items_failed;
  return false;
}

// Before a block: the progress so far to the watcher and its messages
// served; true when the user cancelled.
bool BeforeBlock(JobReport* job, int64_t done) {
  if (!job) return false;
  job->ShowCopied(static_cast<uint64_t>(done));
  job->Serve();
  return job->IsCancelled();
}

void ShowItem(JobReport* job, const std::u16string& item) {
  if (job) job->ShowItem(CString(item.c_str()));
}

// A failed read of the archive: a volume the user did not supply ends the
// whole run (Cancel at the volume prompt); anything else fails the item.
bool fail_read(ArchiveSession& session, RestoreReport& report, std::string item) {
  if (session.last_result() == ArchiveResult::VolumeCancelled) report.cancelled = true;
  return fail_item(report, std::move(item) + ": " + session.error_detail());
}

bool seek(HANDLE h, int64_t byte) {
  LARGE_INTEGER to{};
  to.QuadPart = byte;
  return SetFilePointerEx(h, to, nullptr, FILE_BEGIN) != FALSE;
}

// Sector numbers are 64-bit here: extents above 1 TiB do not wrap.
bool ReadSectorsFrom(HANDLE h, void* buffer, int64_t sector, int32_t count) {
  DWORD got = 0;
  return seek(h, sector * 512) && ReadFile(h, buffer, static_cast<DWORD>(count) * 512, &got, nullptr) &&
         got == static_cast<DWORD>(count) * 512;
}

// Up to five attempts while nothing is written; true only when every byte is.
bool WriteCurrentDiskSectors(HANDLE h, const void* buffer, int64_t sector, size_t bytes) {
  for (int attempt = 0; attempt < kWriteAttempts; ++attempt) {
    DWORD done = 0;
    if (!seek(h, sector * 512)) continue;
    const BOOL ok = WriteFile(h, buffer, static_cast<DWORD>(bytes), &done, nullptr);
    if (done > 0) return ok && done == bytes;
  }
  return false;
}

// The 1-based MBR slot whose entry starts at `start` (512-byte units; the
// table counts native sectors of `per_sector` units each), -1 when none.
int32_t FindPrimarySlot(const uint8_t* mbr, int64_t start, int64_t per_sector) {
  for (int32_t i = 0; i < 4; ++i) {
    const uint8_t* e = mbr + kMbrTable + 16 * i;
    if (e[4] != 0 && int64_t{platform::ReadLe32(e + 8)} * per_sector == start) return i + 1;
  }
  return -1;
}

struct Handle {
  HANDLE h = INVALID_HANDLE_VALUE;
  ~Handle() {
    if (h != INVALID_HANDLE_VALUE && h != nullptr) CloseHandle(h);
  }
  bool ok() const { return h != INVALID_HANDLE_VALUE && h != nullptr; }
};

std::u16string DiskPath(PhysicalDiskNumber disk) {
  std::u16string path = u"\\\\.\\PhysicalDrive0";
  path.back() = static_cast<char16_t>(u'0' + disk.value);
  return path;
}

HANDLE OpenDiskForWriting(PhysicalDiskNumber disk) {
  return CreateFileW(DiskPath(disk).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                     OPEN_EXISTING, 0, nullptr);
}

std::string in_use_by_another_program(PhysicalDiskNumber disk) {
  return format("disk %d is in use by another program (a copy or deletion writing it, or a file open on one of its "
                "volumes); nothing was written. Close that program and restore again",
                disk.value);
}

// 512-byte units per native sector of an open disk.
int64_t units_per_sector(HANDLE disk) {
  DISK_GEOMETRY geometry{};
  DWORD returned = 0;
  if (DeviceIoControl(disk, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &geometry, sizeof geometry, &returned,
                      nullptr) &&
      geometry.BytesPerSector >= 512)
    return geometry.BytesPerSector / 512;
  return 1;
}

ActivateResult activate(HANDLE disk, int64_t per_sector, int64_t start, JobReport* job, int32_t& slot) {
  slot = -1;
  uint8_t mbr[512];
  if (!ReadSectorsFrom(disk, mbr, 0, 1)) return ActivateResult::Failed;
  if (mbr[510] != 0x55 || mbr[511] != 0xAA) return ActivateResult::NoTable;
  slot = FindPrimarySlot(mbr, start, per_sector);
  if (slot < 0) return ActivateResult::NotPrimary;
  bool other_active = false;
  for (int i = 0; i < 4; ++i)
    if (i != slot - 1 && mbr[kMbrTable + 16 * i] == 0x80) other_active = true;
  if (other_active &&
      AskUser(job, JobQuestion{{}, JobAsk::YesNo, JobOwner::Page, false, JobAnswer::Yes, 747}) != JobAnswer::Yes)
    return ActivateResult::Declined;
  for (int i = 0; i < 4; ++i) mbr[kMbrTable + 16 * i] = 0;
  mbr[kMbrTable + 16 * (slot - 1)] = 0x80;
  if (!WriteCurrentDiskSectors(disk, mbr, 0, 512) || !FlushFileBuffers(disk)) return ActivateResult::Failed;
  return ActivateResult::Activated;
}

}  // namespace

ActivateResult MakePartitionActive(PhysicalDiskNumber disk, int64_t start, JobReport* job, int32_t& slot) {
  slot = -1;
  if (disk.value < 0 || disk.value > 9) return ActivateResult::Failed;
  Handle h;
  h.h = OpenDiskForWriting(disk);
  if (!h.ok()) return ActivateResult::Failed;
  const ActivateResult result = activate(h.h, units_per_sector(h.h), start, job, slot);
  DWORD returned = 0;
  if (result == ActivateResult::Activated)
    DeviceIoControl(h.h, IOCTL_DISK_UPDATE_PROPERTIES, nullptr, 0, nullptr, 0, &returned, nullptr);
  return result;
}

namespace {

// A FAT or NTFS boot sector whose bytes-per-sector field says `size`
// (0: any of 512 to 4096). The fields that every such sector carries are
// checked as well, so that data which merely start with a jump do not count.
bool is_boot_sector_of(const uint8_t* sector, uint32_t size) {
  if (sector[510] != 0x55 || sector[511] != 0xAA || !(sector[0] == 0xEB || sector[0] == 0xE9)) return false;
  const uint32_t bps = platform::ReadLe16(sector + 11);
  if (size ? bps != size : (bps < 512 || bps > 4096 || (bps & (bps - 1)) != 0)) return false;
  const uint8_t per_cluster = sector[13];
  if (std::memcmp(sector + 3, "NTFS    ", 8) == 0)
    return per_cluster != 0 && ((per_cluster & (per_cluster - 1)) == 0 || per_cluster >= 0xE0);
  // FAT: a power-of-two cluster, reserved sectors and at least one FAT.
  return per_cluster != 0 && (per_cluster & (per_cluster - 1)) == 0 && platform::ReadLe16(sector + 14) != 0 &&
         sector[16] != 0;
}

// An ext2/3/4 superblock's magic, 1080 bytes into its volume: 56 bytes into
// the volume's third 512-byte sector.
bool is_ext_superblock_sector(const uint8_t* third_sector) { return platform::ReadLe16(third_sector + 56) == 0xEF53; }

// Reads 512-byte sector `sector` of disk item `item` (decoding the blocks
// of its unit up to it); false when the archive does not hold it.
bool read_item_sector(ArchiveSession& session, int item, int64_t sector, uint8_t* out) {
  const DiskItemRecord& rec = session.disk_records().at(item);
  if (sector < 0 || sector >= rec.extent_sectors() || rec.sectors_per_unit <= 0) return false;
  const int64_t unit = sector / rec.sectors_per_unit + 1;
  const int64_t within = sector % rec.sectors_per_unit;
  const int64_t sectors = rec.unit_sectors(unit);
  bool found = false;
  if (session.LocateChainBlock(item, unit, found) != ArchiveResult::Ok || !found) return false;
  std::vector<uint8_t> block;
  for (int64_t at = 0; at <= within; at += kBlockSectors) {
    const int64_t n = std::min<int64_t>(kBlockSectors, sectors - at);
    if (session.ReadLocatedBlock(static_cast<size_t>(n * 512), block) != ArchiveResult::Ok) return false;
    if (within < at + n) {
      std::memcpy(out, block.data() + (within - at) * 512, 512);
      return true;
    }
  }
  return false;
}

// The byte offset, within a volume of `extent` 512-byte sectors, of the
// backup of its boot sector `boot`, or -1: NTFS keeps it in the sector after
// the volume's counted sectors (its last one), FAT32 in the sector its boot
// sector names.
int64_t backup_boot_offset(const uint8_t* boot, int64_t extent) {
  const int64_t bps = platform::ReadLe16(boot + 11);
  int64_t at = -1;
  if (std::memcmp(boot + 3, "NTFS    ", 8) == 0) {
    const uint64_t counted = platform::ReadLe64(boot + 40);
    if (counted < static_cast<uint64_t>(extent)) at = static_cast<int64_t>(counted) * bps;
  } else if (platform::ReadLe16(boot + 22) == 0) {  // FAT32: no 16-bit FAT size
    const int64_t backup = platform::ReadLe16(boot + 50);
    if (backup != 0 && backup != 0xFFFF) at = backup * bps;
  }
  return at > 0 && at + 512 <= extent * 512 ? at : -1;
}

// Sets the restored boot sector's geometry fields for its new place: the
// sectors per track and heads of the boot sector that was there before (when
// there was one), and as hidden sectors the partition's start in native
// sectors. The volume's backup boot sector takes the same bytes, so that
// the two still agree. Contents that are no FAT or NTFS volume are left as
// they are. False only when a write fails.
bool RestoreBootGeometry(HANDLE disk, int64_t start, int64_t extent, int64_t per_sector, const uint8_t* saved) {
  uint8_t boot[512];
  if (!ReadSectorsFrom(disk, boot, start, 1) || !is_boot_sector_of(boot, 0)) return true;
  uint8_t fields[8];
  std::memcpy(fields, saved && is_boot_sector_of(saved, 0) ? saved + 24 : boot + 24, 4);
  platform::WriteLe32(fields + 4, static_cast<uint32_t>(start / per_sector));
  const int64_t backup_at = backup_boot_offset(boot, extent);
  if (backup_at > 0) {
    uint8_t backup[512];
    const int64_t backup_sector = start + backup_at / 512;
    if (ReadSectorsFrom(disk, backup, backup_sector, 1) && is_boot_sector_of(backup, 0) &&
        std::memcmp(backup + 3, boot + 3, 8) == 0) {
      std::memcpy(backup + 24, fields, 8);
      if (!WriteCurrentDiskSectors(disk, backup, backup_sector, 512)) return false;
    }
  }
  std::memcpy(boot + 24, fields, 8);
  return WriteCurrentDiskSectors(disk, boot, start, 512);
}

}  // namespace

int64_t ProvenSectorSize(std::span<const uint8_t> first, int64_t extent,
                         const std::function<bool(int64_t sector, uint8_t* out)>& read_sector) {
  if (first.size() < 512) return 0;
  const bool signed_sector = first[510] == 0x55 && first[511] == 0xAA;
  // A GPT disk: its header lies in the second native sector.
  const auto gpt_at = [&](size_t at) { return first.size() >= at + 8 && std::memcmp(first.data() + at, "EFI PART", 8) == 0; };
  bool protective = false;
  for (int i = 0; i < 4; ++i) protective = protective || first[kMbrTable + 16 * i + 4] == 0xEE;
  if (signed_sector && protective && gpt_at(512) != gpt_at(4096)) return gpt_at(512) ? 512 : 4096;
  // The sizes each primary partition's contents show: where the table puts
  // a partition when it counts sectors of that size, a FAT or NTFS boot
  // sector naming that size, or an ext superblock, must lie. A size whose
  // reading puts a partition past the image's end is not the disk's.
  bool shown512 = false, shown4096 = false, fits512 = true, fits4096 = true, any = false;
  uint8_t sector[512];
  for (int i = 0; signed_sector && i < 4; ++i) {
    const uint8_t* e = first.data() + kMbrTable + 16 * i;
    const uint8_t type = e[4];
    const int64_t start = platform::ReadLe32(e + 8), count = platform::ReadLe32(e + 12);
    if (type == 0 || count == 0) continue;
    any = true;
    if (start < 1 || (start + count) > extent) fits512 = false;
    if (start < 1 || (start + count) * 8 > extent) fits4096 = false;
    if (type == 0x05 || type == 0x0F || type == 0x85 || type == 0xEE || start < 1 || !read_sector) continue;
    for (const int64_t units : {int64_t{1}, int64_t{8}}) {
      const uint32_t size = static_cast<uint32_t>(units * 512);
      bool shown = read_sector(start * units, sector) && is_boot_sector_of(sector, size);
      shown = shown || (read_sector(start * units + 2, sector) && is_ext_superblock_sector(sector));
      (units == 1 ? shown512 : shown4096) |= shown;
    }
  }
  if (!any) {
    // No partition table: a volume that fills the disk says its own size.
    if (is_boot_sector_of(first.data(), 512)) return 512;
    if (is_boot_sector_of(first.data(), 4096)) return 4096;
    return 0;
  }
  shown512 = shown512 && fits512;
  shown4096 = shown4096 && fits4096;
  if (shown512 == shown4096) return 0;
  return shown512 ? 512 : 4096;
}

bool CheckDiskItem(ArchiveSession& session, int item, const DiskTarget& target, RestoreReport& report) {
  const DiskItemRecord& rec = session.disk_records().at(item);
  if (rec.kind < 0) return true;
  if (target.TargetDisk.is_none())
    return fail_item(report, format("no destination was chosen for disk item %d; nothing was written", item));
  if (target.TargetDisk.value > 9)
    return fail_item(report, format("disk %d cannot be opened", target.TargetDisk.value));
  if (session.header().type == 0 && session.header().no_unit_lookup)
    return fail_item(report, format("disk item %d: the archive marks its units as not stored (header +55); nothing "
                                    "was written",
                                    item));
  Handle disk;
  disk.h = OpenDiskForWriting(target.TargetDisk);
  if (!disk.ok()) return fail_with_text(report, 522);
  // A disk another program has in use is refused now, before anything is
  // asked or written (writing it needs the whole disk, WholeDiskHold).
  if (WholeDiskHold hold; !hold.Take(target.TargetDisk))
    return fail_item(report, in_use_by_another_program(target.TargetDisk));
  GET_LENGTH_INFORMATION length{};
  DWORD returned = 0;
  if (!DeviceIoControl(disk.h, IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &length, sizeof length, &returned, nullptr))
    return fail_item(report, format("disk %d does not report its size", target.TargetDisk.value));
  const int64_t disk_sectors = length.Length.QuadPart / 512;
  const int64_t room = target.size_sectors > 0 ? std::min(target.size_sectors, disk_sectors - target.TargetStart)
                                               : disk_sectors - target.TargetStart;
  const int64_t extent = rec.extent_sectors();
  if (target.TargetStart < 0 || extent > room)
    return fail_item(report, format("disk item %d needs %" PRId64 " sectors; the destination on disk %d holds %" PRId64
                                    "; nothing was written",
                                    item, extent, target.TargetDisk.value, std::max<int64_t>(room, 0)));
  // Every unit has its source in the archive (in a chain: in one of its
  // members), framed and whole in its files. A unit without one would keep
  // the destination's old bytes amid the restored ones.
  for (int64_t unit = 1; unit <= rec.unit_count(); ++unit) {
    bool found = false;
    if (session.CheckUnit(item, unit, rec.unit_sectors(unit), found) != ArchiveResult::Ok) {
      if (session.last_result() == ArchiveResult::VolumeCancelled) report.cancelled = true;
      return fail_item(report, format("disk item %d, unit %" PRId64 ": ", item, unit) + session.error_detail() +
                                   "; nothing was written");
    }
    if (!found) {
      const std::string first = narrow(session.member_path(0));
      if (session.members_open() > 1)
        return fail_item(report, format("disk item %d, unit %" PRId64 " of %" PRId64 ": no member of the chain holds "
                                        "it; member 0, %s, the full archive the chain starts from, marks it as not "
                                        "stored; nothing was written",
                                        item, unit, rec.unit_count(), first.c_str()));
      return fail_item(report, format("disk item %d, unit %" PRId64 " of %" PRId64 ": the archive %s marks it as not "
                                      "stored; nothing was written",
                                      item, unit, rec.unit_count(), first.c_str()));
    }
  }
  // The archive does not record the sector size of the disk an item came
  // from, and a whole disk's partition table counts sectors of that size: on
  // a disk of another size its entries name other bytes than its partitions
  // lie in. So a whole disk is written only where its contents prove the
  // destination's sector size.
  if (rec.is_whole_disk()) {
    const int64_t native = units_per_sector(disk.h) * 512;
    std::vector<uint8_t> first;
    bool found = false;
    int64_t proven = 0;
    if (session.LocateChainBlock(item, 1, found) == ArchiveResult::Ok && found &&
        session.ReadLocatedBlock(static_cast<size_t>(std::min<int64_t>(kBlockSectors, rec.unit_sectors(1)) * 512),
                                 first) == ArchiveResult::Ok)
      proven = ProvenSectorSize(first, extent, [&](int64_t sector, uint8_t* out) {
        return read_item_sector(session, item, sector, out);
      });
    if (proven == 0)
      return fail_item(report, format("disk item %d: the archive does not record the sector size of the disk it was "
                                      "taken from, and its contents do not show it (no GPT header, and no FAT, NTFS "
                                      "or ext file system where its partition table puts one); disk %d has %d-byte "
                                      "sectors, and a partition table of another size would name other bytes than "
                                      "its partitions lie in; nothing was written",
                                      item, target.TargetDisk.value, static_cast<int>(native)));
    if (proven != native)
      return fail_item(report, format("disk item %d comes from a disk of %d-byte sectors and disk %d has %d-byte "
                                      "sectors: its partition table would not fit the disk; nothing was written",
                                      item, static_cast<int>(proven), target.TargetDisk.value,
                                      static_cast<int>(native)));
  }
  return true;
}

namespace {

// The boot.ini hand-off, a step of its own: the RunOnce command that gives
// the restored system partition's drive its new slot in boot.ini at the
// next logon. BootIniFixRegistered stays set once any command was registered.
void RegisterBootFix(JobReport* job, const DiskTarget& target, int32_t slot) {
  if (job) job->BeginStage(u"boot.ini hand-off");
  BootIniFixDriveText = CString(target.volume_letter);
  BootIniFixDriveText += u':';
  BootIniFixSlot = slot;
  const bool earlier = BootIniFixRegistered;
  BootIniFixRegistered = false;
  RegisterBootIniFix(1, target.TargetDisk);
  const bool registered = BootIniFixRegistered;
  BootIniFixRegistered = earlier || registered;
  if (!job) return;
  if (!registered)
    job->SetStageDetail(u"the restore program's installation folder is unknown, or RunOnce cannot be written");
  job->EndStage(registered);
}

}  // namespace

bool RestoreDiskItem(ArchiveSession& session, int item, const DiskTarget& target, JobReport* job,
                     RestoreReport& report) {
  const DiskItemRecord& rec = session.disk_records().at(item);
  if (rec.kind < 0) return true;
  if (!CheckDiskItem(session, item, target, report)) return false;
  ShowItem(job, DiskPath(target.TargetDisk));
  Handle disk;
  // Written in runs of up to 2 MiB and flushed once at the end of the item,
  // rather than block by block through to the disk: the item is durable
  // before it is counted as restored.
  disk.h = OpenDiskForWriting(target.TargetDisk);
  if (!disk.ok()) return fail_with_text(report, 522);
  // The disk is this item's from before its first write to its end.
  WholeDiskHold hold;
  if (!hold.Take(target.TargetDisk)) return fail_item(report, in_use_by_another_program(target.TargetDisk));
  DWORD returned = 0;
  // Partition tables count native sectors; the archive counts 512-byte ones.
  const int64_t per_sector = units_per_sector(disk.h);
  const int64_t extent = rec.extent_sectors();

  uint8_t SavedBootSector[512] = {};
  const bool have_boot = ReadSectorsFrom(disk.h, SavedBootSector, target.TargetStart, 1);
  Handle volume;
  if (target.volume_letter) {
    std::u16string path = u"\\\\.\\X:";
    path[4] = target.volume_letter;
    volume.h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (!volume.ok()) {
      // A partition another program has open is named as in use.
      const DWORD error = GetLastError();
      if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION)
        return fail_with_text(report, 731, path.substr(4) + u"\\");
      return fail_with_text(report, 739);
    }
    // The volume that is locked must be the one written: a letter that now
    // names a partition elsewhere stops the item before anything is written.
    STORAGE_DEVICE_NUMBER number{};
    PARTITION_INFORMATION_EX where{};
    if (!DeviceIoControl(volume.h, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &number, sizeof number, &returned,
                         nullptr) ||
        !DeviceIoControl(volume.h, IOCTL_DISK_GET_PARTITION_INFO_EX, nullptr, 0, &where, sizeof where, &returned,
                         nullptr) ||
        static_cast<int32_t>(number.DeviceNumber) != target.TargetDisk.value ||
        where.StartingOffset.QuadPart / 512 != target.TargetStart)
      return fail_with_text(report, 739);
    if (!DeviceIoControl(volume.h, FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr))
      return fail_with_text(report, 731, path.substr(4) + u"\\");
  }

  std::vector<uint8_t> block, run;
  int64_t run_sector = 0;
  run.reserve(kRunBytes);
  auto flush_run = [&]() {
    if (run.empty()) return true;
    const bool written = WriteCurrentDiskSectors(disk.h, run.data(), run_sector, run.size());
    if (!written)
      fail_item(report, format("disk %d: writing %zu sectors at sector %" PRId64 " failed", target.TargetDisk.value,
                               run.size() / 512, run_sector));
    run.clear();
    return written;
  };
  bool ok = true, cancelled = false;
  for (int64_t unit = 1; ok && unit <= rec.unit_count(); ++unit) {
    const int64_t sectors = rec.unit_sectors(unit);
    bool found = false;
    ArchiveResult r = session.LocateChainBlock(item, unit, found);
    if (r != ArchiveResult::Ok) {
      ok = fail_item(report, session.error_detail());
      break;
    }
    if (!found) {
      // A unit that no member holds stays as it is on the disk.
      report.DoneSectors += sectors;
      continue;
    }
    const int64_t first = target.TargetStart + (unit - 1) * int64_t{rec.sectors_per_unit};
    for (int64_t at = 0; at < sectors; at += kBlockSectors) {
      if (BeforeBlock(job, report.DoneSectors)) {
        report.cancelled = cancelled = true;
        ok = false;
        break;
      }
      const int64_t n = std::min<int64_t>(kBlockSectors, sectors - at);
      r = session.ReadLocatedBlock(static_cast<size_t>(n * 512), block);
      if (r != ArchiveResult::Ok) {
        ok = fail_read(session, report, format("disk item %d", item));
        break;
      }
      if (!run.empty() && (run_sector + static_cast<int64_t>(run.size() / 512) != first + at ||
                           run.size() + block.size() > kRunBytes)) {
        if (!(ok = flush_run())) break;
      }
      if (run.empty()) run_sector = first + at;
      run.insert(run.end(), block.begin(), block.end());
      report.DoneSectors += n;
    }
  }
  // The blocks read before a cancel go onto the disk as well: the cancel
  // stops the item there, it does not drop what was already restored.
  if (ok || cancelled) {
    if (!flush_run()) ok = false;
    else if (!FlushFileBuffers(disk.h))
      ok = fail_item(report, format("disk %d: flushing failed", target.TargetDisk.value));
  }

  if (ok) {
    uint8_t sector[512];
    // The partition entry of a restored partition takes the original size and type.
    if ((rec.kind == 5 || rec.kind == 6) && target.slot >= 0 && target.slot < 4 &&
        ReadSectorsFrom(disk.h, sector, target.table_sector, 1)) {
      uint8_t* e = sector + kMbrTable + 16 * target.slot;
      platform::WriteLe32(e + 12, static_cast<uint32_t>(extent / per_sector));
      e[4] = static_cast<uint8_t>(rec.partition_type & 0xFF);
      if (!WriteCurrentDiskSectors(disk.h, sector, target.table_sector, 512))
        ok = fail_item(report, format("disk %d: the partition entry cannot be written", target.TargetDisk.value));
    }
    // A system partition becomes the only active one.
    if (ok && rec.kind == 6) {
      const ActivateResult made = activate(disk.h, per_sector, target.TargetStart, job, report.BootSlot);
      report.made_active = made == ActivateResult::Activated;
      if (made == ActivateResult::Failed)
        ok = fail_item(report, format("disk %d: the active flag cannot be written", target.TargetDisk.value));
    }
    // The boot sector's geometry fields for the new place.
    if (ok && rec.kind >= 5 &&
        !RestoreBootGeometry(disk.h, target.TargetStart, extent, per_sector, have_boot ? SavedBootSector : nullptr))
      ok = fail_item(report, format("disk %d: the boot sector cannot be written", target.TargetDisk.value));
    if (ok && !FlushFileBuffers(disk.h))
      ok = fail_item(report, format("disk %d: flushing failed", target.TargetDisk.value));
  }
  if (volume.ok()) {
    DeviceIoControl(volume.h, FSCTL_UNLOCK_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr);
    DeviceIoControl(volume.h, FSCTL_DISMOUNT_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr);
  }
  DeviceIoControl(disk.h, IOCTL_DISK_UPDATE_PROPERTIES, nullptr, 0, nullptr, 0, &returned, nullptr);
  if (!ok) return false;
  // Only a primary slot can be named in boot.ini, and only on a drive the
  // command can name; otherwise nothing is registered.
  if (rec.kind == 6) {
    if (report.BootSlot <= 0)
      report.errors.push_back("the restored system partition is not a primary partition; boot.ini was left alone");
    else if (!target.volume_letter)
      report.errors.push_back("the restored system partition has no drive letter; boot.ini was left alone");
    else
      RegisterBootFix(job, target, report.BootSlot);
  }
  ++report.items_restored;
  return true;
}

bool IsSafeRelativePath(std::u16string_view path) {
  if (path.empty() || path.front() == u'\\' || path.back() == u'\\') return false;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(u'\\', start);
    if (end == std::u16string_view::npos) end = path.size();
    const std::u16string_view part = path.substr(start, end - start);
    if (part.empty() || part == u"." || part == u"..") return false;
    for (char16_t c : part)
      if (c < 0x20 || c == u':' || c == u'/' || c == u'*' || c == u'?' || c == u'"' || c == u'<' || c == u'>' ||
          c == u'|')
        return false;
    start = end + 1;
  }
  return true;
}

namespace {

// "X:\" + a safe relative rest: a stored absolute path that stays on its drive.
bool is_safe_absolute(std::u16string_view path) {
  return path.size() > 3 && path[1] == u':' && path[2] == u'\\' &&
         ((path[0] >= u'A' && path[0] <= u'Z') || (path[0] >= u'a' && path[0] <= u'z')) &&
         IsSafeRelativePath(path.substr(3));
}

void make_parents(const std::u16string& path) {
  for (size_t i = path.find(u'\\', 3); i != std::u16string::npos; i = path.find(u'\\', i + 1))
    CreateDirectoryW(path.substr(0, i).c_str(), nullptr);
}

FILETIME filetime(uint64_t v) { return FILETIME{static_cast<DWORD>(v), static_cast<DWORD>(v >> 32)}; }

// Creates the working file that an item's bytes go to before it takes its
// real name: a new file beside the destination whose name is no longer than
// the destination's own (so that it fits wherever that name fits: in a
// folder's name length and in a path's), not the destination's name, and not
// the name of any file already there. Returns the handle (invalid when no
// such file can be made) and the working file's path.
HANDLE create_working_file(const std::u16string& destination, std::u16string& working) {
  const size_t slash = destination.rfind(u'\\');
  const size_t leaf_at = slash == std::u16string::npos ? 0 : slash + 1;
  const std::u16string folder = destination.substr(0, leaf_at);
  const std::u16string leaf = destination.substr(leaf_at);
  auto upper = [](std::u16string t) {
    for (char16_t& c : t)
      if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
    return t;
  };
  constexpr char16_t kDigits[] = u"0123456789ABCDEF";
  for (uint32_t n = 0; n < 4096; ++n) {
    // "~yarv" and a number, cut to the leaf's length from the left (the
    // number is kept): "~yarv1F", "rv1F", "1F".
    std::u16string name = u"~yarv";
    std::u16string number;
    for (uint32_t v = n;; v /= 16) {
      number.insert(number.begin(), kDigits[v % 16]);
      if (v < 16) break;
    }
    name += number;
    if (name.size() > leaf.size()) name = name.substr(name.size() - std::min(name.size(), leaf.size()));
    if (name.empty() || name.size() < number.size() || upper(name) == upper(leaf)) continue;
    working = folder + name;
    HANDLE h = CreateFileW(working.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           CREATE_NEW, 0, nullptr);
    if (h != INVALID_HANDLE_VALUE && h != nullptr) return h;
    // A name taken by another file: the next one. Anything else (a folder
    // that cannot hold a new file) ends the search.
    if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS &&
        GetLastError() != ERROR_ACCESS_DENIED)
      break;
  }
  working.clear();
  return INVALID_HANDLE_VALUE;
}

struct FileWork {
  std::u16string destination;
  int64_t size = 0;
  uint32_t attributes = 0;
  uint64_t creation = 0, access = 0, write = 0;
};

// Writes one item's blocks to its destination, then its times and
// attributes. The bytes go to a working file beside the destination, which
// takes the destination's name only once it is whole: a run that stops
// halfway (Cancel, a volume not supplied, a damaged block) leaves neither an
// empty nor a partial file under the real name, and an existing file there
// keeps its bytes. False when the item failed (reported) or the run stops.
bool write_file(ArchiveSession& session, FileWork w, const char16_t* new_suffix, JobReport* job,
                bool& overwrite_all, RestoreReport& report) {
  ShowItem(job, w.destination);
  if (GetFileAttributesW(w.destination.c_str()) != INVALID_FILE_ATTRIBUTES && !overwrite_all) {
    switch (AskUser(job, JobQuestion{CString(w.destination.c_str()), JobAsk::YesAllNoCancel, JobOwner::Page, false,
                                     JobAnswer::Yes})) {
      case JobAnswer::Yes: break;
      case JobAnswer::YesToAll: overwrite_all = true; break;
      case JobAnswer::No: w.destination += new_suffix; break;
      default:  // Cancel: the restore stops at this file
        report.RestoreStopped = true;
        return false;
    }
  }
  make_parents(w.destination);
  std::u16string working;
  Handle file;
  file.h = create_working_file(w.destination, working);
  if (!file.ok()) return fail_item(report, narrow(w.destination) + ": cannot be created");
  auto abandon = [&]() {
    CloseHandle(file.h);
    file.h = INVALID_HANDLE_VALUE;
    DeleteFileW(working.c_str());
    return false;
  };
  std::vector<uint8_t> block;
  for (int64_t at = 0; at < w.size; at += kBlockBytes) {
    if (BeforeBlock(job, report.DoneSectors)) {
      report.cancelled = true;
      return abandon();
    }
    const size_t n = static_cast<size_t>(std::min<int64_t>(kBlockBytes, w.size - at));
    if (session.ReadBlock(n, block) != ArchiveResult::Ok) {
      fail_read(session, report, narrow(w.destination));
      return abandon();
    }
    DWORD done = 0;
    if (!WriteFile(file.h, block.data(), static_cast<DWORD>(n), &done, nullptr) || done != n) {
      fail_item(report, narrow(w.destination) + ": writing failed (the volume may be full)");
      return abandon();
    }
    report.DoneSectors += static_cast<int64_t>(n) / 512;
  }
  const FILETIME c = filetime(w.creation), a = filetime(w.access), m = filetime(w.write);
  SetFileTime(file.h, &c, &a, &m);
  const bool closed = CloseHandle(file.h) != FALSE;
  file.h = INVALID_HANDLE_VALUE;
  if (!closed || !MoveFileExW(working.c_str(), w.destination.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    DeleteFileW(working.c_str());
    return fail_item(report, narrow(w.destination) + ": cannot be created");
  }
  SetFileAttributesW(w.destination.c_str(), w.attributes);
  ++report.items_restored;
  return true;
}

}  // namespace

void RestoreFiles(ArchiveSession& session, const std::u16string& folder, JobReport* job, RestoreReport& report) {
  const auto& files = session.file_records();
  bool overwrite_all = false;  // Yes to All, for this pass
  for (int k = 1; k < static_cast<int>(files.size()); ++k) {
    if (report.cancelled || report.RestoreStopped) return;
    const FileItemRecord& r = files[k];
    if (r.selection < 0) continue;
    const std::u16string stored = session.FilePath(k);
    FileWork w;
    if (!folder.empty()) {
      const std::u16string leaf = ArchivePathLeaf(stored);
      if (!IsSafeRelativePath(leaf)) {
        fail_item(report, "file item " + std::to_string(k) + ": the stored name \"" + narrow(stored) + "\" is refused");
        continue;
      }
      w.destination = folder + u"\\" + leaf;
    } else {
      if (!is_safe_absolute(stored)) {
        fail_item(report, "file item " + std::to_string(k) + ": the stored path \"" + narrow(stored) + "\" is refused");
        continue;
      }
      w.destination = stored;
    }
    if (session.PositionMembersAtFile(k) != ArchiveResult::Ok) {
      fail_read(session, report, narrow(stored));
      if (report.cancelled) return;
      continue;
    }
    w.size = r.size;
    w.attributes = r.attributes;
    w.creation = r.creation_time;
    w.access = r.access_time;
    w.write = r.write_time;
    if (!write_file(session, w, u".new", job, overwrite_all, report) && (report.cancelled || report.RestoreStopped))
      return;
  }
}

void RestoreBasicPartition(ArchiveSession& session, const std::u16string& folder, JobReport* job,
                           RestoreReport& report) {
  const auto& folders = session.folder_records();
  const bool partition = folders.size() > 1 && folders[1].is_partition();
  // Yes to All, for this pass; a partition's files are written over without asking.
  bool overwrite_all = partition;
  std::u16string dest = folder;
  while (!dest.empty() && dest.back() == u'\\') dest.pop_back();
  for (int i = 1; i < static_cast<int>(folders.size()); ++i) {
    if (report.cancelled || report.RestoreStopped) return;
    const FolderItemRecord& r = folders[i];
    if (r.kind < 0 || r.is_folder_entry()) continue;
    std::u16string stored = session.FolderPath(i);
    // Below the stored root (drive, or \\server\): the part kept under the destination.
    size_t root = 3;
    if (stored.rfind(u"\\\\", 0) == 0) {
      const size_t slash = stored.find(u'\\', 2);
      root = slash == std::u16string::npos ? stored.size() : slash + 1;
    }
    const std::u16string rest = root < stored.size() ? stored.substr(root) : std::u16string();
    if (!IsSafeRelativePath(rest) || (dest.empty() && !is_safe_absolute(stored))) {
      fail_item(report, "folder item " + std::to_string(i) + ": the stored path \"" + narrow(stored) + "\" is refused");
      continue;
    }
    FileWork w;
    w.destination = dest.empty() ? stored : dest + u"\\" + rest;
    w.size = r.size;
    w.attributes = r.attributes;
    w.creation = r.creation_time;
    w.access = r.access_time;
    w.write = r.write_time;
    if (r.size < 0) {
      // A folder record of its own (not the -2 entries): the folder and its attributes.
      make_parents(w.destination);
      CreateDirectoryW(w.destination.c_str(), nullptr);
      SetFileAttributesW(w.destination.c_str(), r.attributes);
      continue;
    }
    if (session.PositionMembersAtFolder(i) != ArchiveResult::Ok) {
      fail_read(session, report, narrow(stored));
      if (report.cancelled) return;
      continue;
    }
    if (!write_file(session, w, u"new", job, overwrite_all, report) && (report.cancelled || report.RestoreStopped))
      return;
  }
}

}  // namespace restore
