// The bad-sector scan on simulated disks of 512- and 4096-byte sectors with
// fault maps set in machine.ini: a chunk whose read fails is read again
// sector by sector, so every unreadable sector is counted as bad and listed
// by its own number (not its chunk's first sector); a chunk whose failure a
// retry cured is listed as read on a retry, with its range, and counts as an
// error but not as a bad sector. The disk's last, short chunk is read
// without running past the end (the I/O error counter holds exactly the
// failed reads), a partition scan stays inside the partition, and the
// volumes are unlocked again afterwards; the volume locks themselves (a
// disk's or a letter's) hold while the job runs and go however it ends.
#include "mainapp/scan_engine/prescan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "disk/disk_access.h"
#include "disk/disk_context.h"
#include "disk/disk_tables.h"
#include "disk/volume_locks.h"
#include "disk/fixture_images.h"
#include "platform/core/kobject.h"
#include "platform/core/text.h"
#include "platform/fs/file_api.h"
#include "platform/storage/ioctl.h"
#include "program_support/language_table.h"
#include "program_support/shell_state.h"

namespace {

using disk_fixture::DiskSpec;
using disk_fixture::SimulatedPc;

bool VolumeCanBeLocked(WCHAR letter) {
  HANDLE volume = OpenVolumeDevice(letter);
  if (volume == INVALID_HANDLE_VALUE) return false;
  DWORD returned = 0;
  const BOOL locked = DeviceIoControl(volume, FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr);
  if (locked) DeviceIoControl(volume, FSCTL_UNLOCK_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr);
  CloseHandle(volume);
  return locked;
}

// A disk of 64 MiB and 5 sectors (no whole number of tracks) with a FAT32
// partition of 16 MiB at 1 MiB.
struct FaultCase {
  const char* what;
  uint32_t sectorSize;
  const char* unreadable;  // machine.ini fault maps, native sectors
  const char* flaky;
  bool partition;          // scan the partition C:, else the whole disk
  std::vector<std::string> lines;
  int32_t bad;             // unreadable sectors inside the target
  int32_t failedReads;     // the I/O error counter after the scan
};

void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.what; }

// Worked out by hand. A chunk is one track of 63 units: 63 native sectors of
// 512 bytes or 7 of 4096, counted from the target's first sector; a request
// reads 32 tracks of 512-byte sectors (2016) or 36 of 4096-byte ones (252).
// A flaky sector fails the first read that touches it, which is its
// request's read; every track then reads, so its line is the request's
// range. The failed reads are one per failing request or chunk and four per
// unreadable sector.
const std::string kRead = "Read error in sector ";
const std::string kRetry = ", read on a retry";
std::vector<std::string> Sectors(uint64_t first, uint64_t last) {
  std::vector<std::string> out;
  for (uint64_t s = first; s <= last; ++s) out.push_back(kRead + std::to_string(s));
  return out;
}
std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

const FaultCase kFaultCases[] = {
    // The sectors 3000-3009 lie in the chunk 2961-3023; the flaky 7000 and
    // 7001 share the request 6048-8063; 20000 is in 18144-20159 and 60000 in
    // 58464-60479; the disk's last sector 131076 ends the short chunk
    // 131040-131076.
    {"whole 512-byte disk", 512, "3000-3009, 50000, 100000, 131076", "7000, 7001, 20000, 60000", false,
     Join({Sectors(3000, 3009), {kRead + "6048-8063" + kRetry, kRead + "18144-20159" + kRetry}, Sectors(50000, 50000),
           {kRead + "58464-60479" + kRetry}, Sectors(100000, 100000), Sectors(131076, 131076)}),
     13, 7 + 4 * 13},
    // From the partition's first sector 2048: 3000-3009 in 2993-3055, 7000
    // in the request 6080-8095, 20000 in 18176-20191; 50000 and 60000 lie
    // after it.
    {"512-byte partition", 512, "3000-3009, 50000, 100000", "7000, 7001, 20000, 60000", true,
     Join({Sectors(3000, 3009), {kRead + "6080-8095" + kRetry, kRead + "18176-20191" + kRetry}}), 10, 3 + 4 * 10},
    // 7-sector chunks in 252-sector requests: the flaky 700 in 504-755,
    // 2000 in 1764-2015, 3000-3009 over 2996-3002 and 3003-3009, 5000 in
    // 4998-5004, 9000 in 8820-9071, 12000, and the last sector 16388.
    {"whole 4096-byte disk", 4096, "3000-3009, 5000, 12000, 16388", "700, 701, 2000, 9000", false,
     Join({{kRead + "504-755" + kRetry, kRead + "1764-2015" + kRetry}, Sectors(3000, 3009), Sectors(5000, 5000),
           {kRead + "8820-9071" + kRetry}, Sectors(12000, 12000), Sectors(16388, 16388)}),
     13, 8 + 4 * 13},
    // From the partition's first sector 256: the requests 508-759 and
    // 1768-2019, and 3000-3009 over 3000-3006 and 3007-3013; 5000 lies after it.
    {"4096-byte partition", 4096, "3000-3009, 5000", "700, 2000", true,
     Join({{kRead + "508-759" + kRetry, kRead + "1768-2019" + kRetry}, Sectors(3000, 3009)}), 10, 4 + 4 * 10},
    // A chunk that holds a bad sector and a marginal one: the chunk's read
    // fails on the bad one before it touches the marginal one, whose first
    // read of its own then fails and a retry reads: each by its own number.
    {"bad and marginal sectors in one chunk", 512, "3000", "3001", false,
     {kRead + "3000", kRead + "3001" + kRetry}, 1, 1 + 4 + 1},
    // Bad sectors in the first track (2016-2078) and the last (3969-4031) of
    // one request, at both edges of each: the request's failed read is
    // narrowed to those two tracks alone, and the disk's count of failed
    // reads is what reading a track at a time gives (one per failing track).
    {"bad sectors in the first and last tracks of one request", 512, "2016, 2078, 3969, 4031", "", false,
     Join({Sectors(2016, 2016), Sectors(2078, 2078), Sectors(3969, 3969), Sectors(4031, 4031)}), 4, 2 + 4 * 4},
    // The same with 4096-byte sectors: the request 252-503, its tracks
    // 252-258 and 497-503.
    {"4096-byte bad sectors in the first and last tracks of one request", 4096, "252, 258, 497, 503", "", false,
     Join({Sectors(252, 252), Sectors(258, 258), Sectors(497, 497), Sectors(503, 503)}), 4, 2 + 4 * 4},
};

class PrescanTest : public ::testing::TestWithParam<FaultCase> {
 protected:
  void SetUp() override {
    ss = GetParam().sectorSize;
    total = (64ull << 20) / ss + 5;
    partStart = (1ull << 20) / ss;
    partCount = (16ull << 20) / ss;
    pc.AddDisk(DiskSpec{.number = 0, .sizeBytes = total * ss, .sectorSize = ss});
    pc.WriteMbr(0, {{.start = partStart, .count = partCount, .mbrType = 0x0C, .fs = "fat32", .label = "DATA"}});
    pc.SetIni("disk 0", "unreadable", GetParam().unreadable);
    pc.SetIni("disk 0", "flaky_reads", GetParam().flaky);
    pc.AppendIni(std::string("\n[mount P]\npath = P:\nhost = ") + DRUM_STAGE_DIR + "\nread_only = yes\n");
  }
  void Boot() {
    pc.Boot();
    DetectSystemAndSpecialDisks();
    // The list's lines in the staged English texts.
    ShellState.programFolder = u"P:";
    ShellState.languageName = u"English";
    ASSERT_TRUE(LoadLanguageStrings());
  }
  DiskSelectionRecord Target(uint64_t start, uint64_t count, WCHAR letter) const {
    DiskSelectionRecord t{};
    t.diskNumber = PhysicalDiskNumber{0};
    t.kind = start ? kSelectionPartition : kSelectionWholeDisk;
    t.driveLetter = letter;
    t.startSector = start;
    t.sectorCount = count;
    return t;
  }
  std::vector<std::string> Lines() const {
    std::vector<std::string> out;
    for (const CString& line : ScanState.failedSectors) out.push_back(platform::to_utf8(line.str()));
    return out;
  }

  uint32_t ss = 512;
  uint64_t total = 0, partStart = 0, partCount = 0;
  SimulatedPc pc;
};

// A whole disk's target carries its listed size, which stops at the last
// whole cylinder; the scan still reads to the disk's real end.
TEST_P(PrescanTest, UnreadableSectorsAreBadAndListedOneByOne) {
  const FaultCase& c = GetParam();
  Boot();
  const uint64_t listed = DiskContext.listedDiskSize[1] / (GetParam().sectorSize / 512);
  ASSERT_LT(listed, total - 1);
  ASSERT_TRUE(ScanBadSectors(c.partition ? Target(partStart, partCount, u'C') : Target(0, listed, u' ')));
  EXPECT_EQ(Lines(), c.lines);
  EXPECT_EQ(ScanState.scanErrorCount, static_cast<int32_t>(c.lines.size())) << "one error per listed line";
  EXPECT_EQ(ScanState.badSectorCount, c.bad);
  EXPECT_EQ(DiskContext.ioErrorCount, c.failedReads) << "no read past the end of the disk or the partition";
  EXPECT_EQ(ScanState.scanFinished, 1);
  EXPECT_FALSE(DiskContext.currentDiskOpen);
  EXPECT_TRUE(VolumeCanBeLocked(u'C')) << "the disk's volumes are unlocked again";
}

TEST_P(PrescanTest, ATargetPastTheDisksEndIsCutThere) {
  Boot();
  ASSERT_TRUE(ScanBadSectors(Target(total - 3, 1000, u' ')));
  const bool lastIsBad = std::string(GetParam().unreadable).find(std::to_string(total - 1)) != std::string::npos;
  EXPECT_EQ(ScanState.badSectorCount, lastIsBad ? 1 : 0);
  EXPECT_EQ(DiskContext.ioErrorCount, lastIsBad ? 5 : 0);
}

TEST_P(PrescanTest, ADiskThatCannotBeOpenedIsNotScanned) {
  pc.SetIni("disk 0", "open_fails", "yes");
  Boot();
  ScanState.scanErrorCount = 7;
  EXPECT_FALSE(ScanBadSectors(Target(partStart, partCount, u'C')));
  EXPECT_EQ(ScanState.stop, ScanStop::CouldNotOpen);
  EXPECT_EQ(ScanState.scanErrorCount, 0);
  EXPECT_EQ(ScanState.scanStarted, 0);
  EXPECT_FALSE(DiskContext.currentDiskOpen);
}

// A job's volume locks: the disk's lettered volumes (or one letter) are
// held while the job runs, another disk's are not, and every one is let go
// when the job ends, also when it ends early on a failure.
TEST(VolumeLocks, HeldWhileTheJobRunsAndLetGoHoweverItEnds) {
  SimulatedPc pc;
  pc.AddDisk(DiskSpec{.number = 0, .sizeBytes = 64ull << 20});
  pc.AddDisk(DiskSpec{.number = 1, .sizeBytes = 64ull << 20});
  pc.WriteMbr(0, {disk_fixture::Part{.start = 2048, .count = 40000, .mbrType = 0x06, .fs = "fat16", .label = "ONE"},
                  disk_fixture::Part{.start = 43008, .count = 40000, .mbrType = 0x06, .fs = "fat16", .label = "TWO"}});
  pc.WriteMbr(1, {disk_fixture::Part{.start = 2048, .count = 40000, .mbrType = 0x06, .fs = "fat16", .label = "OTHER"}});
  pc.Boot();
  MapLettersToDisks();
  const std::u16string letters = u"CDE";
  std::vector<int32_t> disks;
  for (WCHAR letter : letters) disks.push_back(DiskContext.letterToDisk[letter - u'A'] - 1);
  ASSERT_EQ(disks, (std::vector<int32_t>{0, 0, 1})) << "C: and D: on disk 0, E: on disk 1";

  struct Case {
    const char* name;
    int32_t disk;          // LockDiskVolumes(disk) when >= 0
    const char16_t* lock;  // else Lock() of each of these letters
    const char16_t* held;  // the letters held meanwhile
    bool fails;            // the job ends early with an exception
  } cases[] = {
      {"a whole disk", 0, u"", u"CD", false},
      {"the other disk", 1, u"", u"E", false},
      {"a disk without volumes", 5, u"", u"", false},
      {"one letter, and one without a volume", -1, u"DQ", u"D", false},
      {"a whole disk, the job failing", 0, u"", u"CD", true},
      {"one letter, the job failing", -1, u"E", u"E", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto job = [&] {
      VolumeLocks locks;
      if (c.disk >= 0) {
        locks.LockDiskVolumes(PhysicalDiskNumber{c.disk});
      } else {
        for (const char16_t* l = c.lock; *l; ++l) locks.Lock(*l);
      }
      EXPECT_EQ(locks.count(), std::char_traits<char16_t>::length(c.held));
      for (WCHAR letter : letters)
        EXPECT_EQ(VolumeCanBeLocked(letter), std::u16string(c.held).find(letter) == std::u16string::npos)
            << static_cast<char>(letter);
      if (c.fails) throw std::runtime_error("the job failed");
    };
    if (c.fails) {
      EXPECT_THROW(job(), std::runtime_error);
    } else {
      job();
    }
    for (WCHAR letter : letters) EXPECT_TRUE(VolumeCanBeLocked(letter)) << static_cast<char>(letter) << " is let go";
  }
}

INSTANTIATE_TEST_SUITE_P(FaultMaps, PrescanTest, ::testing::ValuesIn(kFaultCases),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

}  // namespace
