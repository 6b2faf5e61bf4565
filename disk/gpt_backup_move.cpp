/*
 * Checks a GPT disk's primary header and entry array, then rewrites the backup copy at the disk's
 * last sectors. NativeDisk opens its own handle and turns native-sector addresses into the
 * 512-byte units the platform's sector calls take, in transfers of at most 1 MiB; Get and Put read
 * and write little-endian header fields in byte vectors, and SealHeader recomputes a header's
 * CRC32. MoveGptBackupToDiskEnd reads sectors 0 and 1 and checks every header field and the
 * entries' CRC before writing anything, then writes zeros over the old backup, the entries, the
 * backup header, the primary header and finally the protective MBR.
 */
#include "disk/gpt_backup_move.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "disk/disk_access.h"
#include "platform/core/little_endian.h"
#include "platform/fs/file_api.h"
#include "platform/storage/ioctl.h"
#include "platform/storage/partition_table.h"

namespace {

// The GPT header's fields (byte offsets).
constexpr size_t kSignature = 0;
constexpr size_t kHeaderSize = 12;
constexpr size_t kHeaderCrc = 16;
constexpr size_t kMyLba = 24;
constexpr size_t kAlternateLba = 32;
constexpr size_t kFirstUsable = 40;
constexpr size_t kLastUsable = 48;
constexpr size_t kEntriesLba = 72;
constexpr size_t kEntryCount = 80;
constexpr size_t kEntrySize = 84;
constexpr size_t kEntriesCrc = 88;
// The size of the header's defined fields; larger headers are accepted up to one sector.
constexpr uint32_t kMinHeaderSize = 92;
constexpr uint32_t kMinEntrySize = 128;
// Compared as 8 bytes, no terminator.
constexpr char kGptSignature[8] = {'E', 'F', 'I', ' ', 'P', 'A', 'R', 'T'};

// The protective MBR: four entries from byte 446, the boot signature at 510.
constexpr size_t kMbrEntries = 446;
// Offsets within one 16-byte MBR entry.
constexpr size_t kMbrEntryType = 4;
constexpr size_t kMbrEntryStart = 8;
constexpr size_t kMbrEntryCount = 12;

template <class T>
T Get(const std::vector<uint8_t>& b, size_t at) {
  // Reads sizeof(T) bytes at byte offset `at`; callers keep offsets inside the vector.
  return static_cast<T>(platform::ReadLe(b.data() + at, sizeof(T)));
}
template <class T>
void Put(std::vector<uint8_t>& b, size_t at, T v) {
  platform::WriteLe(b.data() + at, v, sizeof v);
}

// The do-while gives at least one digit: 0 gives "0x0", 255 gives "0xff".
std::string Hex(uint64_t v) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  do {
    out.insert(out.begin(), digits[v & 15]);
    v >>= 4;
  } while (v);
  return "0x" + out;
}

void SealHeader(std::vector<uint8_t>& header, uint32_t size) {
  // The CRC covers the first `size` bytes with its own field as zero, so the field is cleared
  // before computing.
  Put<uint32_t>(header, kHeaderCrc, 0);
  Put<uint32_t>(header, kHeaderCrc, platform::storage::Crc32(header.data(), size));
}

// The disk through a handle of its own, in native sectors.
class NativeDisk {
 public:
  // The handle may be null; open() reports it and the destructor closes only a non-null one.
  explicit NativeDisk(PhysicalDiskNumber disk) : handle_(OpenDiskHandle(disk)) {
    const int32_t m = SectorMultiplierOf(disk);
    // A multiplier of zero or below counts as 1, i.e. 512-byte sectors.
    multiplier_ = m > 0 ? m : 1;
  }
  ~NativeDisk() {
    if (handle_) CloseDeviceHandle(handle_);
  }
  NativeDisk(const NativeDisk&) = delete;
  NativeDisk& operator=(const NativeDisk&) = delete;
  bool open() const { return handle_ != nullptr; }
  HANDLE handle() const { return handle_; }
  size_t sector_bytes() const { return 512u * static_cast<size_t>(multiplier_); }
  bool read(uint64_t lba, uint64_t sectors, std::vector<uint8_t>& out) const {
    // Sized and zeroed before the read, so a failed read leaves zeros.
    out.assign(static_cast<size_t>(sectors) * sector_bytes(), 0);
    return transfer(lba, sectors, out.data(), false);
  }
  bool write(uint64_t lba, uint64_t sectors, const std::vector<uint8_t>& data) const {
    // Refuses data shorter than the sectors asked for.
    return data.size() >= sectors * sector_bytes() && transfer(lba, sectors, const_cast<uint8_t*>(data.data()), true);
  }

 private:
  bool transfer(uint64_t lba, uint64_t sectors, uint8_t* data, bool writing) const {
    const auto m = static_cast<uint64_t>(multiplier_);
    // One transfer at most 1 MiB: the platform's counts are 32-bit.
    const uint64_t step = std::max<uint64_t>(1, 2048 / m);
    for (uint64_t done = 0; done < sectors; done += step) {
      const uint64_t n = std::min(step, sectors - done);
      const auto units = static_cast<int32_t>(n * m);
      uint8_t* at = data + done * sector_bytes();
      const DWORD moved = writing ? WriteSectorsAt(handle_, at, (lba + done) * m, units)
                                  : ReadSectorsAt(handle_, at, (lba + done) * m, units);
      // A short read or write fails the whole transfer; steps already written stay written.
      if (moved != static_cast<DWORD>(units) * 512) return false;
    }
    return true;
  }
  HANDLE handle_;
  int32_t multiplier_ = 1;
};

}  // namespace

GptMoveResult MoveGptBackupToDiskEnd(PhysicalDiskNumber disk) {
  GptMoveResult result;
  const uint64_t units = ReadDiskLengthUnits(disk);
  NativeDisk d(disk);
  if (!d.open() || units == 0) {
    result.outcome = GptMoveOutcome::IoFailed;
    result.problem = "the disk cannot be opened";
    return result;
  }
  const size_t ss = d.sector_bytes();
  // The length counts 512-byte units: 2,000,000 units on a 4096-byte-sector disk give 250,000
  // sectors, last LBA 249,999.
  const uint64_t lastLba = units * 512 / ss - 1;
  auto fail = [&](GptMoveOutcome outcome, std::string problem) {
    result.outcome = outcome;
    result.problem = std::move(problem);
    return result;
  };

  std::vector<uint8_t> mbr, header;
  if (!d.read(0, 1, mbr) || !d.read(1, 1, header)) return fail(GptMoveOutcome::IoFailed, "sectors 0 and 1 cannot be read");
  int protective = -1;
  // The first entry of type GPT-protective is taken, and only when the boot signature 55 AA is
  // present.
  if (mbr[510] == 0x55 && mbr[511] == 0xAA)
    for (int i = 0; i < 4 && protective < 0; ++i)
      if (mbr[kMbrEntries + 16 * i + kMbrEntryType] == platform::storage::kMbrTypeGptProtective) protective = i;
  // The default outcome is NotGpt and nothing has been written.
  if (protective < 0) return result;  // NotGpt

  // The primary header, checked field by field before anything is written.
  if (std::memcmp(header.data() + kSignature, kGptSignature, sizeof kGptSignature) != 0)
    return fail(GptMoveOutcome::Damaged, "GPT header at LBA 1: signature at offset 0 is not \"EFI PART\"");
  const uint32_t headerSize = Get<uint32_t>(header, kHeaderSize);
  if (headerSize < kMinHeaderSize || headerSize > ss)
    return fail(GptMoveOutcome::Damaged, "GPT header at LBA 1: header size at offset 12 is " + std::to_string(headerSize));
  {
    // The stored CRC is checked by sealing a copy and comparing, so `header` keeps its stored
    // value.
    std::vector<uint8_t> check = header;
    const uint32_t stored = Get<uint32_t>(header, kHeaderCrc);
    SealHeader(check, headerSize);
    if (Get<uint32_t>(check, kHeaderCrc) != stored)
      return fail(GptMoveOutcome::Damaged, "GPT header at LBA 1: header CRC at offset 16 is " + Hex(stored) +
                                               ", the header gives " + Hex(Get<uint32_t>(check, kHeaderCrc)));
  }
  if (Get<uint64_t>(header, kMyLba) != 1)
    return fail(GptMoveOutcome::Damaged, "GPT header at LBA 1: its own LBA at offset 24 is " +
                                             std::to_string(Get<uint64_t>(header, kMyLba)));
  const uint64_t oldBackup = Get<uint64_t>(header, kAlternateLba);
  // Already at the end: nothing to write.
  if (oldBackup == lastLba) {
    result.outcome = GptMoveOutcome::AtDiskEnd;
    return result;
  }
  // Below 2 the backup would overlap the MBR or the primary header.
  if (oldBackup > lastLba || oldBackup < 2)
    return fail(GptMoveOutcome::DiskTooSmall, "GPT header at LBA 1: backup LBA at offset 32 is " +
                                                  std::to_string(oldBackup) + ", the disk's last LBA is " +
                                                  std::to_string(lastLba));
  const uint32_t entryCount = Get<uint32_t>(header, kEntryCount);
  const uint32_t entrySize = Get<uint32_t>(header, kEntrySize);
  if (entryCount == 0 || entryCount > platform::storage::kMaxGptEntries)
    return fail(GptMoveOutcome::Damaged, "GPT header at LBA 1: entry count at offset 80 is " + std::to_string(entryCount));
  if (entrySize < kMinEntrySize || entrySize > platform::storage::kMaxGptEntrySize || entrySize % 8 != 0)
    return fail(GptMoveOutcome::Damaged, "GPT header at LBA 1: entry size at offset 84 is " + std::to_string(entrySize));
  const uint64_t entryBytes = uint64_t{entryCount} * entrySize;
  // Rounded up: 128 entries of 128 bytes = 16384 bytes, 32 sectors of 512 or 4 of 4096.
  const uint64_t entrySectors = (entryBytes + ss - 1) / ss;
  const uint64_t entriesLba = Get<uint64_t>(header, kEntriesLba);
  const uint64_t firstUsable = Get<uint64_t>(header, kFirstUsable);
  const uint64_t lastUsable = Get<uint64_t>(header, kLastUsable);
  // Entries must lie between LBA 2 and the first usable sector, and the usable range must end
  // before the old backup header.
  if (entriesLba < 2 || entriesLba + entrySectors > firstUsable || firstUsable > lastUsable || lastUsable >= oldBackup)
    return fail(GptMoveOutcome::Damaged, "GPT header at LBA 1: entries at LBA " + std::to_string(entriesLba) +
                                             " (offset 72), usable LBAs " + std::to_string(firstUsable) + " to " +
                                             std::to_string(lastUsable) + " (offsets 40, 48) do not fit before LBA " +
                                             std::to_string(oldBackup));
  std::vector<uint8_t> entries;
  if (!d.read(entriesLba, entrySectors, entries))
    return fail(GptMoveOutcome::IoFailed, "the GPT entries at LBA " + std::to_string(entriesLba) + " cannot be read");
  const uint32_t entriesCrc = Get<uint32_t>(header, kEntriesCrc);
  // Only the entries' bytes count, not the padding up to a whole sector.
  if (platform::storage::Crc32(entries.data(), static_cast<size_t>(entryBytes)) != entriesCrc)
    return fail(GptMoveOutcome::Damaged, "GPT entries at LBA " + std::to_string(entriesLba) +
                                             ": their CRC does not match the header's " + Hex(entriesCrc) +
                                             " (offset 88)");
  const uint64_t newBackup = lastLba;
  // Example: last LBA 999 and 32 entry sectors put the entries at 967 to 998 and the last usable
  // sector at 966.
  const uint64_t newEntriesLba = newBackup - entrySectors;
  const uint64_t newLastUsable = newEntriesLba - 1;

  // The old backup header and entries first: they lie outside every
  // partition (after the old last usable sector) and would name a disk of
  // the source's size.
  const uint64_t clearFrom = std::max(oldBackup - std::min(oldBackup, entrySectors), lastUsable + 1);
  const std::vector<uint8_t> zeros(static_cast<size_t>(oldBackup - clearFrom + 1) * ss, 0);

  // The backup: entries, then the header; the primary header last.
  std::vector<uint8_t> backup = header;
  Put<uint64_t>(backup, kMyLba, newBackup);
  Put<uint64_t>(backup, kAlternateLba, 1);
  Put<uint64_t>(backup, kLastUsable, newLastUsable);
  Put<uint64_t>(backup, kEntriesLba, newEntriesLba);
  SealHeader(backup, headerSize);
  std::vector<uint8_t> primary = header;
  Put<uint64_t>(primary, kAlternateLba, newBackup);
  Put<uint64_t>(primary, kLastUsable, newLastUsable);
  SealHeader(primary, headerSize);

  // Zeros go first so where the old area overlaps the new entries' sectors, the new entries are
  // written over them; the primary header follows the backup it names.
  if (!d.write(clearFrom, oldBackup - clearFrom + 1, zeros) || !d.write(newEntriesLba, entrySectors, entries) ||
      !d.write(newBackup, 1, backup) || !d.write(1, 1, primary))
    return fail(GptMoveOutcome::IoFailed, "the GPT tables cannot be written");

  // The protective entry that covered the source from LBA 1 to its end
  // covers the copy to its end (a hybrid MBR's shorter one stays).
  const size_t entry = kMbrEntries + 16 * static_cast<size_t>(protective);
  const uint32_t coveredCount = Get<uint32_t>(mbr, entry + kMbrEntryCount);
  // A protective entry's 32-bit count cannot exceed 0xFFFFFFFF, so both the old and the new length
  // are clamped to it.
  const uint64_t sourceWhole = std::min<uint64_t>(oldBackup, 0xFFFFFFFFu);
  if (Get<uint32_t>(mbr, entry + kMbrEntryStart) == 1 && coveredCount == sourceWhole) {
    Put<uint32_t>(mbr, entry + kMbrEntryCount, static_cast<uint32_t>(std::min<uint64_t>(lastLba, 0xFFFFFFFFu)));
    if (!d.write(0, 1, mbr)) return fail(GptMoveOutcome::IoFailed, "the protective MBR cannot be written");
  }
  DWORD returned = 0;
  // Asks the platform to re-read the disk's properties; its result does not change the outcome.
  DeviceIoControl(d.handle(), IOCTL_DISK_UPDATE_PROPERTIES, nullptr, 0, nullptr, 0, &returned, nullptr);
  result.outcome = GptMoveOutcome::Moved;
  return result;
}
