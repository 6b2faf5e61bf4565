// FormatEx and SHFormatDrive on simulated disks, checked by blkid, fsck.fat and ntfsfix.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "fs/volume_fixture.h"
#include "platform/core/error.h"
#include "platform/fs/file_api.h"
#include "platform/fs/boot/volume_boot_code.h"
#include "platform/fs/formatter.h"
#include "platform/machine/machine.h"
#include "platform/core/text.h"
#include "platform/fs/volume_set.h"
#include "platform/storage/device.h"
#include "platform/storage/ioctl.h"

using fstest::PartitionSpec;
using fstest::SimulatedDisk;

namespace {

// Collects what the format callback is told: each progress percentage in arrival order, how many
// done reports came, the success flag of the last done report, and whether the callback should
// refuse to go on at the first progress report.
struct Report {
  std::vector<DWORD> percents;
  int done_calls = 0;
  bool success = false;
  bool cancel_at_first_progress = false;
};
// Callback has no context argument, so Format points this at its own local Report for one FormatEx
// call and clears it afterwards; Callback dereferences it and must only run inside Format.
Report* g_report = nullptr;

// For a progress report info is read as a DWORD percentage, and for a done report as a BOOLEAN
// result. Returning 0 at the first progress report, when cancelling is asked for, is how a test
// stops the format. Every other command is ignored and answered with 1.
BOOLEAN Callback(DWORD command, DWORD, PVOID info) {
  if (command == FMIFS_PROGRESS) {
    g_report->percents.push_back(*static_cast<DWORD*>(info));
    if (g_report->cancel_at_first_progress) return 0;
  } else if (command == FMIFS_DONE) {
    g_report->done_calls++;
    g_report->success = *static_cast<BOOLEAN*>(info) != 0;
  }
  return 1;
}

// FormatEx takes non-const string pointers, so root, file system and an empty label are copied
// into locals first. A cluster of 0 leaves the size to the formatter. g_report is reset before
// returning, so no pointer to the dead local Report outlives the call.
Report Format(const std::u16string& root, const std::u16string& fs, bool quick, DWORD cluster = 0,
              bool cancel = false) {
  Report r;
  r.cancel_at_first_progress = cancel;
  g_report = &r;
  std::u16string root_copy = root, fs_copy = fs, label = u"";
  FormatEx(root_copy.data(), FMIFS_FIXED_MEDIA, fs_copy.data(), label.data(), quick ? TRUE : FALSE, cluster,
           Callback);
  g_report = nullptr;
  return r;
}

// Fills a partition with a pattern so a format that leaves old bytes behind shows.
void Dirty(SimulatedDisk& disk, size_t index) {
  // Writes 1 MiB chunks of 0xA5 from offset 0 while the offset is below the volume length; a 32
  // MiB volume takes 32 writes. ASSERT_TRUE returns from this void function at the first failed
  // write.
  auto& v = disk.volume(index);
  std::vector<uint8_t> junk(1 << 20, 0xA5);
  for (uint64_t off = 0; off < v.length; off += junk.size()) ASSERT_TRUE(v.device->write_at(off, junk.data(), junk.size()));
}

// -p probes the image itself and -s TYPE -o value prints only the type word. The trailing newline
// and blanks are trimmed so the result compares equal to "ntfs" or "vfat".
std::string Blkid(const std::string& image) {
  auto r = fstest::Run("blkid -p -o value -s TYPE " + fstest::Quote(image));
  std::string out = r.output;
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// sector is the simulated disk's bytes per sector, size the partition's bytes, cluster 0 the
// formatter's own choice, and blkid_type the TYPE the finished image must report.
struct FormatCase {
  uint32_t sector;
  const char16_t* fs;
  uint64_t size;
  bool quick;
  DWORD cluster;
  const char* blkid_type;
  const char* checker;  // command prefix that must exit 0
};

class FormatBySector : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatBySector, FormattedVolumeIsRecognisedAndChecksClean) {
  const auto& c = GetParam();
  SimulatedDisk disk({{u'E', c.size, "RAW", ""}}, c.sector);
  // Only volumes of 80 MiB or less are filled first, so in the list below only the 300 MiB FAT32
  // case is formatted without old bytes under it.
  if (c.size <= (80ull << 20)) Dirty(disk, 0);
  Report r = Format(u"E:\\", c.fs, c.quick, c.cluster);
  // Even on success there must be exactly one done report, the last percentage must be 100, and no
  // percentage may be lower than the one before it.
  ASSERT_EQ(r.done_calls, 1);
  ASSERT_TRUE(r.success);
  ASSERT_FALSE(r.percents.empty());
  EXPECT_EQ(r.percents.back(), 100u);
  for (size_t i = 1; i < r.percents.size(); ++i) EXPECT_GE(r.percents[i], r.percents[i - 1]) << "percent goes up";
  // Copies partition 0 into a host file so blkid and the checker run on the bytes the format left.
  std::string image = disk.extract(0, "e.img");
  EXPECT_EQ(Blkid(image), c.blkid_type);
  auto check = fstest::Run(std::string(c.checker) + " " + fstest::Quote(image));
  EXPECT_EQ(check.status, 0) << check.output;
  // Writing a file proves the volume came up as NTFS. The cluster check runs only when a size was
  // asked for: 4096-byte sectors with 8192 give 2 sectors per cluster, and 2 × 4096 = 8192.
  if (std::u16string(c.fs) == u"NTFS") {
    // The published table now says NTFS, and files can be written at once.
    HANDLE h = CreateFileW(u"E:\\after-format.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    CloseHandle(h);
    DWORD spc = 0, bps = 0, fc = 0, tc = 0;
    ASSERT_TRUE(GetDiskFreeSpaceW(u"E:\\", &spc, &bps, &fc, &tc));
    EXPECT_EQ(bps, c.sector);
    if (c.cluster) {
      EXPECT_EQ(spc * bps, c.cluster);
    }
  }
}

// The cases cover both sector sizes, quick and full formats, and chosen and default clusters. Both
// full formats (32 MiB NTFS, 80 MiB FAT32) fall under the 80 MiB limit and so run over the 0xA5
// pattern.
INSTANTIATE_TEST_SUITE_P(
    Kinds, FormatBySector,
    ::testing::Values(FormatCase{512, u"NTFS", 64ull << 20, true, 0, "ntfs", "ntfsfix -n"},
                      FormatCase{4096, u"NTFS", 64ull << 20, true, 8192, "ntfs", "ntfsfix -n"},
                      FormatCase{512, u"NTFS", 32ull << 20, false, 4096, "ntfs", "ntfsfix -n"},
                      FormatCase{512, u"FAT32", 64ull << 20, true, 0, "vfat", "fsck.fat -n"},
                      FormatCase{4096, u"FAT32", 300ull << 20, true, 0, "vfat", "fsck.fat -n"},
                      FormatCase{512, u"FAT32", 80ull << 20, false, 1024, "vfat", "fsck.fat -n"},
                      FormatCase{512, u"FAT", 12ull << 20, true, 0, "vfat", "fsck.fat -n"},
                      FormatCase{4096, u"FAT", 64ull << 20, true, 0, "vfat", "fsck.fat -n"},
                      // FAT16 of 4096-byte sectors below 64 MiB: clusters of one sector.
                      FormatCase{4096, u"FAT", 36ull << 20, true, 0, "vfat", "fsck.fat -n"},
                      FormatCase{4096, u"FAT", 17ull << 20, true, 0, "vfat", "fsck.fat -n"}));

// The boot code the system's own format gives a volume since Windows Vista,
// which starts BOOTMGR: NTFS bytes 80-4,607 (and the backup boot sector's
// share of them), FAT32 its sector 0 around the tool's parameter block, the
// continuation in sector 12 and the backup boot sector the same, FAT16 its
// sector 0 around the tool's parameter block; the tools' checks stay clean. Volumes of 4096-byte sectors and a PC running Windows XP
// keep the tool's own stub. (Started in QEMU by the clone's boot test.)
TEST(Formatter, BootCodeStartsTheBootManager) {
  struct Case {
    uint32_t sector;
    const char16_t* fs;
    const char* os_major;  // null: no machine open
    bool boot_code;
    const char* checker;
  } cases[] = {{512, u"NTFS", nullptr, true, "ntfsfix -n"},     {512, u"FAT32", "6", true, "fsck.fat -n"},
               {4096, u"NTFS", nullptr, false, "ntfsfix -n"},   {4096, u"FAT32", nullptr, false, "fsck.fat -n"},
               {512, u"NTFS", "5", false, "ntfsfix -n"},        {512, u"FAT32", "5", false, "fsck.fat -n"},
               {512, u"FAT", "6", true, "fsck.fat -n"},         {512, u"FAT", nullptr, true, "fsck.fat -n"},
               {512, u"FAT", "5", false, "fsck.fat -n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.sector) + " " + platform::to_utf8(c.fs) + " " + (c.os_major ? c.os_major : "-"));
    fstest::ScratchDir machine;
    if (c.os_major) {
      // The formatter's boot code choice follows the opened machine's OS major number, written
      // here with minor 1.
      std::ofstream(machine.file("machine.ini")) << "[os]\nmajor = " << c.os_major << "\nminor = 1\n";
      std::string error;
      ASSERT_TRUE(platform::machine::OpenMachine(machine.path(), &error)) << error;
    }
    SimulatedDisk disk({{u'E', 300ull << 20, "RAW", ""}}, c.sector);
    Report r = Format(u"E:\\", c.fs, true);
    // The machine is cleared before any assertion can leave the loop, so the next case and later
    // tests start with no machine open.
    platform::machine::SetCurrent(nullptr);
    ASSERT_TRUE(r.success);
    const std::string image = disk.extract(0, "e.img");
    auto check = fstest::Run(std::string(c.checker) + " " + fstest::Quote(image));
    EXPECT_EQ(check.status, 0) << check.output;
    std::ifstream in(image, std::ios::binary);
    // Sixteen sectors cover everything checked below: the NTFS boot code region, and for FAT32 the
    // backup boot sector at sector 6 and the continuation sector.
    std::string bytes(16 * c.sector, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    auto has = [&](size_t at, const uint8_t* code, size_t n) {
      return bytes.compare(at, n, std::string(reinterpret_cast<const char*>(code), n)) == 0;
    };
    if (std::u16string(c.fs) == u"NTFS") {
      EXPECT_EQ(has(kNtfsBootCodeOffset, NtfsBootCodeTemplate, sizeof NtfsBootCodeTemplate), c.boot_code);
      // The backup boot sector, after the last counted sector, agrees with the first.
      uint64_t total = 0;
      // The NTFS total sector count is a little-endian 64-bit field at offset 0x28. The backup
      // boot sector sits at sector number total, which is read from total × sector bytes.
      for (int i = 0; i < 8; ++i) total |= uint64_t{static_cast<uint8_t>(bytes[0x28 + i])} << (8 * i);
      std::string backup(c.sector, '\0');
      in.seekg(static_cast<std::streamoff>(total * c.sector));
      in.read(backup.data(), static_cast<std::streamsize>(backup.size()));
      EXPECT_EQ(backup.substr(0, 512), bytes.substr(0, 512));
    } else if (std::u16string(c.fs) == u"FAT") {
      // Bytes 54 to 61 hold the FAT16 type string. This is an ASSERT so the boot code checks never
      // run on a volume the tool made as something else.
      ASSERT_EQ(bytes.substr(54, 8), "FAT16   ") << "the tool made FAT16";
      // Only the range from the end of the parameter block to the end of sector 0 is compared with
      // the template, because the parameter block holds this volume's own values.
      EXPECT_EQ(has(kFat16ParameterBlockEnd, Fat16BootmgrTemplate + kFat16ParameterBlockEnd,
                    512 - kFat16ParameterBlockEnd),
                c.boot_code);
      if (c.boot_code) EXPECT_TRUE(has(0, Fat16BootmgrTemplate, 3)) << "the jump into the code";
      EXPECT_EQ(bytes.substr(0, 512).find("BOOTMGR    ") != std::string::npos, c.boot_code) << "the loader it seeks";
    } else {
      EXPECT_EQ(has(kFat32ParameterBlockEnd, Fat32BootTemplate + kFat32ParameterBlockEnd, 512 - kFat32ParameterBlockEnd),
                c.boot_code);
      EXPECT_EQ(has(kFat32ContinuationSector * c.sector, Fat32BootContinuation, sizeof Fat32BootContinuation),
                c.boot_code);
      // Sector 6 must equal sector 0 in every FAT32 case, with the boot code or without it.
      EXPECT_EQ(bytes.substr(6 * c.sector, c.sector), bytes.substr(0, c.sector)) << "the backup boot sector";
    }
  }
}

TEST(Formatter, FailuresAreReportedInTheDoneReport) {
  // E is 16 MiB and F is 48 MiB. On F, 32768-byte clusters give 48 MiB / 32 KiB = 1536 clusters,
  // the case named too few for FAT32.
  SimulatedDisk disk({{u'E', 16ull << 20, "RAW", ""}, {u'F', 48ull << 20, "RAW", ""}});
  struct Case {
    const char* what;
    const char16_t* root;
    const char16_t* fs;
    DWORD cluster;
    bool cancel;
  } cases[] = {
      {"no such drive", u"Q:\\", u"NTFS", 0, false},
      {"not a root", u"E:\\folder", u"NTFS", 0, false},
      {"unknown file system", u"E:\\", u"EXT4", 0, false},
      {"cluster size not a power of two", u"E:\\", u"NTFS", 3000, false},
      {"cluster smaller than a sector", u"E:\\", u"NTFS", 256, false},
      {"volume too small for FAT32", u"E:\\", u"FAT32", 0, false},
      {"too few clusters for FAT32", u"F:\\", u"FAT32", 32768, false},
      {"cancelled by the callback", u"F:\\", u"NTFS", 0, true},
  };
  // Every refusal, whether early or after a cancel, must still reach the callback as a single
  // failed done report.
  for (auto& c : cases) {
    Report r = Format(c.root, c.fs, true, c.cluster, c.cancel);
    EXPECT_EQ(r.done_calls, 1) << c.what;
    EXPECT_FALSE(r.success) << c.what;
  }
  // A volume locked through its device handle is not touched.
  platform::machine::DiskConfig config;
  config.number = 0;
  // Disk number 0 is made to resolve to this simulated disk's device, and any other number to
  // nothing, while F is opened and locked.
  auto machine_disk =
      std::make_shared<platform::machine::Disk>(config, disk.device(), platform::machine::SmartPages{}, false);
  platform::storage::SetDiskLookup([machine_disk](int n) { return n == 0 ? machine_disk : nullptr; });
  // Resets the lookup on every exit from the test, including a failed ASSERT.
  struct LookupReset {
    ~LookupReset() { platform::storage::SetDiskLookup(nullptr); }
  } reset_lookup;
  HANDLE volume = CreateFileW(u"\\\\.\\F:", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(volume, INVALID_HANDLE_VALUE) << GetLastError();
  DWORD returned = 0;
  ASSERT_TRUE(DeviceIoControl(volume, FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr));
  Report r = Format(u"F:\\", u"NTFS", true);
  EXPECT_FALSE(r.success);
  uint8_t boot[512];
  // An NTFS boot sector carries "NTFS" from byte 3, so its absence on partition 1 shows the locked
  // volume was never written.
  ASSERT_TRUE(disk.volume(1).device->read_at(0, boot, sizeof boot));
  EXPECT_NE(std::memcmp(boot + 3, "NTFS", 4), 0) << "a locked volume keeps its bytes";
  // Unlocked, the same format goes ahead.
  ASSERT_TRUE(DeviceIoControl(volume, FSCTL_UNLOCK_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr));
  CloseHandle(volume);
  EXPECT_TRUE(Format(u"F:\\", u"NTFS", true).success);
}

// A device whose writes fail past a point, as a disk with bad sectors does.
class FailingDevice : public fstest::PassThroughDevice {
 public:
  using PassThroughDevice::PassThroughDevice;
  // Fails any write whose end passes 4 MiB, including one that starts below that point. Writes
  // that lie wholly below it go through to the wrapped device.
  bool write_at(uint64_t o, const void* b, size_t n) override {
    if (o + n > 4 << 20) {
      SetLastError(ERROR_WRITE_FAULT);
      return false;
    }
    return PassThroughDevice::write_at(o, b, n);
  }
};

TEST(Formatter, WriteFaultFailsTheFormat) {
  SimulatedDisk disk({{u'G', 48ull << 20, "RAW", ""}});
  // The wrapped device is swapped in with edit and then made visible with publish, in that order,
  // before G is formatted.
  disk.edit(0).device = std::make_shared<FailingDevice>(disk.volume(0).device);
  disk.publish();
  // The backup boot sector lies at the volume's end (checked above), so a 48 MiB NTFS format
  // cannot finish without a write past 4 MiB.
  Report r = Format(u"G:\\", u"NTFS", true);
  EXPECT_EQ(r.done_calls, 1);
  EXPECT_FALSE(r.success);
}

// The room a format's scratch image takes, as FormatScratchBytes tells it,
// against what mkntfs and mkfs.fat, run as the formatter runs them, write
// into a sparse file of the volume's size (its blocks as du counts them):
// never less, and within half as much again and 4 MiB more. Volumes from
// 16 MiB to 2 TiB, sectors of 512 and 4096 bytes.
TEST(Formatter, ScratchRoomCoversWhatTheToolsWrite) {
  constexpr uint64_t kMiB = 1ull << 20, kGiB = 1ull << 30;
  struct Case {
    const char16_t* file_system;
    uint64_t bytes;
    uint32_t sector;
  } cases[] = {
      {u"NTFS", 100 * kMiB, 512}, {u"NTFS", kGiB, 512},       {u"NTFS", 10 * kGiB, 512},
      {u"NTFS", 100 * kGiB, 512}, {u"NTFS", 2048 * kGiB, 512}, {u"NTFS", kGiB, 4096},
      {u"NTFS", 2048 * kGiB, 4096}, {u"FAT32", 64 * kMiB, 512}, {u"FAT32", kGiB, 512},
      {u"FAT32", 20 * kGiB, 512}, {u"FAT32", 32 * kGiB, 512},  {u"FAT32", kGiB, 4096},
      {u"FAT", 16 * kMiB, 512},   {u"FAT", kGiB, 512},         {u"FAT", 2 * kGiB, 512},
  };
  fstest::ScratchDir dir;
  for (const Case& c : cases) {
    const std::string what = platform::to_utf8(c.file_system) + " " + std::to_string(c.bytes / kMiB) + " MiB, " +
                             std::to_string(c.sector) + "-byte sectors";
    SCOPED_TRACE(what);
    const std::string image = dir.file("scratch.img");
    std::remove(image.c_str());
    // A sparse file of the volume's size makes du count only the blocks the tool actually wrote.
    fstest::MakeSparseFile(image, c.bytes);
    const std::string sector = std::to_string(c.sector);
    const std::string command =
        std::u16string(c.file_system) == u"NTFS"
            ? "mkntfs -F -Q -q -s " + sector + " -p 2048 -H 255 -S 63 "
            : "mkfs.fat -F " + std::string(std::u16string(c.file_system) == u"FAT32" ? "32" : "16") + " -S " + sector +
                  " -h 2048 -M 0xF8 ";
    const auto made = fstest::Run(command + fstest::Quote(image));
    ASSERT_EQ(made.status, 0) << made.output;
    // du -B1 prints the bytes used and cut keeps the first tab-separated field, which stoull
    // parses.
    const auto du = fstest::Run("du -B1 " + fstest::Quote(image) + " | cut -f1");
    const uint64_t used = std::stoull(du.output);
    const uint64_t room = platform::fs::FormatScratchBytes(c.file_system, c.bytes, c.sector);
    EXPECT_GE(room, used);
    // With 10 MiB used, the room must lie between 10 MiB and 10 + 5 + 4 = 19 MiB.
    EXPECT_LE(room, used + used / 2 + 4 * kMiB);
  }
  std::remove(dir.file("scratch.img").c_str());
}

TEST(Formatter, ShellFormatDriveMakesNtfs) {
  SimulatedDisk disk({{u'H', 32ull << 20, "RAW", ""}});
  Dirty(disk, 0);
  // Drive index 7 is H. A full default format of the filled volume must return SHFMT_ID_DEFAULT
  // and leave NTFS. Index 25, Z, has no disk and must return SHFMT_ERROR.
  EXPECT_EQ(SHFormatDrive(nullptr, 'H' - 'A', SHFMT_ID_DEFAULT, SHFMT_OPT_FULL), SHFMT_ID_DEFAULT);
  std::string image = disk.extract(0, "h.img");
  EXPECT_EQ(Blkid(image), "ntfs");
  EXPECT_EQ(fstest::Run("ntfsfix -n " + fstest::Quote(image)).status, 0);
  EXPECT_EQ(SHFormatDrive(nullptr, 'Z' - 'A', SHFMT_ID_DEFAULT, 0), SHFMT_ERROR);
}

}  // namespace
