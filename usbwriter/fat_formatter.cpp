/*
 * Lays out FAT32 and FAT16 volumes and writes them sector by sector onto the current USB disk.
 * ComputeFat32Layout and ComputeFat16Layout choose the sectors per cluster and find the FAT size
 * through FitFatSize. FormatFat32Raw and FormatFat16Raw read the disk geometry, call those
 * layouts, then write the boot area from the templates, the two FAT copies and the root directory,
 * in that order. The two progress globals and CopyProgressPosition tie them together: the range
 * becomes ProgressTarget plus one FAT, the position is reset to 0, and WriteZeros advances it
 * while the FATs are zeroed.
 */
#include "usbwriter/fat_formatter.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/core/ascii_case.h"
#include "platform/core/fresh_state.h"
#include "platform/core/little_endian.h"
#include "program_support/message_pump.h"
#include "usbwriter/boot_templates.h"

int64_t ProgressTarget = 0;
int64_t ProgressMaximum = 0;
DRUM_FRESH_STATE(ProgressTarget, ProgressMaximum);

namespace {

constexpr uint32_t kSector = 512;
constexpr uint32_t kChunkSectors = 2048;  // zero-filling moves 1 MiB at a time
// Bounds of FormatFat32Raw's clearing pass: the first sector cleared, the limit a 32-sector chunk
// must start below, and the granularity the end is rounded up to.
constexpr uint64_t kClearFirst = 190;
constexpr uint64_t kClearEnd = 32768;
constexpr uint32_t kClearChunk = 32;
// Attribute byte that LabelEntry writes at offset 11 of the root's label entry.
constexpr uint8_t kLabelAttribute = 0x08;

// Rounds up, then truncates the quotient to 32 bits; for example, CeilDiv(1025, 512) = 2.
uint32_t CeilDiv(uint64_t a, uint64_t b) { return static_cast<uint32_t>((a + b - 1) / b); }

// The smallest FAT size whose entries (of `entryBytes`) cover every cluster
// the rest of the volume holds; 0 when nothing is left for data.
uint32_t FitFatSize(uint64_t total, uint32_t overhead, uint32_t spc, uint32_t entryBytes, uint32_t* clusters) {
  // Nothing remains past the overhead, so 0 is returned and *clusters keeps the caller's value,
  // which the callers set to 0.
  if (total <= overhead) return 0;
  // Whole clusters left after the overhead and two FATs of `fat` sectors; sectors past the last
  // whole cluster stay unused.
  auto clustersFor = [&](uint32_t fat) -> uint64_t {
    uint64_t used = overhead + 2ull * fat;
    return used >= total ? 0 : (total - used) / spc;
  };
  // A size is enough when its sectors hold one entry per cluster plus the two reserved entries, 0
  // and 1, that FirstFatSector fills.
  auto covers = [&](uint32_t fat) {
    return static_cast<uint64_t>(CeilDiv((clustersFor(fat) + 2) * entryBytes, kSector)) <= fat;
  };
  // `high` is the FAT needed if the FATs took no room, so it always covers. covers() is monotone,
  // because a bigger FAT leaves fewer clusters, so the search ends at the least covering size.
  // Example: total 100,000, overhead 38, spc 4, 2-byte entries gives high 98; 97 fails (24,942
  // clusters need 98 sectors) and 98 covers (24,941 clusters).
  uint32_t low = 1, high = CeilDiv(((total - overhead) / spc + 2) * entryBytes, kSector);
  while (low < high) {
    uint32_t mid = low + (high - low) / 2;
    if (covers(mid)) {
      high = mid;
    } else {
      low = mid + 1;
    }
  }
  *clusters = static_cast<uint32_t>(clustersFor(low));
  return low;
}

// The busy text while the first sectors are cleared.
void ShowFormatBusy(JobReport* report, bool busy) {
  if (report) report->ShowBusy(busy);
}

// Writes `count` zero sectors from `sector`, setting the progress from
// CopyProgressPosition + written / 2 after each chunk when a report is given.
bool WriteZeros(uint64_t sector, uint64_t count, JobReport* report = nullptr, bool cancellable = false) {
  // One zero buffer of a whole chunk, built on the first call and only read afterwards.
  static const std::vector<uint8_t> zeros(kChunkSectors * kSector, 0);
  for (uint64_t done = 0; done < count;) {
    // Full 2048-sector chunks, then a shorter last one.
    uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(kChunkSectors, count - done));
    if (!WriteUsbSectors(zeros.data(), sector + done, n)) return false;
    done += n;
    // The position moves by half the sectors of each chunk, so a 2048-sector chunk adds 1024.
    // Zeroing both copies of an F-sector FAT therefore adds about F in all, the span the
    // formatters give the range.
    if (report) UpdateCopyProgress(report, CopyProgressPosition + n / 2);
    // Cancel is looked at only after a chunk has been written, so a cancelled run leaves that
    // chunk on disk.
    if (cancellable && CopyCancelled(report)) return false;
  }
  return true;
}

void LabelEntry(uint8_t* sector, const std::array<uint8_t, 11>& label) {
  // Only the 11-byte name and the attribute are set; the rest of the 32-byte entry stays as the
  // caller's zeroed sector had it.
  memcpy(sector, label.data(), 11);
  sector[11] = kLabelAttribute;
}

// The FAT's first sector: media and end-of-chain entries (and, for FAT32,
// the root directory's cluster 2 as a one-cluster chain).
std::vector<uint8_t> FirstFatSector(bool fat32) {
  // Every other entry stays 0, so all clusters past those written below read as free.
  std::vector<uint8_t> sector(kSector, 0);
  if (fat32) {
    // Entries 0 and 1 are the reserved pair; entry 2 ends the one-cluster chain of the FAT32 root
    // directory.
    platform::WriteLe32(&sector[0], 0x0FFFFFF8);
    platform::WriteLe32(&sector[4], 0x0FFFFFFF);
    platform::WriteLe32(&sector[8], 0x0FFFFFFF);
  } else {
    // FAT16 keeps its root outside the clusters, so only the reserved pair is written.
    platform::WriteLe16(&sector[0], 0xFFF8);
    platform::WriteLe16(&sector[2], 0xFFFF);
  }
  return sector;
}

// Both flags come from ReadElToritoBoot's look at the boot image; they decide whether the clearing
// pass carries sectors 1-2 to 190-191.
bool IsWindowsImage() { return IsoImageInfo.bootmgr || IsoImageInfo.cdboot; }

}  // namespace

void Chs(uint64_t lba, const UsbGeometry& g, uint8_t out[3]) {
  // Defaults are the largest address the geometry allows; they are used when the geometry has a
  // zero field or the LBA lies past cylinder 1,023.
  uint32_t cylinder = 1023, head = g.heads ? g.heads - 1 : 0, sector = g.sectorsPerTrack;
  // The zero checks keep the divisions below from dividing by zero.
  if (g.heads && g.sectorsPerTrack && lba / (g.heads * g.sectorsPerTrack) < 1024) {
    // Example with 255 heads and 63 sectors per track, LBA 2,048: cylinder 2048/16065 = 0, head
    // (2048/63) % 255 = 32, sector 2048 % 63 + 1 = 33.
    cylinder = static_cast<uint32_t>(lba / (g.heads * g.sectorsPerTrack));
    head = static_cast<uint32_t>((lba / g.sectorsPerTrack) % g.heads);
    sector = static_cast<uint32_t>(lba % g.sectorsPerTrack) + 1;
  }
  uint16_t word = PackChsWord(cylinder, sector);
  out[0] = static_cast<uint8_t>(head);
  platform::WriteLe16(out + 1, word);
}

uint16_t PackChsWord(uint32_t cylinder, uint32_t sector) {
  // The sector keeps its low 6 bits and cylinder bits 8-9 fill bits 6-7. Cylinder 1,023 with
  // sector 63 gives 0xFF in both bytes.
  uint8_t low = static_cast<uint8_t>((sector & 0x3F) | (((cylinder >> 8) & 0x03) << 6));
  uint8_t high = static_cast<uint8_t>(cylinder & 0xFF);
  return static_cast<uint16_t>(low | high << 8);
}

bool ComputeFat32Layout(uint64_t totalSectors, const UsbGeometry& geometry, FatLayout* layout) {
  // The boot sector's total field is 32 bits wide, so at most 2^32 - 1 sectors of the range are
  // used.
  uint64_t n = std::min<uint64_t>(totalSectors, 0xFFFFFFFFu);
  uint64_t track = static_cast<uint64_t>(geometry.sectorsPerTrack) * geometry.heads;
  // Only the cluster-size choice uses the size rounded down to whole cylinders; the layout itself
  // covers all n sectors.
  uint64_t c = track ? n / track * track : n;
  uint32_t spc = 4;
  if (c > 2097152) spc = 16;
  if (c > 8388608) spc = 32;
  if (c > 33554432) spc = 64;
  // Each pass halves spc and refits the FAT, stopping at the first size that leaves at least the
  // FAT32 minimum cluster count.
  for (;; spc /= 2) {
    uint32_t clusters = 0;
    uint32_t fat = FitFatSize(n, kFat32ReservedSectors, spc, 4, &clusters);
    // The volume keeps all n sectors; whatever lies past the last whole cluster is simply unused.
    if (fat && clusters >= kFat32MinClusters) {
      *layout = FatLayout{spc, kFat32ReservedSectors, fat, clusters, static_cast<uint32_t>(n)};
      return true;
    }
    // Even one sector per cluster gives too few clusters.
    if (spc == 1) return false;
  }
}

bool ComputeFat16Layout(uint64_t totalSectors, FatLayout* layout) {
  constexpr uint32_t overhead = kFat16ReservedSectors + kFat16RootSectors;
  uint64_t n = totalSectors;
  // 65,524 clusters of 64 sectors and their FATs are the most FAT16 holds.
  constexpr uint32_t kMaxFat = (kFat16MaxClusters + 2) * 2 / kSector + 1;
  // Capping n (at 4,194,086 sectors) means the search starts from a FAT no larger than FAT16's
  // biggest layout.
  n = std::min<uint64_t>(n, overhead + 2ull * kMaxFat + 64ull * kFat16MaxClusters);
  // Starts at 64 sectors per cluster and halves while the volume would hold too few clusters.
  for (uint32_t spc = 64;; spc /= 2) {
    uint32_t clusters = 0;
    uint32_t fat = FitFatSize(n, overhead, spc, 2, &clusters);
    if (fat && clusters >= kFat16MinClusters) {
      if (clusters > kFat16MaxClusters) {
        // Cut the volume to the last cluster FAT16 can number.
        n = overhead + 2ull * fat + static_cast<uint64_t>(spc) * kFat16MaxClusters;
        clusters = kFat16MaxClusters;
      }
      *layout = FatLayout{spc, kFat16ReservedSectors, fat, clusters, static_cast<uint32_t>(n)};
      return true;
    }
    // Even one sector per cluster gives fewer clusters than FAT16 needs.
    if (spc == 1) return false;
  }
}

std::array<uint8_t, 11> PrepareVolumeLabel(bool* present) {
  // Works on a copy, so VolumeLabelText stays as it was.
  CString text = VolumeLabelText;
  text.Trim(u' ');
  std::array<uint8_t, 11> label;
  label.fill(' ');
  // Characters past the eleventh are dropped; n is 0 for an empty or all-blank text.
  int n = std::min(text.GetLength(), 11);
  for (int i = 0; i < n; ++i) {
    // Each UTF-16 unit is cut to its low byte before upper-casing; the check below replaces the
    // result only when it falls outside printable ASCII or among the listed characters.
    uint8_t c = static_cast<uint8_t>(platform::AsciiUpper(static_cast<char>(text[i])));
    if (c < 0x20 || c >= 0x7F || strchr("\"*+,./:;<=>?[\\]|", c)) c = '_';
    label[i] = c;
  }
  *present = n > 0;
  return label;
}

bool FormatFat32Raw(JobReport* report, uint64_t firstSector, uint64_t totalSectors) {
  UsbGeometry geometry;
  if (!ReadUsbGeometry(&geometry)) return false;
  // Never past the disk's end, whatever the caller counted.
  uint64_t diskSectors = geometry.sectors();
  // A start at or past the disk's end leaves no room at all.
  if (firstSector >= diskSectors) return false;
  totalSectors = std::min(totalSectors, diskSectors - firstSector);
  FatLayout layout;
  if (!ComputeFat32Layout(totalSectors, geometry, &layout)) return false;

  // The busy text is shown and pending messages are let through, so it is drawn before the long
  // writes begin.
  ShowFormatBusy(report, true);
  PumpMessages(nullptr);
  // Clearing pass: the sectors from 190 to the end of the last 32-sector
  // chunk that starts below 32,768 (190 + 1,019 x 32 = 32,798) become zero,
  // except that the Windows loader's copy lands at 190-191. Written in large
  // pieces, with the messages let through and Cancel looked at between them.
  const uint64_t clearEnd =
      std::min<uint64_t>(kClearFirst + (kClearEnd - kClearFirst + kClearChunk - 1) / kClearChunk * kClearChunk,
                         diskSectors);
  // One chunk buffer; only the first chunk may carry the loader sectors, in its first two sectors.
  std::vector<uint8_t> buffer(kChunkSectors * kSector, 0);
  std::vector<uint8_t> mbr(kSector, 0);
  // A read counts as successful when it returns 0 here; an unreadable MBR is treated as all zero.
  if (ReadUsbSectors(mbr.data(), 0, 1) != 0) mbr.assign(kSector, 0);
  // Sectors 1-2 are read into the buffer's first two sectors, which the first chunk writes to
  // 190-191.
  if (IsWindowsImage() && ReadUsbSectors(buffer.data(), 1, 2) == 0) {
    // Offset 958 is byte 446 of the buffer's second sector, so the copied sector 2 gets the MBR's
    // 66 bytes from 446 on: the partition table and the signature.
    memcpy(&buffer[958], &mbr[446], 66);
  } else {
    // A failed read may have left bytes in the buffer, so it is zeroed again.
    std::fill(buffer.begin(), buffer.end(), 0);
  }
  // Example: clearEnd is 190 + 1,019 x 32 = 32,798, so 32,608 sectors are written as 15 chunks of
  // 2,048 and a last chunk of 1,888.
  for (uint64_t lba = kClearFirst; lba < clearEnd;) {
    uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(kChunkSectors, clearEnd - lba));
    // Every early exit turns the busy text off first.
    if (!WriteUsbSectors(buffer.data(), lba, n)) {
      ShowFormatBusy(report, false);
      return false;
    }
    PumpMessages(nullptr);
    if (CopyCancelled(report)) {
      ShowFormatBusy(report, false);
      return false;
    }
    // Once the first chunk is written, the loader copy is wiped, so every later chunk is pure
    // zeros.
    if (lba == kClearFirst) std::fill(buffer.begin(), buffer.begin() + 2 * kSector, 0);
    lba += n;
  }

  bool hasLabel = false;
  std::array<uint8_t, 11> label = PrepareVolumeLabel(&hasLabel);
  // The boot sector starts from the template, and only the size, geometry and label fields are
  // patched below.
  std::vector<uint8_t> boot(Fat32BootTemplate, Fat32BootTemplate + kSector);
  platform::WriteLe16(&boot[11], kSector);
  boot[13] = static_cast<uint8_t>(layout.sectorsPerCluster);
  platform::WriteLe16(&boot[14], layout.reservedSectors);
  platform::WriteLe16(&boot[24], geometry.sectorsPerTrack);
  platform::WriteLe16(&boot[26], geometry.heads);
  // The hidden-sector field receives the partition's start LBA, cut to 32 bits.
  platform::WriteLe32(&boot[28], static_cast<uint32_t>(firstSector));
  platform::WriteLe32(&boot[32], layout.totalSectors);
  platform::WriteLe32(&boot[36], layout.fatSize);
  if (hasLabel) memcpy(&boot[71], label.data(), 11);

  // The bar's range is the earlier target plus one FAT, which is about what zeroing both FAT
  // copies adds through WriteZeros.
  ProgressMaximum = ProgressTarget + layout.fatSize;
  SetCopyProgressRange(report, ProgressMaximum);

  // Maps a sector of the volume to its sector on the disk.
  auto at = [&](uint64_t volumeSector) { return firstSector + volumeSector; };
  std::vector<uint8_t> info(kSector, 0);
  memcpy(&info[0], "RRaA", 4);
  memcpy(&info[484], "rrAa", 4);
  platform::WriteLe32(&info[488], layout.clusters - 1);  // all but the root directory's cluster
  // Cluster 3 is the first one past the root directory's cluster 2.
  platform::WriteLe32(&info[492], 3);
  info[510] = 0x55;
  info[511] = 0xAA;
  std::vector<uint8_t> signature(kSector, 0);
  signature[510] = 0x55;
  signature[511] = 0xAA;
  std::vector<uint8_t> continuation(kSector, 0);
  memcpy(continuation.data(), Fat32BootContinuation, sizeof(Fat32BootContinuation));
  continuation[510] = 0x55;
  continuation[511] = 0xAA;
  // Writes volume sectors 0-2 and their copies at 6-8 (boot, info, signature), zeros at 3-5 and
  // 9-11, the continuation at 12, then 4,335 zero sectors to the end of the reserved area. The &&
  // chain stops at the first failed write, and none of these writes moves the progress bar.
  bool ok = WriteUsbSectors(boot.data(), at(0), 1) && WriteUsbSectors(boot.data(), at(6), 1) &&
            WriteUsbSectors(info.data(), at(1), 1) && WriteUsbSectors(info.data(), at(7), 1) &&
            WriteUsbSectors(signature.data(), at(2), 1) && WriteUsbSectors(signature.data(), at(8), 1) &&
            WriteZeros(at(3), 3) && WriteZeros(at(9), 3) && WriteUsbSectors(continuation.data(), at(12), 1) &&
            WriteZeros(at(13), layout.reservedSectors - 13);
  // The busy text goes off whether or not the writes succeeded.
  ShowFormatBusy(report, false);
  PumpMessages(nullptr);
  if (!ok) return false;

  std::vector<uint8_t> firstFat = FirstFatSector(true);
  UpdateCopyProgress(report, 0);
  // The two FAT copies lie back to back after the reserved area. Only their zeroing moves the
  // progress bar and looks at Cancel.
  for (int copy = 0; copy < 2; ++copy) {
    uint64_t fatStart = at(layout.reservedSectors + static_cast<uint64_t>(copy) * layout.fatSize);
    if (!WriteUsbSectors(firstFat.data(), fatStart, 1)) return false;
    if (!WriteZeros(fatStart + 1, layout.fatSize - 1, report, true)) return false;
  }
  // The root directory: cluster 2, all of it zero but the label entry.
  uint64_t root = at(layout.reservedSectors + 2ull * layout.fatSize);
  std::vector<uint8_t> rootSector(kSector, 0);
  if (hasLabel) LabelEntry(rootSector.data(), label);
  // The whole root cluster is written, so no earlier bytes on the disk can read as directory
  // entries.
  return WriteUsbSectors(rootSector.data(), root, 1) && WriteZeros(root + 1, layout.sectorsPerCluster - 1);
}

bool FormatFat16Raw(JobReport* report, uint64_t firstSector, uint8_t bootIndicator, uint64_t limitSectors) {
  UsbGeometry geometry;
  if (!ReadUsbGeometry(&geometry)) return false;
  uint64_t diskSectors = geometry.sectors();
  if (firstSector >= diskSectors) return false;
  FatLayout layout;
  // The layout is limited both by limitSectors and by the sectors left before the disk's end.
  if (!ComputeFat16Layout(std::min(limitSectors, diskSectors - firstSector), &layout)) return false;

  std::vector<uint8_t> mbr(kSector, 0);
  if (ReadUsbSectors(mbr.data(), 0, 1) != 0) mbr.assign(kSector, 0);
  // The boot code in the existing sector 0 is kept. The 64 bytes of the four partition entries are
  // cleared so that only the first entry is set.
  std::fill(mbr.begin() + 446, mbr.begin() + 510, 0);
  uint8_t* entry = &mbr[446];
  entry[0] = bootIndicator;
  Chs(firstSector, geometry, entry + 1);
  // The partition type byte.
  entry[4] = 0x06;
  // The end address is that of the volume's last sector; past cylinder 1,023, Chs gives the
  // largest address.
  Chs(firstSector + layout.totalSectors - 1, geometry, entry + 5);
  platform::WriteLe32(entry + 8, static_cast<uint32_t>(firstSector));
  // The size comes from the layout, which can be smaller than limitSectors after FAT16's cap.
  platform::WriteLe32(entry + 12, layout.totalSectors);
  mbr[510] = 0x55;
  mbr[511] = 0xAA;
  if (!WriteUsbSectors(mbr.data(), 0, 1)) return false;

  bool hasLabel = false;
  std::array<uint8_t, 11> label = PrepareVolumeLabel(&hasLabel);
  // Fields not written below, such as the reserved-sector count and the root entries, stay as the
  // template has them.
  std::vector<uint8_t> boot(Fat16BootTemplate, Fat16BootTemplate + kSector);
  boot[13] = static_cast<uint8_t>(layout.sectorsPerCluster);
  // FAT16's FAT size is a 16-bit field; the cap keeps it at 256 sectors at most.
  platform::WriteLe16(&boot[22], layout.fatSize);
  platform::WriteLe16(&boot[24], geometry.sectorsPerTrack);
  platform::WriteLe16(&boot[26], geometry.heads);
  platform::WriteLe32(&boot[28], static_cast<uint32_t>(firstSector));
  platform::WriteLe32(&boot[32], layout.totalSectors);
  if (hasLabel) memcpy(&boot[43], label.data(), 11);
  ProgressMaximum = ProgressTarget + layout.fatSize;
  SetCopyProgressRange(report, ProgressMaximum);
  // The boot sector, then zeros over the other five reserved sectors.
  if (!WriteUsbSectors(boot.data(), firstSector, 1) || !WriteZeros(firstSector + 1, kFat16ReservedSectors - 1)) {
    return false;
  }
  std::vector<uint8_t> firstFat = FirstFatSector(false);
  UpdateCopyProgress(report, 0);
  for (int copy = 0; copy < 2; ++copy) {
    uint64_t fatStart = firstSector + kFat16ReservedSectors + static_cast<uint64_t>(copy) * layout.fatSize;
    // Unlike FAT32, cancellable is left false, so only the progress moves here.
    if (!WriteUsbSectors(firstFat.data(), fatStart, 1) || !WriteZeros(fatStart + 1, layout.fatSize - 1, report)) {
      return false;
    }
  }
  // The fixed 32-sector root region sits right after both FATs; the data clusters begin past it.
  uint64_t root = firstSector + kFat16ReservedSectors + 2ull * layout.fatSize;
  std::vector<uint8_t> rootSector(kSector, 0);
  if (hasLabel) LabelEntry(rootSector.data(), label);
  return WriteUsbSectors(rootSector.data(), root, 1) && WriteZeros(root + 1, kFat16RootSectors - 1);
}
