// Boot code and disk signature on the destination of a clone, on simulated
// disks of 512- and 4096-byte sectors: bytes 0-439 of sector 0 become the
// source's boot code or else our own loader, and on an MBR destination the
// sectors before the first partition the source's (as far as both disks'
// first partitions leave room), while the partition entries, signature and
// boot signature stay (checked byte by byte and with sfdisk -d / sgdisk -v);
// the signature copy changes exactly four bytes. A volume's boot code moves
// onto another volume keeping its parameter block (ntfsfix -n, fsck.fat -n).
// The loader itself is checked with ndisasm.
#include "mainapp/repair/boot_code.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "disk/disk_access.h"
#include "disk/disk_tables.h"
#include "disk/fixture_images.h"
#include "mainapp/records/clone_run_state.h"
#include "mainapp/records/clone_settings.h"
#include "platform/core/text.h"
#include "platform/fs/volume_set.h"
#include "platform/storage/volume_table.h"
#include "program_support/language_table.h"
#include "program_support/shell_state.h"

namespace {

using disk_fixture::DiskSpec;
using disk_fixture::Part;
using disk_fixture::Shell;
using disk_fixture::SimulatedPc;

constexpr uint64_t kTrackBytes = 63 * 512;

// A recognisable stand-in for a source's boot code: 33 C0, then a pattern.
std::vector<uint8_t> SourceBootCode() {
  std::string pattern = disk_fixture::Pattern(kMbrBootCodeBytes, 7);
  std::vector<uint8_t> code(pattern.begin(), pattern.end());
  code[0] = 0x33;
  code[1] = 0xC0;
  return code;
}

std::string SfdiskDump(const std::string& image) {
  std::string out;
  Shell("sfdisk -d '" + image + "' | grep -v '^device:'", &out);
  return out;
}

struct BootCase {
  uint32_t sectorSize;
  bool sourceHasCode;
};
void PrintTo(const BootCase& c, std::ostream* os) {
  *os << c.sectorSize << (c.sourceHasCode ? " source code" : " own loader");
}

class BootCodeTest : public ::testing::TestWithParam<BootCase> {
 public:
  void SetUp() override {
    ss = GetParam().sectorSize;
  }
  uint64_t MiB(uint64_t n) const { return (n << 20) / ss; }

  // Disk 0 the source, its first partition at native sector `sourceFirst`
  // and the sectors before it filled; disk 1 the destination with three
  // primaries (so the entries that the old forms cleared are in use), its
  // first at 1 MiB, and the sectors before it filled otherwise.
  void MakeDisks(bool gptDestination, uint32_t sourceSignature = 0x11223344, uint64_t sourceFirst = 0) {
    if (sourceFirst == 0) sourceFirst = MiB(1);
    pc.AddDisk(DiskSpec{.number = 0, .sizeBytes = 64ull << 20, .sectorSize = ss});
    pc.AddDisk(DiskSpec{.number = 1, .sizeBytes = 96ull << 20, .sectorSize = ss, .serial = "SN0002"});
    pc.WriteMbr(0, {{.start = sourceFirst, .count = MiB(32), .mbrType = 0x07, .active = true}}, sourceSignature);
    if (GetParam().sourceHasCode) pc.WriteBytes(0, 0, SourceBootCode());
    pc.WriteBytes(0, ss, disk_fixture::Pattern((sourceFirst - 1) * ss, 5));
    const std::vector<Part> parts = {{.start = MiB(1), .count = MiB(16), .mbrType = 0x07, .active = true},
                                     {.start = MiB(17), .count = MiB(16), .mbrType = 0x27},
                                     {.start = MiB(40), .count = MiB(8), .mbrType = 0x0C}};
    if (gptDestination) {
      pc.WriteGpt(1, parts);
    } else {
      pc.WriteMbr(1, parts, 0xCAFEF00D);
      // What another boot loader may have kept before the first partition,
      // and the partition's own first bytes.
      pc.WriteBytes(1, ss, disk_fixture::Pattern((1 << 20) - ss + 4096, 3));
    }
    pc.Boot();
    DetectSystemAndSpecialDisks();
  }

  std::vector<uint8_t> ExpectedCode() const {
    if (GetParam().sourceHasCode) return SourceBootCode();
    return std::vector<uint8_t>(kOwnMbrBootCode, kOwnMbrBootCode + kMbrBootCodeBytes);
  }

  uint32_t ss = 512;
  SimulatedPc pc;
};

// MBR to MBR: the boot code and the loader's room before the first
// partition move, bounded by the destination's first partition (when the
// source's starts later) or by the source's (when it starts earlier: the
// rest of the destination's room stays).
void ExpectGapCopied(BootCodeTest& t, SimulatedPc& pc, uint32_t ss, uint64_t sourceFirst) {
  t.MakeDisks(false, 0x11223344, sourceFirst);
  const uint64_t room = std::min<uint64_t>(sourceFirst * ss, 1 << 20);  // bytes copied before
  const auto before = pc.ReadBytes(1, 0, (1 << 20) + 4096);
  const auto source = pc.ReadBytes(0, 0, (1 << 20) + 4096);
  const std::string tableBefore = SfdiskDump(pc.Image(1));
  ASSERT_NE(tableBefore.find("type=27"), std::string::npos) << tableBefore;

  ASSERT_TRUE(CopyMbrBootCode(ListedDiskIndex{0}, ListedDiskIndex{1}));

  const auto after = pc.ReadBytes(1, 0, (1 << 20) + 4096);
  EXPECT_EQ(std::vector<uint8_t>(after.begin(), after.begin() + kMbrBootCodeBytes), t.ExpectedCode());
  EXPECT_TRUE(std::equal(after.begin() + kMbrBootCodeBytes, after.begin() + ss, before.begin() + kMbrBootCodeBytes))
      << "signature, entries 1-4 and boot signature stay";
  EXPECT_TRUE(std::equal(after.begin() + ss, after.begin() + room, source.begin() + ss))
      << "the source's sectors before its first partition";
  EXPECT_TRUE(std::equal(after.begin() + room, after.end(), before.begin() + room))
      << "nothing at or behind either first partition";
  EXPECT_EQ(SfdiskDump(pc.Image(1)), tableBefore);
  // The source is only read.
  EXPECT_EQ(pc.ReadBytes(0, 0, (1 << 20) + 4096), source);
  EXPECT_EQ(DiskContext.ioErrorCount, 0);
}

TEST_P(BootCodeTest, TheSectorsBeforeTheFirstPartitionMoveUpToTheDestinationsFirst) {
  ExpectGapCopied(*this, pc, ss, MiB(2));
}

TEST_P(BootCodeTest, TheSectorsBeforeTheFirstPartitionMoveUpToTheSourcesFirst) {
  ExpectGapCopied(*this, pc, ss, (64 << 10) / ss);
}

// The status line, with the English texts of the staged install folder.
TEST_P(BootCodeTest, TheStatusLineNamesBothDisks) {
  pc.AppendIni(std::string("\n[mount P]\npath = P:\nhost = ") + DRUM_STAGE_DIR + "\nread_only = yes\n");
  MakeDisks(false);
  ShellState.programFolder = u"P:";
  ShellState.languageName = u"English";
  ASSERT_TRUE(LoadLanguageStrings());
  ASSERT_TRUE(CopyMbrBootCode(ListedDiskIndex{0}, ListedDiskIndex{1}));
  EXPECT_EQ(platform::to_utf8(CloneRunState.statusText.str()), "Copying the boot code (Disk 0 to Disk 1)");
  LanguageTable = LanguageTableRecord{};
  ShellState = ShellStateRecord{};
}

TEST_P(BootCodeTest, AGptDestinationKeepsItsProtectiveTableAndHeaders) {
  MakeDisks(true);
  const auto before = pc.ReadBytes(1, 0, 34 * ss);
  ASSERT_TRUE(CopyMbrBootCode(ListedDiskIndex{0}, ListedDiskIndex{1}));
  const auto after = pc.ReadBytes(1, 0, 34 * ss);
  EXPECT_EQ(std::vector<uint8_t>(after.begin(), after.begin() + kMbrBootCodeBytes), ExpectedCode());
  EXPECT_TRUE(std::equal(after.begin() + kMbrBootCodeBytes, after.end(), before.begin() + kMbrBootCodeBytes));
  if (ss == 512) {  // sgdisk reads image files as 512-byte-sector disks
    std::string out;
    EXPECT_EQ(Shell("sgdisk -v '" + pc.Image(1) + "'", &out), 0) << out;
    EXPECT_NE(out.find("No problems found"), std::string::npos) << out;
  }
}

TEST_P(BootCodeTest, TheSignatureCopyChangesExactlyFourBytes) {
  MakeDisks(false);
  const auto before = pc.ReadBytes(1, 0, ss);
  CloneSettings.sourceDisk = ListedDiskIndex{0};
  CloneSettings.chosenDestinationDisk = ListedDiskIndex{1};
  ASSERT_TRUE(CopyDiskSignature());
  const auto after = pc.ReadBytes(1, 0, ss);
  for (size_t i = 0; i < after.size(); ++i) {
    if (i >= kMbrSignatureOffset && i < kMbrSignatureOffset + 4) continue;
    ASSERT_EQ(after[i], before[i]) << "byte " << i;
  }
  EXPECT_EQ(std::vector<uint8_t>(after.begin() + 440, after.begin() + 444),
            (std::vector<uint8_t>{0x44, 0x33, 0x22, 0x11}));
  std::string dump;
  Shell("sfdisk -d '" + pc.Image(1) + "' | grep label-id", &dump);
  EXPECT_NE(dump.find("0x11223344"), std::string::npos) << dump;
}

TEST_P(BootCodeTest, NoSignatureOrNoDiskWritesNothing) {
  MakeDisks(false, 0);
  const auto before = pc.ReadBytes(1, 0, ss);
  EXPECT_FALSE(CopyDiskSignatureBetween(ListedDiskIndex{0}, ListedDiskIndex{1})) << "a zero signature is not given to the destination";
  EXPECT_FALSE(CopyDiskSignatureBetween(ListedDiskIndex{0}, ListedDiskIndex{5})) << "no such listed disk";
  EXPECT_FALSE(CopyDiskSignatureBetween(ListedDiskIndex{6}, ListedDiskIndex{1}));
  EXPECT_FALSE(CopyMbrBootCode(ListedDiskIndex{7}, ListedDiskIndex{1}));
  EXPECT_FALSE(CopyMbrBootCode(ListedDiskIndex{0}, ListedDiskIndex{9}));
  EXPECT_EQ(pc.ReadBytes(1, 0, ss), before);
}

// After a single partition's copy the destination disk keeps everything but
// bytes 0-439 of its sector 0: its signature, its three entries, its boot
// signature and the room before its first partition. A source without boot
// code leaves the destination's own in place.
TEST_P(BootCodeTest, APartitionsCopyGivesTheBootCodeAlone) {
  MakeDisks(false);
  const auto before = pc.ReadBytes(1, 0, (1 << 20) + 4096);
  const std::string tableBefore = SfdiskDump(pc.Image(1));
  ASSERT_TRUE(CopyMbrBootCode(ListedDiskIndex{0}, ListedDiskIndex{1}, BootCodeForm::Partition));
  const auto after = pc.ReadBytes(1, 0, (1 << 20) + 4096);
  if (GetParam().sourceHasCode)
    EXPECT_EQ(std::vector<uint8_t>(after.begin(), after.begin() + kMbrBootCodeBytes), SourceBootCode());
  else
    EXPECT_TRUE(std::equal(after.begin(), after.begin() + kMbrBootCodeBytes, before.begin()));
  EXPECT_TRUE(std::equal(after.begin() + kMbrBootCodeBytes, after.end(), before.begin() + kMbrBootCodeBytes))
      << "signature, entries, boot signature and the room behind sector 0 stay";
  EXPECT_EQ(SfdiskDump(pc.Image(1)), tableBefore);
}

INSTANTIATE_TEST_SUITE_P(Disks, BootCodeTest,
                         ::testing::Values(BootCase{512, true}, BootCase{512, false}, BootCase{4096, true},
                                           BootCase{4096, false}),
                         [](const auto& info) {
                           return std::to_string(info.param.sectorSize) +
                                  (info.param.sourceHasCode ? "_SourceCode" : "_OwnLoader");
                         });

// Between disks of different sector sizes the loader's room moves as bytes
// from each disk's sector 1 on (a loader that MBR code reads from sector 1
// on stays in one piece), bounded by the room of both and cut to whole
// destination sectors; the rest of the destination's room and its sector 0
// past the boot code stay. Checked with cmp on the images.
TEST(LoaderGap, MovesBetweenSectorSizesAsBytes) {
  struct Case {
    uint32_t sourceSector;
    uint64_t sourceFirst;  // native sectors
    uint32_t destinationSector;
    uint64_t destinationFirst;
    uint64_t copied;  // bytes
  } cases[] = {
      {512, 2048, 4096, 256, (1 << 20) - 4096},  // both at 1 MiB: the destination's room is smaller
      {4096, 256, 512, 2048, (1 << 20) - 4096},  // the source's room is smaller
      {512, 63, 4096, 256, 28672},               // 62 sectors of 512 bytes: whole 4096-byte sectors only
      {4096, 256, 512, 63, 62 * 512},            // up to a destination partition on the first track
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.sourceSector) + " -> " + std::to_string(c.destinationSector) + ", " +
                 std::to_string(c.sourceFirst) + " -> " + std::to_string(c.destinationFirst));
    DiskContext = DiskContextRecord{};
    SimulatedPc pc;
    pc.AddDisk(DiskSpec{.number = 0, .sizeBytes = 64ull << 20, .sectorSize = c.sourceSector});
    pc.AddDisk(DiskSpec{.number = 1, .sizeBytes = 64ull << 20, .sectorSize = c.destinationSector, .serial = "SN2"});
    pc.WriteMbr(0, {{.start = c.sourceFirst, .count = (16ull << 20) / c.sourceSector, .active = true}}, 0x11223344);
    pc.WriteBytes(0, 0, SourceBootCode());
    pc.WriteBytes(0, c.sourceSector, disk_fixture::Pattern((c.sourceFirst - 1) * c.sourceSector, 5));
    pc.WriteMbr(1, {{.start = c.destinationFirst, .count = (16ull << 20) / c.destinationSector, .active = true}},
                0xCAFEF00D);
    const uint64_t destinationRoom = (c.destinationFirst - 1) * c.destinationSector;
    pc.WriteBytes(1, c.destinationSector, disk_fixture::Pattern(destinationRoom, 3));
    pc.Boot();
    DetectSystemAndSpecialDisks();
    const auto before = pc.ReadBytes(1, 0, c.destinationFirst * c.destinationSector);
    ASSERT_TRUE(CopyMbrBootCode(ListedDiskIndex{0}, ListedDiskIndex{1}));
    const auto after = pc.ReadBytes(1, 0, c.destinationFirst * c.destinationSector);
    EXPECT_EQ(std::vector<uint8_t>(after.begin(), after.begin() + kMbrBootCodeBytes), SourceBootCode());
    EXPECT_TRUE(std::equal(after.begin() + kMbrBootCodeBytes, after.begin() + c.destinationSector,
                           before.begin() + kMbrBootCodeBytes))
        << "the destination's sector 0 past the boot code stays";
    const std::string skip = std::to_string(c.sourceSector) + ":" + std::to_string(c.destinationSector);
    EXPECT_EQ(Shell("cmp -n " + std::to_string(c.copied) + " -i " + skip + " " + pc.Image(0) + " " + pc.Image(1)), 0)
        << "the room's bytes";
    const uint64_t end = c.destinationSector + c.copied;
    EXPECT_TRUE(std::equal(after.begin() + end, after.end(), before.begin() + end)) << "the rest of the room stays";
    if (end < after.size()) {
      EXPECT_NE(Shell("cmp -s -n 512 -i " + std::to_string(c.sourceSector + c.copied) + ":" + std::to_string(end) +
                      " " + pc.Image(0) + " " + pc.Image(1)),
                0)
          << "nothing past the bound";
    }
    EXPECT_EQ(DiskContext.ioErrorCount, 0);
  }
}

// Bytes this process has read and written through system calls so far
// (/proc/self/io: rchar, wchar).
std::pair<uint64_t, uint64_t> ProcessIo() {
  std::ifstream io("/proc/self/io");
  std::string key;
  uint64_t value = 0, read = 0, written = 0;
  while (io >> key >> value) {
    if (key == "rchar:") read = value;
    if (key == "wchar:") written = value;
  }
  return {read, written};
}

// A first partition gigabytes into both disks (a far disk's only partitions
// lie terabytes in): the loader's room is copied only through its first
// 16 MiB, so the copy reads and writes a few MiB, not the whole room; what
// lies behind that in the destination's room stays.
TEST(LoaderGap, AFarFirstPartitionCopiesOnlyTheLoadersMiBs) {
  constexpr uint64_t kGiB = 1ull << 30, kMiB = 1ull << 20, kFirst = 4 * kGiB / 512;
  DiskContext = DiskContextRecord{};
  SimulatedPc pc;
  pc.AddDisk(DiskSpec{.number = 0, .sizeBytes = 8 * kGiB});
  pc.AddDisk(DiskSpec{.number = 1, .sizeBytes = 8 * kGiB, .serial = "SN2"});
  pc.WriteMbr(0, {{.start = kFirst, .count = 16 * kMiB / 512, .active = true}}, 0x11223344);
  pc.WriteMbr(1, {{.start = kFirst, .count = 16 * kMiB / 512, .active = true}}, 0xCAFEF00D);
  pc.WriteBytes(0, 0, SourceBootCode());
  pc.WriteBytes(0, 512, disk_fixture::Pattern(20 * kMiB, 5));
  pc.WriteBytes(0, 3 * kGiB, disk_fixture::Pattern(kMiB, 6));
  pc.WriteBytes(1, 512, disk_fixture::Pattern(20 * kMiB, 3));
  pc.WriteBytes(1, 3 * kGiB, disk_fixture::Pattern(kMiB, 4));
  pc.Boot();
  DetectSystemAndSpecialDisks();
  const auto before = ProcessIo();
  ASSERT_TRUE(CopyMbrBootCode(ListedDiskIndex{0}, ListedDiskIndex{1}));
  const auto after = ProcessIo();
  EXPECT_LT(after.first - before.first, 64 * kMiB) << "bytes read";
  EXPECT_LT(after.second - before.second, 64 * kMiB) << "bytes written";
  EXPECT_EQ(Shell("cmp -n " + std::to_string(16 * kMiB) + " -i 512:512 " + pc.Image(0) + " " + pc.Image(1)), 0)
      << "the loader's 16 MiB";
  const std::string own = disk_fixture::Pattern(20 * kMiB, 3).substr(16 * kMiB);
  const auto rest = pc.ReadBytes(1, 512 + 16 * kMiB, own.size());
  EXPECT_TRUE(std::string(rest.begin(), rest.end()) == own) << "the destination's room behind the 16 MiB stays";
  const std::string far = disk_fixture::Pattern(kMiB, 4);
  const auto farBytes = pc.ReadBytes(1, 3 * kGiB, kMiB);
  EXPECT_TRUE(std::string(farBytes.begin(), farBytes.end()) == far) << "and so do its bytes at 3 GiB";
  EXPECT_EQ(DiskContext.ioErrorCount, 0);
}

// The hidden and recovery types (0x27, 0x1C, and 0x17 on a logical drive)
// that a basic whole-disk clone copied under visible types come back, each
// to the partition at its planned start, whatever slot order the new table
// has; the visible partitions and everything else of the table stay (sfdisk
// -d). A GPT destination has no such entries and is left alone.
TEST(HiddenTypes, ComeBackToThePartitionsAtTheirPlannedStarts) {
  for (const uint32_t ss : {512u, 4096u}) {
    SCOPED_TRACE(ss);
    DiskContext = DiskContextRecord{};
    SimulatedPc pc;
    const uint64_t mib = (1 << 20) / ss;
    pc.AddDisk(DiskSpec{.number = 0, .sizeBytes = 160ull << 20, .sectorSize = ss});
    pc.AddDisk(DiskSpec{.number = 1, .sizeBytes = 160ull << 20, .sectorSize = ss, .serial = "SN0002"});
    // As the layout writer leaves the copy: visible types, the recovery
    // partition last among the primaries, the hidden NTFS one a logical drive.
    pc.WriteMbr(1, {{.start = 1 * mib, .count = 32 * mib, .mbrType = 0x07, .active = true},
                    {.start = 34 * mib, .count = 40 * mib, .mbrType = 0x0C},
                    {.start = 76 * mib, .count = 16 * mib, .mbrType = 0x07},
                    {.start = 94 * mib, .count = 40 * mib, .mbrType = 0x0F},
                    {.start = 96 * mib, .count = 16 * mib, .mbrType = 0x07, .logical = true}},
                0xCAFEF00D);
    pc.Boot();
    DetectSystemAndSpecialDisks();
    // The plan: source types and planned starts (bytes).
    auto plan = [](int k, int32_t type, uint64_t startMiB, uint64_t lengthMiB) {
      LayoutEntry& e = DiskContext.layoutTable[k];
      e.fsCode = type;
      e.newStartBytes = startMiB << 20;
      e.newLengthBytes = lengthMiB << 20;
    };
    plan(0, 0x27, 76, 16);
    plan(1, 0x07, 1, 32);
    plan(2, 0x1C, 34, 40);
    plan(3, 0x0F, 94, 40);
    plan(4, 0x17, 96, 16);
    const auto before = pc.ReadBytes(1, 0, 512);
    EXPECT_EQ(RestoreHiddenPartitionTypes(ListedDiskIndex{1}, 5), 0);
    const auto after = pc.ReadBytes(1, 0, ss);
    std::string types;
    for (int k = 0; k < 4; ++k) types += std::to_string(after[446 + 16 * k + 4]) + " ";
    EXPECT_EQ(types, std::to_string(0x07) + " " + std::to_string(0x1C) + " " + std::to_string(0x27) + " " +
                         std::to_string(0x0F) + " ");
    for (size_t i = 0; i < 512; ++i)
      if (i < 446 || i >= 510 || (i - 446) % 16 != 4) ASSERT_EQ(after[i], before[i]) << "byte " << i;
    // The logical drive's entry in its extended boot record, at the
    // container's start.
    EXPECT_EQ(pc.ReadBytes(1, (94ull << 20) + 446 + 4, 1)[0], 0x17);
    if (ss == 512) {  // sfdisk reads image files as 512-byte-sector disks
      const std::string dump = SfdiskDump(pc.Image(1));
      for (const char* type : {"type=7, bootable", "type=1c", "type=27", "type=f", "type=17"})
        EXPECT_NE(dump.find(type), std::string::npos) << type << "\n" << dump;
    }
  }
  // A GPT disk: nothing to give back, nothing written.
  DiskContext = DiskContextRecord{};
  SimulatedPc pc;
  pc.AddDisk(DiskSpec{.number = 0, .sizeBytes = 64ull << 20});
  pc.AddDisk(DiskSpec{.number = 1, .sizeBytes = 64ull << 20, .serial = "SN0002"});
  pc.WriteGpt(1, {{.start = 2048, .count = 16 * 2048}});
  pc.Boot();
  DetectSystemAndSpecialDisks();
  DiskContext.layoutTable[0].fsCode = 0x27;
  DiskContext.layoutTable[0].newStartBytes = 1 << 20;
  DiskContext.layoutTable[0].newLengthBytes = 16 << 20;
  const auto before = pc.ReadBytes(1, 0, 34 * 512);
  EXPECT_EQ(RestoreHiddenPartitionTypes(ListedDiskIndex{1}, 1), 1);
  EXPECT_EQ(pc.ReadBytes(1, 0, 34 * 512), before);
}

// The drive text ("D:") of the volume at byte `offset` of disk `disk`.
std::u16string DriveAt(int disk, uint64_t offset) {
  for (const auto& v : platform::storage::MountedVolumes())
    if (v.disk_number == disk && v.offset == offset && v.letter) return std::u16string(1, v.letter) + u":";
  ADD_FAILURE() << "no lettered volume at " << offset << " of disk " << disk;
  return u"Q:";
}

// A volume's boot code moved onto another volume, keeping each destination's
// parameter block: NTFS (8 KiB of boot code, bytes 11-83 kept) onto a larger
// NTFS volume and onto one on a 4096-byte disk, each backup boot sector
// following, ntfsfix -n clean; FAT32 (sector 0 but bytes 11-89, and the other
// code sectors 2 and 12) onto a FAT32 volume whose information sector and
// backup boot sectors stay its own, fsck.fat -n clean. Refused untouched: a
// FAT16 destination for NTFS code, a FAT32 one on another sector size, a
// missing volume, and code whose jump lands inside the parameter block kept.
// The sources are never written.
TEST(TransplantBootSector, KeepsTheDestinationsParameterBlock) {
  SimulatedPc pc;
  constexpr uint64_t kNtfs = 2048 * 512, kFat32 = 44 * 2048 * 512;  // bytes on disk 0
  pc.AddDisk(DiskSpec{.number = 0, .sizeBytes = 96ull << 20});
  pc.WriteMbr(0, {{.start = 2048, .count = 40 * 2048, .mbrType = 0x07, .fs = "ntfs", .label = "SRC"},
                  {.start = 44 * 2048, .count = 40 * 2048, .mbrType = 0x0C, .fs = "fat32", .label = "SRC32"}});
  pc.AddDisk(DiskSpec{.number = 1, .sizeBytes = 192ull << 20, .serial = "SN0002"});
  pc.WriteMbr(1, {{.start = 2048, .count = 60 * 2048, .mbrType = 0x07, .fs = "ntfs", .label = "DST"},
                  {.start = 62 * 2048, .count = 40 * 2048, .mbrType = 0x06, .fs = "fat16", .label = "FAT"},
                  {.start = 104 * 2048, .count = 50 * 2048, .mbrType = 0x0C, .fs = "fat32", .label = "DST32"}});
  // The fixture names its FAT volumes' maker in sector 0 only: the backup
  // boot sector is made to match it again, as a formatter leaves it.
  pc.WriteBytes(1, 104 * 2048 * 512 + 6 * 512, pc.ReadBytes(1, 104 * 2048 * 512, 512));
  pc.AddDisk(DiskSpec{.number = 2, .sizeBytes = 512ull << 20, .sectorSize = 4096, .serial = "SN0003"});
  pc.WriteMbr(2, {{.start = 256, .count = 40 * 256, .mbrType = 0x07, .fs = "ntfs", .label = "NATIVE"},
                  {.start = 42 * 256, .count = 400 * 256, .mbrType = 0x0C, .fs = "fat32", .label = "NATIVE32"}});
  // Recognisable boot code on the sources, behind their own parameter blocks:
  // NTFS's first sector and the rest of its 8 KiB, FAT32's sector 0 and its
  // sectors 2 and 12.
  pc.WriteBytes(0, kNtfs + 84, disk_fixture::Pattern(510 - 84, 11));
  pc.WriteBytes(0, kNtfs + 512, disk_fixture::Pattern(8192 - 512, 12));
  pc.WriteBytes(0, kFat32 + 90, disk_fixture::Pattern(510 - 90, 13));
  pc.WriteBytes(0, kFat32 + 2 * 512, disk_fixture::Pattern(512, 14));
  pc.WriteBytes(0, kFat32 + 12 * 512, disk_fixture::Pattern(512, 15));
  pc.Boot();
  const auto source = pc.ReadBytes(0, 0, 96ull << 20);
  const std::u16string ntfsSource = DriveAt(0, kNtfs), fatSource = DriveAt(0, kFat32);

  struct Case {
    const char* what;
    const std::u16string& from;
    uint64_t fromOffset;
    int disk;
    uint64_t offset;    // bytes
    uint64_t sectors;   // native sectors of the destination volume
    bool moved;
  };
  const Case cases[] = {
      {"NTFS onto NTFS", ntfsSource, kNtfs, 1, 2048 * 512, 60 * 2048, true},
      {"NTFS onto FAT16", ntfsSource, kNtfs, 1, 62 * 2048 * 512, 40 * 2048, false},
      {"NTFS onto 4096-byte NTFS", ntfsSource, kNtfs, 2, 256 * 4096, 40 * 256, true},
      {"FAT32 onto FAT32", fatSource, kFat32, 1, 104 * 2048 * 512, 50 * 2048, true},
      {"FAT32 onto 4096-byte FAT32", fatSource, kFat32, 2, 42 * 256 * 4096, 400 * 256, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const uint32_t ss = pc.SectorSize(c.disk);
    const bool ntfs = std::string(c.what).rfind("NTFS", 0) == 0;
    const auto before = pc.ReadBytes(c.disk, c.offset, 16 * ss);
    EXPECT_EQ(TransplantBootSector(c.from, DriveAt(c.disk, c.offset)), c.moved);
    platform::fs::ReleaseAllDrivers();
    const auto after = pc.ReadBytes(c.disk, c.offset, 16 * ss);
    if (!c.moved) {
      EXPECT_EQ(after, before);
      continue;
    }
    const auto code = pc.ReadBytes(0, c.fromOffset, 16 * 512);
    const size_t kept = ntfs ? 84 : 90;
    EXPECT_TRUE(std::equal(after.begin(), after.begin() + 11, code.begin()));
    EXPECT_TRUE(std::equal(after.begin() + 11, after.begin() + kept, before.begin() + 11)) << "the parameter block";
    std::string out;
    const std::string copy = pc.ExtractVolume(c.disk, c.offset / ss, c.sectors, "transplanted.img");
    if (ntfs) {
      EXPECT_TRUE(std::equal(after.begin() + kept, after.begin() + 8192, code.begin() + kept)) << "all 8 KiB";
      EXPECT_TRUE(std::equal(after.begin() + 8192, after.end(), before.begin() + 8192));
      const auto backup = pc.ReadBytes(c.disk, c.offset + (c.sectors - 1) * ss, ss);
      EXPECT_TRUE(std::equal(backup.begin(), backup.end(), after.begin())) << "the backup boot sector follows";
      EXPECT_EQ(Shell("ntfsfix -n " + copy, &out), 0) << out;
    } else {
      auto sector = [&](const std::vector<uint8_t>& b, int n) {
        return std::vector<uint8_t>(b.begin() + n * 512, b.begin() + (n + 1) * 512);
      };
      EXPECT_TRUE(std::equal(after.begin() + kept, after.begin() + 512, code.begin() + kept));
      EXPECT_EQ(sector(after, 2), sector(code, 2));
      EXPECT_EQ(sector(after, 12), sector(code, 12));
      EXPECT_EQ(sector(after, 1), sector(before, 1)) << "the information sector stays";
      EXPECT_EQ(sector(after, 7), sector(before, 7));
      EXPECT_EQ(sector(after, 6), sector(after, 0)) << "the backup boot sector follows";
      EXPECT_EQ(Shell("fsck.fat -n " + copy, &out), 0) << out;
    }
  }
  const std::u16string target = DriveAt(1, 2048 * 512);
  EXPECT_FALSE(TransplantBootSector(ntfsSource, u"Q:")) << "no such volume";
  EXPECT_TRUE(pc.ReadBytes(0, 0, 96ull << 20) == source) << "the source volumes were written";
  // Code whose jump lands inside the parameter block that would be kept.
  pc.WriteBytes(0, kNtfs, std::vector<uint8_t>{0xEB, 0x30, 0x90});
  const auto before = pc.ReadBytes(1, 2048 * 512, 8192);
  EXPECT_FALSE(TransplantBootSector(ntfsSource, target));
  EXPECT_EQ(pc.ReadBytes(1, 2048 * 512, 8192), before);
}

// The loader compiled in is the assembled one: 440 bytes that ndisasm decodes
// into the moving, the extended and CHS reads and the jump to the loaded
// volume boot code.
TEST(OwnMbrLoader, IsTheAssembledRealModeLoader) {
  ASSERT_EQ(kOwnMbrBootCodeSize, static_cast<size_t>(kMbrBootCodeBytes));
  EXPECT_TRUE(HasMbrBootCode(kOwnMbrBootCode));
  const std::string path = ::testing::TempDir() + "own_mbr.bin";
  {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(kOwnMbrBootCode), kMbrBootCodeBytes);
  }
  std::string listing;
  ASSERT_EQ(Shell("ndisasm -b16 -o 0x600 '" + path + "'", &listing), 0);
  std::remove(path.c_str());
  for (const char* expected : {"xor ax,ax", "rep movsw", "jmp 0x0:0x61c", "cmp byte [si],0x80", "mov ah,0x42",
                               "mov ax,0x201", "int 0x13", "cmp word [0x7dfe],0xaa55", "jmp 0x0:0x7c00"})
    EXPECT_NE(listing.find(expected), std::string::npos) << expected << "\n" << listing;
}

}  // namespace
