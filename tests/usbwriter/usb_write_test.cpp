// The stick write sequence on a simulated PC with a system disk and a USB
// stick, for images xorriso builds: a Windows-like image (BOOTMGR) onto
// FAT32, a diskette-emulation image onto FAT16, a plain Joliet image without
// boot entry, and a no-emulation hybrid image written raw. Each stick is
// checked by sfdisk -d (layout), fsck.fat -n (then filled to the last cluster
// and checked again), the file tree against xorriso's extraction, and the
// boot area's bytes (loader assembled from its source by nasm here, blob,
// boot image); images that are no ISO or too big for the stick leave every
// disk as it was.
#include "usbwriter/usb_write.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "disk/fixture_images.h"
#include "fixture_iso.h"
#include "stick_report.h"
#include "platform/core/process_exit.h"
#include "platform/core/text.h"
#include "platform/fs/volume_set.h"
#include "platform/storage/mount_manager.h"
#include "tests/support/flush_record.h"
#include "program_support/language_table.h"
#include "program_support/shell_state.h"
#include "tests/support/text_pattern.h"
#include "usbwriter/branding_config.h"
#include "usbwriter/iso/iso_reader.h"

namespace {

using disk_fixture::DiskSpec;
using disk_fixture::Shell;
using iso_fixture::BootKind;
using iso_fixture::IsoSpec;

constexpr uint64_t kStickBytes = 600ull << 20;
const uint64_t kStickSectors = kStickBytes / 512 / 16065 * 16065;

std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

class UsbWriteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pc_.AddDisk(DiskSpec{0, 64ull << 20});
    DiskSpec stick{1, StickBytes()};
    stick.sectorSize = StickSectorSize();
    stick.bus = platform::machine::BusType::Usb;
    stick.vendor = "SanDisk";
    stick.product = "Cruzer";
    stick.removable = true;
    pc_.AddDisk(stick);
    pc_.WriteBytes(0, 0, disk_fixture::Pattern(1 << 20, 21));
    pc_.AppendIni("\n[mount iso]\npath = I:\nhost = " + scratch_.path + "\ndrive_type = fixed\n");
    MountProgram();
    pc_.Boot();
    ResetProgramState();
    std::string blob = disk_fixture::Pattern(4000, 8);
    memcpy(BiosBlob, blob.data(), blob.size());
    BiosBlobLength = static_cast<uint32_t>(blob.size());
  }
  void MountProgram() {
    pc_.AppendIni("\n[mount program]\npath = P:\nhost = " + std::string(DRUM_BUILD_DIR) +
                  "/stage/Pellimor\ndrive_type = fixed\n");
  }
  void TearDown() override {
    platform::fs::ReleaseAllDrivers();
    std::string pattern = disk_fixture::Pattern(1 << 20, 21);
    EXPECT_EQ(pc_.ReadBytes(0, 0, 1 << 20), std::vector<uint8_t>(pattern.begin(), pattern.end()))
        << "the system disk was written";
  }
  virtual uint64_t StickBytes() const { return kStickBytes; }
  virtual uint32_t StickSectorSize() const { return 512; }
  // What the program's start leaves that differs from its records' first
  // values (no language file is loaded: texts show their keys).
  void ResetProgramState() {
    BrandingFlags = 1;
    ChosenFileSystem = kFileSystemFat32;
  }
  // The program's English texts (the staged language file, on P:), so that
  // messages read as the user reads them.
  void LoadEnglishTexts() {
    ShellState.languageName = u"English";
    ShellState.programFolder = u"P:";
    ASSERT_TRUE(LoadLanguageStrings());
  }
  void Build(const IsoSpec& spec) { iso_fixture::MakeIso(spec, scratch_.file("test.iso")); }
  // A Windows-like image: the test tree and a boot image that names BOOTMGR.
  void BuildWindowsImage();
  // Another system's no-emulation image, which the sequence writes raw.
  void BuildHybridImage();
  StickReport Run() {
    StickReport host;
    RunUsbWrite(&host, 1, u"I:\\test.iso");
    platform::fs::ReleaseAllDrivers();
    return host;
  }
  // start= and size= of the stick's one partition, with its type and flags.
  test_support::PatternMatch Partition(std::string* dump) {
    EXPECT_EQ(Shell("sfdisk -d " + pc_.Image(1), dump), 0);
    test_support::PatternMatch m;
    EXPECT_TRUE(test_support::Search(*dump, "start=\\s*(\\d+), size=\\s*(\\d+), type=(\\w+), bootable", &m))
        << *dump;
    return m;
  }
  void CheckVolume(uint64_t start, uint64_t size) {
    std::string volume = pc_.ExtractVolume(1, start, size, "stick.vol");
    std::string out;
    ASSERT_EQ(Shell("fsck.fat -n " + volume + " 2>&1", &out), 0) << out;
    iso_fixture::XorrisoExtract(scratch_.file("test.iso"), scratch_.file("want"));
    iso_fixture::McopyTree(volume, scratch_.file("have"));
    EXPECT_EQ(iso_fixture::CompareTrees(scratch_.file("want"), scratch_.file("have")), "");
  }
  std::string Loader() {
    std::string bin = scratch_.file("loader.bin");
    std::string source = std::string(DRUM_SOURCE_DIR_TEST) + "/usbwriter/boot/";
    EXPECT_EQ(Shell("nasm -f bin -I" + source + " " + source + "loader.asm -o " + bin), 0);
    return FileBytes(bin);
  }
  std::string Sectors(uint64_t lba, uint64_t count) {
    auto bytes = pc_.ReadBytes(1, lba * 512, count * 512);
    return std::string(bytes.begin(), bytes.end());
  }

  disk_fixture::SimulatedPc pc_;
  iso_fixture::TempFolder scratch_;
};

std::vector<iso_fixture::TreeFile> Files() {
  return {{"/README.TXT", "readme"},
          {"/BOOT/BCD", disk_fixture::Pattern(40000, 2)},
          {"/SOURCES/BOOT.WIM", disk_fixture::Pattern(5 << 20, 3)},
          {"/EFI/BOOT/BOOTX64.EFI", disk_fixture::Pattern(3000, 4)}};
}

void UsbWriteTest::BuildWindowsImage() {
  IsoSpec spec;
  spec.files = Files();
  spec.volumeId = "WIN7_PE";
  spec.boot = BootKind::NoEmulation;
  spec.bootImage = iso_fixture::WindowsLikeBootImage("BOOTMGR");
  Build(spec);
}

TEST_F(UsbWriteTest, WindowsImageGoesOntoFat32WithThreeLoaderSectors) {
  BuildWindowsImage();
  StickReport host = Run();
  ASSERT_EQ(host.errors, "") << host.log;
  ASSERT_EQ(CopyErrorCount, 0);
  EXPECT_NE(host.log.find("Drive Created:"), std::string::npos) << host.log;
  std::string dump;
  test_support::PatternMatch m = Partition(&dump);
  ASSERT_FALSE(m.empty());
  // 2,048 boot image bytes: S = (2,048 + 129,024) / 32,256 x 32,256 bytes = 252 sectors.
  EXPECT_EQ(std::stoull(m[1]), 252u);
  EXPECT_EQ(m[3], "b");
  EXPECT_EQ(std::stoull(m[2]), kStickSectors - 252 - 252) << "252 sectors stay free at the end";
  std::string loader = Loader();
  std::string lba = Sectors(0, 3);
  EXPECT_EQ(lba.substr(0, 446), loader.substr(0, 446));
  EXPECT_EQ(static_cast<uint8_t>(lba[446]), 0x80) << "the new table sits in the loader";
  EXPECT_EQ(lba.substr(510, 2), "\x55\xAA");
  EXPECT_EQ(static_cast<uint8_t>(lba[754]), 0xFF) << "media type of a Windows image";
  EXPECT_EQ(static_cast<uint8_t>(lba[757]), 1) << "the branding's flags";
  EXPECT_EQ(lba.substr(758, 200), loader.substr(758, 200));
  EXPECT_EQ(lba.substr(1024 + 446, 66), lba.substr(446, 66)) << "LBA 2 carries the table too";
  EXPECT_EQ(Sectors(3, 1), std::string(512, '\0')) << "no blob for Windows images unless required";
  CheckVolume(std::stoull(m[1]), std::stoull(m[2]));
}

// The run's report with no window: each step a line of the log, the busy
// text shown while the formatter clears and hidden again, each file of the
// image named as it is copied, and the bar at the end of its range.
TEST_F(UsbWriteTest, ReportNamesEveryStepAndFileAndEndsTheBar) {
  BuildWindowsImage();
  StickReport host = Run();
  ASSERT_EQ(host.errors, "") << host.texts;
  const size_t at = host.log.find("Drive Created: ");
  ASSERT_NE(at, std::string::npos) << host.log;
  const std::string letter = host.log.substr(at + 15, 1);
  EXPECT_EQ(host.log, "Analyzing ISO file\nCreating Partition\nDrive Created: " + letter +
                          "\nLocking Drive\nCopying FileSystem\n");
  EXPECT_GT(host.busyShown, 0);
  EXPECT_FALSE(CopyCancelRequested);
  ASSERT_GT(ProgressMaximum, 0);
  EXPECT_EQ(host.range, ProgressMaximum);
  EXPECT_EQ(host.position_, ProgressMaximum);
  std::vector<std::string> names;
  for (std::string item : host.items) {
    for (char& ch : item) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    names.push_back(item);
  }
  std::sort(names.begin(), names.end());
  // The test's files, and the boot catalog and boot image that xorriso
  // keeps as files of the image.
  EXPECT_EQ(names, (std::vector<std::string>{"\\BOOT.CAT", "\\BOOT.IMG", "\\BOOT\\BCD", "\\EFI\\BOOT\\BOOTX64.EFI",
                                             "\\README.TXT", "\\SOURCES\\BOOT.WIM"}));
}

// Cancel confirmed while the formatter writes the FATs ends the run before
// any file; confirmed as the first file is copied, the copy stops behind
// it. Neither is a failure.
TEST_F(UsbWriteTest, CancelStopsTheFormatOrTheCopyWithoutAFailure) {
  BuildWindowsImage();
  struct Case {
    const char* when;
    int64_t cancelAt;
    bool cancelAtItem;
    size_t files;
    bool copyStarted;
  };
  for (const Case& c : {Case{"format", 1, false, 0, false}, Case{"copy", -1, true, 1, true}}) {
    SCOPED_TRACE(c.when);
    CopyCancelRequested = false;
    StickReport host;
    host.cancelAt = c.cancelAt;
    host.cancelAtItem = c.cancelAtItem;
    RunUsbWrite(&host, 1, u"I:\\test.iso");
    platform::fs::ReleaseAllDrivers();
    EXPECT_TRUE(CopyCancelRequested);
    EXPECT_EQ(CopyErrorCount, 0);
    EXPECT_EQ(host.errors, "") << host.texts;
    EXPECT_EQ(host.items.size(), c.files);
    EXPECT_EQ(host.log.find("Copying FileSystem") != std::string::npos, c.copyStarted) << host.log;
  }
}

TEST_F(UsbWriteTest, DisketteImageGoesOntoFat16BehindItsBootImage) {
  IsoSpec spec;
  spec.files = Files();
  spec.joliet = false;
  spec.volumeId = "FLOPPYBOOT";
  spec.boot = BootKind::Diskette144;
  spec.bootImage = disk_fixture::Pattern(1474560, 6);
  Build(spec);
  StickReport host = Run();
  ASSERT_EQ(host.errors, "") << host.log;
  std::string dump;
  test_support::PatternMatch m = Partition(&dump);
  ASSERT_FALSE(m.empty());
  // S = (1,474,560 + 129,024) / 32,256 x 32,256 = 1,580,544 bytes (LBA 3,087);
  // the FAT16 formatter starts its volume one sector later.
  EXPECT_EQ(std::stoull(m[1]), 3088u);
  EXPECT_EQ(m[3], "6");
  EXPECT_LE(std::stoull(m[1]) + std::stoull(m[2]), kStickSectors);
  std::string lba = Sectors(0, 2);
  EXPECT_EQ(static_cast<uint8_t>(lba[754]), 2) << "1.44 MB diskette";
  EXPECT_EQ(static_cast<uint8_t>(lba[752]), 1) << "boot count byte of diskette emulation";
  EXPECT_EQ(lba.substr(446, 16), Sectors(0, 1).substr(446, 16));
  std::string blob = Sectors(3, 127);
  EXPECT_EQ(blob.substr(0, 4000), disk_fixture::Pattern(4000, 8));
  EXPECT_EQ(blob.substr(4000), std::string(127 * 512 - 4000, '\0'));
  EXPECT_EQ(Sectors(130, 2880), disk_fixture::Pattern(1474560, 6)) << "the diskette at LBA 130-3,009";
  CheckVolume(std::stoull(m[1]), std::stoull(m[2]));
}

TEST_F(UsbWriteTest, ImageWithoutBootEntryIsCopiedOntoFat32) {
  IsoSpec spec;
  spec.files = Files();
  spec.files.push_back({"/Données/Überlänge ĀŁ.txt", "joliet"});
  Build(spec);
  WriteBootLoader = false;
  StickReport host = Run();
  ASSERT_EQ(host.errors, "") << host.log;
  std::string dump;
  test_support::PatternMatch m = Partition(&dump);
  ASSERT_FALSE(m.empty());
  EXPECT_EQ(std::stoull(m[1]), 252u);
  EXPECT_EQ(Sectors(0, 1).substr(0, 440), std::string(440, '\0')) << "no loader without WriteBootLoader";
  CheckVolume(std::stoull(m[1]), std::stoull(m[2]));
  std::string volume = pc_.ExtractVolume(1, std::stoull(m[1]), std::stoull(m[2]), "stick.vol");
  std::string out;
  Shell("dd if=/dev/zero of=" + scratch_.file("fill") + " bs=1M count=1 status=none", &out);
  // Filled to its last cluster, the volume still checks clean.
  Shell("MTOOLS_SKIP_CHECK=1 mdir -i " + volume + " :: 2>&1", &out);
  test_support::PatternMatch free;
  ASSERT_TRUE(test_support::Search(out, "([0-9 ]+) bytes free", &free)) << out;
  std::erase(free[1], ' ');
  uint64_t bytes = std::stoull(free[1]);
  ASSERT_EQ(Shell("truncate -s " + std::to_string(bytes) + " " + scratch_.file("fill")), 0);
  ASSERT_EQ(Shell("MTOOLS_SKIP_CHECK=1 mcopy -i " + volume + " " + scratch_.file("fill") + " ::/FILL 2>&1", &out), 0)
      << out;
  ASSERT_EQ(Shell("fsck.fat -n " + volume + " 2>&1", &out), 0) << out;
}

void UsbWriteTest::BuildHybridImage() {
  IsoSpec spec;
  spec.files = Files();
  spec.volumeId = "LINUX_LIVE";
  spec.boot = BootKind::NoEmulation;
  spec.bootImage = std::string(2048, 'L');
  Build(spec);
}

TEST_F(UsbWriteTest, HybridNoEmulationImageIsWrittenRaw) {
  BuildHybridImage();
  StickReport host = Run();
  ASSERT_EQ(host.errors, "") << host.log;
  EXPECT_NE(host.log.find("Copying Image"), std::string::npos) << host.log;
  std::string image = FileBytes(scratch_.file("test.iso"));
  ASSERT_EQ(image.size() % 512, 0u);
  EXPECT_EQ(Sectors(6, image.size() / 512 - 6), image.substr(6 * 512)) << "image sector k at LBA k from 6 on";
  EXPECT_EQ(Sectors(0, 1).substr(0, 446), Loader().substr(0, 446));
}

// The host's answer to "how big is this file" for one watched file, given
// by this program in place of the C library's: the first `fstat_passes`
// calls on it are answered, the rest fail with EIO (the host file system
// lost the file's inode under an open handle).
std::atomic<bool> fstat_armed{false};
std::string fstat_watched;
int fstat_passes = 0;
int fstat_failed = 0;

bool IsFstatWatched(int fd) {
  char link[PATH_MAX];
  ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), link, sizeof link - 1);
  return n > 0 && std::string(link, static_cast<size_t>(n)) == fstat_watched;
}

// The raw write reads the image's size before it writes: a size that cannot
// be read, or an image of no bytes, has no end the write could stop at. The
// write fails by name and leaves the stick's sectors as they were, where it
// used to write nothing and end as a complete run.
TEST_F(UsbWriteTest, RawImageWithoutAReadableSizeFailsAndWritesNothing) {
  BuildHybridImage();
  const std::string iso = scratch_.file("test.iso");
  pc_.WriteBytes(1, 0, disk_fixture::Pattern(4 << 20, 9));
  const std::string before = Sectors(0, 8192);
  struct Case {
    const char* what;
    bool emptyImage;
  } cases[] = {{"the host cannot tell the image's size", false}, {"the image has no bytes", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.emptyImage) {
      ASSERT_EQ(Shell("truncate -s 0 " + iso), 0);
    }
    CopyErrorCount = 0;
    StickReport host;
    fstat_watched = std::filesystem::canonical(iso).string();
    fstat_passes = 1;  // the open looks at the file once
    fstat_failed = 0;
    fstat_armed = !c.emptyImage;
    CopyRawImage(&host, u"I:\\test.iso", 1);
    fstat_armed = false;
    platform::fs::ReleaseAllDrivers();
    if (!c.emptyImage) {
      ASSERT_GE(fstat_failed, 1) << "the size was never asked";
    }
    EXPECT_EQ(host.errors, "IDS_ISOREADERROR\n") << host.log;
    EXPECT_EQ(CopyErrorCount, 1) << "the run would be reported complete";
    EXPECT_TRUE(Sectors(0, 8192) == before) << "the stick was written";
  }
}

TEST_F(UsbWriteTest, ImagesThatAreNoIsoOrTooBigLeaveTheStickAlone) {
  std::string before = Sectors(0, 4096);
  std::ofstream(scratch_.file("test.iso"), std::ios::binary) << disk_fixture::Pattern(1 << 20, 5);
  StickReport host = Run();
  EXPECT_EQ(host.errors, "IDS_ISOREADERROR\n");
  EXPECT_EQ(CopyErrorCount, 1);
  EXPECT_TRUE(Sectors(0, 4096) == before) << "the stick was written";

  IsoSpec spec;
  spec.files = {{"/HUGE.BIN", std::string()}};
  Build(spec);
  // A sparse 700 MiB file makes the image bigger than the 600 MiB stick.
  ASSERT_EQ(Shell("truncate -s 700M " + scratch_.file("huge.bin")), 0);
  ASSERT_EQ(Shell("xorriso -outdev " + scratch_.file("test.iso") + " -blank as_needed -rockridge off -map " +
                  scratch_.file("huge.bin") + " /HUGE.BIN -commit >/dev/null 2>&1"),
            0);
  host = Run();
  EXPECT_EQ(host.errors, "IDS_WRONGSIZE\n");
  EXPECT_TRUE(Sectors(0, 4096) == before) << "the stick was written";
}

}  // namespace

namespace {

// A stick that stops taking writes part-way (pulled, or worn out): the
// sequence says so once and stops; no other disk is written (TearDown).
TEST_F(UsbWriteTest, StickFailingMidWriteStopsWithAMessage) {
  IsoSpec spec;
  spec.files = Files();
  Build(spec);
  pc_.SetIni("disk 1", "failing_writes", "6000-6100");
  pc_.Boot();
  platform::ui::Script script;
  StickReport host;
  auto run = disk_fixture::RunHeadless(script, [&] { RunUsbWrite(&host, 1, u"I:\\test.iso"); });
  ASSERT_EQ(run.failure, "") << run.log;
  // Said through the run's report, as a plain box; the run shows none itself.
  EXPECT_NE(host.boxes.find("Error in Writing Sector\n"), std::string::npos) << host.boxes;
  EXPECT_EQ(run.log.find("Error in Writing Sector"), std::string::npos) << run.log;
  EXPECT_GE(CopyErrorCount, 1);
  EXPECT_EQ(host.log.find("Copying FileSystem"), std::string::npos) << "no copy after a failed format";
}

// The stick is not written through: the sequence flushes it once after the
// format and once at the end (the platform adds its own where the table is
// set and the volume let go), so the flushes do not grow with the writes and
// nothing written is left unflushed when the page says the stick is ready; a
// flush that fails is a failed write.
TEST_F(UsbWriteTest, StickIsFlushedOnceBeforeItIsReadyNotAfterEveryWrite) {
  for (bool raw : {false, true}) {
    SCOPED_TRACE(raw ? "raw image" : "Windows image onto FAT32");
    if (raw) {
      BuildHybridImage();
    } else {
      BuildWindowsImage();
    }
    flush_record::start(pc_.Image(1));
    StickReport host = Run();
    flush_record::on = false;
    ASSERT_EQ(host.errors, "") << host.log;
    ASSERT_EQ(CopyErrorCount, 0);
    EXPECT_GT(flush_record::writes, 100) << "the write wrote little";
    EXPECT_GE(flush_record::flushes, 1);
    EXPECT_LE(flush_record::flushes, 6) << "a flush per write: " << flush_record::writes << " writes";
    EXPECT_EQ(flush_record::writes_since_flush, 0) << "writes after the last flush";
  }
}

TEST_F(UsbWriteTest, FailedFlushIsAFailedWrite) {
  BuildWindowsImage();
  flush_record::start(pc_.Image(1), 0);
  platform::ui::Script script;
  StickReport host;
  auto run = disk_fixture::RunHeadless(script, [&] { RunUsbWrite(&host, 1, u"I:\\test.iso"); });
  flush_record::on = false;
  ASSERT_EQ(run.failure, "") << run.log;
  EXPECT_NE(host.boxes.find("Error in Writing Sector\n"), std::string::npos) << host.boxes;
  EXPECT_EQ(run.log.find("Error in Writing Sector"), std::string::npos) << run.log;
  EXPECT_GE(CopyErrorCount, 1) << "a stick whose flush failed would be reported ready";
}

}  // namespace

namespace {

// Another program has the new volume open when the run locks it: after its
// attempts the run asks (OK/Cancel, task-modal, through its report; no box
// of its own). OK, the other program having let go, writes the stick as
// ever (fsck.fat clean, the image's tree); Cancel before the FAT16 format
// ends the program there, the stick's volume unformatted.
TEST_F(UsbWriteTest, VolumeInUseIsAskedAndEitherAnswerHolds) {
  struct Case {
    const char* what;
    JobAnswer answer;
    bool diskette;
  };
  for (const Case& c : {Case{"OK onto FAT32", JobAnswer::Ok, false}, Case{"Cancel onto FAT16", JobAnswer::Cancel, true}}) {
    SCOPED_TRACE(c.what);
    IsoSpec spec;
    spec.files = Files();
    if (c.diskette) {
      spec.joliet = false;
      spec.boot = BootKind::Diskette144;
      spec.bootImage = disk_fixture::Pattern(1474560, 6);
    }
    Build(spec);
    pc_.Boot();
    ResetProgramState();
    const std::string before = Sectors(3088, 1);
    StickReport host;
    host.holdVolume = true;
    host.lockAnswer = c.answer;
    platform::ui::Script script;
    int exitCode = -1;
    auto run = disk_fixture::RunHeadless(script, [&] {
      platform::ScopedExitTrap trap;
      try {
        RunUsbWrite(&host, 1, u"I:\\test.iso");
      } catch (const platform::ProcessExit& exit) {
        exitCode = exit.code;
      }
    });
    if (host.heldVolume != INVALID_HANDLE_VALUE) CloseHandle(host.heldVolume);
    platform::fs::ReleaseAllDrivers();
    ASSERT_EQ(run.failure, "") << run.log;
    EXPECT_EQ(host.asks, "IDS_LockFail (task-modal)\n");
    EXPECT_EQ(run.log.find("IDS_LockFail"), std::string::npos) << "a box of the run's own: " << run.log;
    std::string dump;
    test_support::PatternMatch m = Partition(&dump);
    ASSERT_FALSE(m.empty());
    if (c.answer == JobAnswer::Ok) {
      EXPECT_EQ(exitCode, -1);
      ASSERT_EQ(host.errors, "") << host.texts;
      CheckVolume(std::stoull(m[1]), std::stoull(m[2]));
    } else {
      EXPECT_EQ(exitCode, 0) << "Cancel ends the program";
      EXPECT_EQ(std::stoull(m[1]), 3087u) << "the FAT16 format, which moves the partition on, did not run";
      EXPECT_TRUE(Sectors(3088, 1) == before) << "no volume was written";
    }
  }
}

}  // namespace

namespace {

// Windows 2000 gets its table written by hand: LBA 0 holds one active entry
// of the volume's own type with its start CHS and a zero end CHS; the user
// is asked to plug the stick in again, and the stick ends up as on other
// systems (fsck.fat clean, the same tree).
TEST_F(UsbWriteTest, Windows2000WritesTheTableItself) {
  BuildWindowsImage();
  pc_.SetIni("os", "major", "5");
  pc_.SetIni("os", "minor", "0");
  pc_.Boot();
  StickReport host;
  RunUsbWrite(&host, 1, u"I:\\test.iso");
  platform::fs::ReleaseAllDrivers();
  ASSERT_EQ(host.errors, "") << host.texts;
  EXPECT_EQ(host.notes, "IDS_REMOVE_WIN2K_USB\n") << "the user is told to plug the stick in again";
  std::string entry = Sectors(0, 1).substr(446, 16);
  EXPECT_EQ(entry.substr(0, 8), std::string("\x80\x04\x01\x00\x0B\x00\x00\x00", 8))
      << "active, head 4 sector 1 cylinder 0, FAT32, end CHS 0";
  EXPECT_EQ(Sectors(0, 1).substr(462, 48), std::string(48, '\0')) << "one entry only";
  std::string dump;
  test_support::PatternMatch m = Partition(&dump);
  ASSERT_FALSE(m.empty());
  EXPECT_EQ(std::stoull(m[1]), 252u);
  EXPECT_EQ(std::stoull(m[2]), kStickSectors - 252 - 252);
  EXPECT_EQ(m[3], "b");
  CheckVolume(std::stoull(m[1]), std::stoull(m[2]));
}

}  // namespace

namespace {

// NTFS chosen for a Windows image: the partition is typed 7 and formatted
// by the shell's format dialog (after the "format as NTFS" notice); ntfsfix
// finds the volume clean and ntfscat reads every file of the image back.
// The volume's boot code (bytes 80 to 4,607) is the one that starts BOOTMGR:
// on Windows XP and older the program writes it (the system's format there
// leaves code for another loader, here the tool's stub), on newer systems the
// system's format wrote it already.
TEST_F(UsbWriteTest, NtfsStickHoldsTheImageTree) {
  std::string ntfsCode = scratch_.file("ntfs_boot.bin");
  std::string source = std::string(DRUM_SOURCE_DIR_TEST) + "/platform/fs/boot/";
  ASSERT_EQ(Shell("nasm -f bin -I" + source + " " + source + "ntfs_boot.asm -o " + ntfsCode), 0);
  std::string code = FileBytes(ntfsCode);
  ASSERT_EQ(code.size(), 4608u - 80u);
  struct Case {
    const char* major;
    const char* minor;
  } cases[] = {{"6", "1"}, {"5", "1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.major) + "." + c.minor);
    BuildWindowsImage();
    pc_.SetIni("os", "major", c.major);
    pc_.SetIni("os", "minor", c.minor);
    pc_.Boot();
    ChosenFileSystem = kFileSystemNtfs;
    IsoImageInfo = IsoImageInfoRecord{};
    platform::ui::Script script;
    StickReport host;
    auto run = disk_fixture::RunHeadless(script, [&] { RunUsbWrite(&host, 1, u"I:\\test.iso"); });
    platform::fs::ReleaseAllDrivers();
    ASSERT_EQ(run.failure, "") << run.log;
    ASSERT_EQ(host.errors, "") << host.log;
    // The notice is a plain box of the report's, before the format dialog.
    EXPECT_EQ(host.boxes, "IDS_NTFORMAT\n");
    EXPECT_EQ(run.log.find("IDS_NTFORMAT"), std::string::npos) << run.log;
    std::string dump;
    test_support::PatternMatch m = Partition(&dump);
    ASSERT_FALSE(m.empty());
    EXPECT_EQ(m[3], "7");
    uint64_t start = std::stoull(m[1]);
    std::string volume = pc_.ExtractVolume(1, start, std::stoull(m[2]), "stick.vol");
    std::string out;
    ASSERT_EQ(Shell("ntfsfix -n " + volume + " 2>&1", &out), 0) << out;
    EXPECT_TRUE(Sectors(start, 9).substr(80) == code);
    iso_fixture::XorrisoExtract(scratch_.file("test.iso"), scratch_.file("want"));
    int files = 0;
    for (auto& entry : std::filesystem::recursive_directory_iterator(scratch_.file("want"))) {
      if (!entry.is_regular_file()) continue;
      std::string name = std::filesystem::relative(entry.path(), scratch_.file("want")).string();
      ASSERT_EQ(Shell("ntfscat " + volume + " '/" + name + "' 2>&1", &out), 0) << name << ": " << out;
      EXPECT_TRUE(out == FileBytes(entry.path().string())) << name;
      ++files;
    }
    EXPECT_EQ(files, static_cast<int>(Files().size()) + 2) << "the tree, the boot image and the boot catalog";
  }
}

}  // namespace

namespace {

// Another program (a second process on the same machine folder) has a file
// open on the stick: the writer holds the whole stick before its first write,
// and cannot while the file is open, so it is refused, said as such
// (IDS_STICKINUSE), before anything of the stick is written: its bytes are as
// they were (cmp), and the other program's file is still on it (mtype).
TEST_F(UsbWriteTest, StickInUseByAnotherProgramIsRefusedBeforeItIsWritten) {
  BuildWindowsImage();
  StickReport first = Run();
  ASSERT_EQ(first.errors, "") << first.log;
  const std::string ready = scratch_.file("ready"), release = scratch_.file("release");
  std::string out;
  ASSERT_EQ(Shell(std::string(FS_SHARE_HELPER) + " hold " + pc_.folder() + " 1 OPEN.TXT " + ready + " " + release +
                      " > " + scratch_.file("hold.log") + " 2>&1 & echo $! > " + scratch_.file("hold.pid") +
                      "; for i in $(seq 300); do [ -e " + ready + " ] && exit 0; sleep 0.1; done; exit 1",
                  &out),
            0)
      << out << FileBytes(scratch_.file("hold.log"));
  platform::fs::ReleaseAllDrivers();
  ASSERT_EQ(Shell("cp " + pc_.Image(1) + " " + scratch_.file("before.img")), 0);

  platform::ui::Script script;
  StickReport host;
  auto run = disk_fixture::RunHeadless(script, [&] { RunUsbWrite(&host, 1, u"I:\\test.iso"); });
  platform::fs::ReleaseAllDrivers();
  Shell("touch " + release + "; while kill -0 $(cat " + scratch_.file("hold.pid") + ") 2>/dev/null; do sleep 0.05; done");
  ASSERT_EQ(run.failure, "") << run.log;
  EXPECT_EQ(host.errors, "IDS_STICKINUSE\n") << host.log;
  EXPECT_EQ(CopyErrorCount, 1);
  EXPECT_EQ(host.log.find("Creating Partition"), std::string::npos) << host.log;
  EXPECT_EQ(Shell("cmp " + scratch_.file("before.img") + " " + pc_.Image(1), &out), 0) << out;
  std::string dump;
  test_support::PatternMatch m = Partition(&dump);
  ASSERT_FALSE(m.empty());
  std::string volume = pc_.ExtractVolume(1, std::stoull(m[1]), std::stoull(m[2]), "stick.vol");
  EXPECT_EQ(Shell("fsck.fat -n " + volume + " 2>&1", &out), 0) << out;
  EXPECT_EQ(Shell("mdir -i " + volume + " ::/OPEN.TXT 2>&1", &out), 0) << out;
}

// Pellimor writes the stick while the file migration of Drummetworks, another
// program on the machine folder, copies a folder onto it; seeded rounds start
// the migration at random moments within the writer's run. The writer holds
// the whole stick before its first write, the migration holds its
// destination for its whole run: one of them is refused before it writes,
// and never do both write. Each round: fsck.fat finds the stick sound; the
// two never both report success over runs that overlapped; when the writer
// reports success the image's tree is what the stick holds (beside what a
// migration that ran after it copied), when the migration does, every file
// it copied is on the stick whole; the one refused says so.
TEST_F(UsbWriteTest, StickInTwoProgramsHandsIsWrittenByOneOfThem) {
  BuildWindowsImage();
  // The migration's source: 24 files of 512 KiB in a host folder shown as S:.
  const std::string source = scratch_.file("src") + "/files";
  ASSERT_EQ(Shell("mkdir -p " + source), 0);
  for (int i = 0; i < 24; ++i) {
    std::ofstream(source + "/F" + std::to_string(i) + ".BIN", std::ios::binary)
        << disk_fixture::Pattern(512 << 10, 700 + static_cast<uint32_t>(i));
  }
  pc_.AppendIni("\n[mount src]\npath = S:\nhost = " + scratch_.file("src") + "\ndrive_type = fixed\n");
  pc_.Boot();
  StickReport first = Run();  // a stick with a FAT32 volume for the migration to copy onto
  ASSERT_EQ(first.errors, "") << first.log;
  platform::fs::ReleaseAllDrivers();
  const std::string base = scratch_.file("base.img");
  ASSERT_EQ(Shell("cp --sparse=always " + pc_.Image(1) + " " + base), 0);
  iso_fixture::XorrisoExtract(scratch_.file("test.iso"), scratch_.file("want"));

  uint32_t seed = 45001;
  if (const char* given = std::getenv("DRUM_TWO_HANDS_SEED")) seed = static_cast<uint32_t>(std::strtoul(given, nullptr, 0));
  std::printf("two programs on one stick, seed %u (DRUM_TWO_HANDS_SEED)\n", seed);
  std::mt19937 random(seed);
  auto now = [] { return static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()); };
  int writerWon = 0, migrationWon = 0;
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE("round " + std::to_string(round) + " of seed " + std::to_string(seed));
    ASSERT_EQ(Shell("cp --sparse=always " + base + " " + pc_.Image(1)), 0);
    platform::storage::RescanAll();
    const std::string ready = scratch_.file("ready" + std::to_string(round)),
                      go = scratch_.file("go" + std::to_string(round)), out = scratch_.file("mig" + std::to_string(round));
    // Either program first, the other a random while after.
    const bool migrationFirst = random() % 2;
    const uint64_t later = random() % (migrationFirst ? 400 : 60);
    std::string pid;
    ASSERT_EQ(Shell(std::string(MIGRATION_HELPER) + " " + pc_.folder() + " 1 'S:\\files' " + ready + " " + go + " " +
                        std::to_string(migrationFirst ? 0 : later) + " > " + out + " 2>&1 & echo $!",
                    &pid),
              0);
    ASSERT_EQ(Shell("for i in $(seq 600); do [ -e " + ready + " ] && exit 0; sleep 0.05; done; exit 1"), 0)
        << FileBytes(out);
    Shell("touch " + go);
    if (migrationFirst) usleep(static_cast<useconds_t>(later) * 1000);
    const uint64_t started = now();
    platform::ui::Script script;
    StickReport host;
    auto run = disk_fixture::RunHeadless(script, [&] { RunUsbWrite(&host, 1, u"I:\\test.iso"); });
    const uint64_t ended = now();
    platform::fs::ReleaseAllDrivers();
    Shell("while kill -0 " + pid.substr(0, pid.find('\n')) + " 2>/dev/null; do sleep 0.05; done");
    ASSERT_EQ(run.failure, "") << run.log;
    std::istringstream lines(FileBytes(out));
    std::string key, from, to;
    std::getline(lines, key);
    std::getline(lines, from);
    std::getline(lines, to);
    ASSERT_EQ(key.rfind("IDS_", 0), 0u) << FileBytes(out);
    const bool writerOk = host.errors.empty() && CopyErrorCount == 0;
    const bool migrationOk = key == "IDS_Completed_File";
    const uint64_t migrationStart = std::stoull(from), migrationEnd = std::stoull(to);
    const bool overlapped = std::max(started, migrationStart) < std::min(ended, migrationEnd);
    auto ms = [&](uint64_t t) { return static_cast<long long>((static_cast<int64_t>(t) - static_cast<int64_t>(started)) / 1000000); };
    std::printf("round %d: writer %s (0..%lld ms), migration %s (%lld..%lld ms)\n", round,
                writerOk ? "ok" : host.errors.substr(0, host.errors.find('\n')).c_str(), ms(ended), key.c_str(),
                ms(migrationStart), ms(migrationEnd));
    EXPECT_FALSE(writerOk && migrationOk && overlapped) << "both reported success over runs that overlapped";
    if (!writerOk) {
      EXPECT_EQ(host.errors, "IDS_STICKINUSE\n") << host.log;
    }
    if (!migrationOk) {
      EXPECT_TRUE(key == "IDS_Fail_FileInUse" || key == "IDS_Completed_Error_File") << FileBytes(out);
    }
    writerWon += writerOk;
    migrationWon += migrationOk;

    std::string dump, fsck;
    test_support::PatternMatch m = Partition(&dump);
    ASSERT_FALSE(m.empty());
    const std::string volume = pc_.ExtractVolume(1, std::stoull(m[1]), std::stoull(m[2]), "stick.vol");
    EXPECT_EQ(Shell("fsck.fat -n " + volume + " 2>&1", &fsck), 0) << fsck;
    const std::string have = scratch_.file("have");
    iso_fixture::McopyTree(volume, have);
    if (migrationOk && !(writerOk && started > migrationEnd)) {
      for (int i = 0; i < 24; ++i) {
        const std::string name = "F" + std::to_string(i) + ".BIN";
        EXPECT_EQ(Shell("cmp " + source + "/" + name + " " + have + "/files/" + name), 0) << name << " is not whole";
      }
    }
    if (writerOk) {
      if (migrationOk && migrationStart > ended) Shell("rm -r " + have + "/files");
      EXPECT_EQ(iso_fixture::CompareTrees(scratch_.file("want"), have), "");
    }
  }
  std::printf("the writer won %d rounds, the migration %d\n", writerWon, migrationWon);
}

// A 34 MiB stick holding a FAT16 volume of the user's: room enough for the
// small image, but its partition cannot hold the 65,525 clusters FAT32
// needs, and a Windows image gets no FAT16. The write is refused with the
// size message alone before anything is written: the stick's bytes are as
// they were (cmp) and its volume still passes fsck.fat.
class SmallStickTest : public UsbWriteTest {
 protected:
  uint64_t StickBytes() const override { return 34ull << 20; }
};

TEST_F(SmallStickTest, TooSmallForItsFileSystemIsRefusedBeforeAnythingIsErased) {
  pc_.WriteSuperfloppy(1, "fat16", "USERDATA", {{"/KEEP.TXT", "the user's file"}});
  pc_.Boot();
  platform::fs::ReleaseAllDrivers();
  ASSERT_EQ(Shell("cp " + pc_.Image(1) + " " + scratch_.file("before.img")), 0);
  IsoSpec spec;
  spec.files = {{"/README.TXT", "readme"}, {"/BOOT/BCD", disk_fixture::Pattern(40000, 2)}};
  spec.volumeId = "WIN7_PE";
  spec.boot = BootKind::NoEmulation;
  spec.bootImage = iso_fixture::WindowsLikeBootImage("BOOTMGR");
  Build(spec);
  {
    ChosenFileSystem = kFileSystemFat32;
    StickReport host = Run();
    EXPECT_EQ(host.errors, "IDS_WRONGSIZE\n");
    EXPECT_EQ(CopyErrorCount, 1);
    EXPECT_EQ(platform::to_utf8(ShownCopyErrorKey ? ShownCopyErrorKey : u""), "IDS_WRONGSIZE");
    EXPECT_EQ(host.log.find("Creating Partition"), std::string::npos) << host.log;
    std::string out;
    EXPECT_EQ(Shell("cmp " + scratch_.file("before.img") + " " + pc_.Image(1), &out), 0) << out;
    EXPECT_EQ(Shell("fsck.fat -n " + pc_.Image(1) + " 2>&1", &out), 0) << out;
  }
  EXPECT_FALSE(StickCanHold(1, (34ull << 20) / 512));
}

}  // namespace

namespace {

// An image whose Windows setup file lies in three extents (as a file of
// 4 GiB and more always does; here small, its last piece's data behind the
// rest of the image): the stick holds it whole, read back by mtools and
// compared with xorriso's extraction.
TEST_F(UsbWriteTest, FileInSeveralExtentsArrivesWholeOnTheStick) {
  BuildWindowsImage();
  iso_fixture::SplitIntoExtents(scratch_.file("test.iso"), "/SOURCES/BOOT.WIM", 3, true);
  StickReport host = Run();
  ASSERT_EQ(host.errors, "") << host.texts;
  ASSERT_EQ(CopyErrorCount, 0);
  std::string dump;
  test_support::PatternMatch m = Partition(&dump);
  ASSERT_FALSE(m.empty());
  CheckVolume(std::stoull(m[1]), std::stoull(m[2]));
  std::string volume = pc_.ExtractVolume(1, std::stoull(m[1]), std::stoull(m[2]), "stick.vol");
  std::string out;
  ASSERT_EQ(Shell("MTOOLS_SKIP_CHECK=1 mcopy -n -i " + volume + " ::/SOURCES/BOOT.WIM " + scratch_.file("boot.wim") +
                      " 2>&1",
                  &out),
            0)
      << out;
  ASSERT_EQ(Shell("xorriso -osirrox on -indev " + scratch_.file("test.iso") + " -extract /SOURCES/BOOT.WIM " +
                      scratch_.file("boot.xorriso") + " 2>&1",
                  &out),
            0)
      << out;
  EXPECT_EQ(Shell("cmp " + scratch_.file("boot.wim") + " " + scratch_.file("boot.xorriso") + " 2>&1", &out), 0) << out;
}

// Joliet names holding " < > | (Linux writes them; xorriso keeps them): no
// FAT or NTFS volume can hold them. The write is refused before the stick is
// touched, naming the file, never as a failed write.
TEST_F(UsbWriteTest, NameTheStickCannotHoldIsRefusedByNameBeforeAnythingIsWritten) {
  LoadEnglishTexts();
  std::string before = Sectors(0, 4096);
  struct Case {
    const char* file;
    const char* shown;
  } cases[] = {{"/Tools/say \"hi\".txt", "\\Tools\\say \"hi\".txt"},
               {"/a<b>.txt", "\\a<b>.txt"},
               {"/SOURCES/in|out.cfg", "\\SOURCES\\in|out.cfg"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    IsoSpec spec;
    spec.files = Files();
    spec.files.push_back({c.file, "content"});
    Build(spec);
    StickReport host = Run();
    EXPECT_EQ(host.errors, "IDS_BADNAME\n");
    EXPECT_NE(host.texts.find(c.shown), std::string::npos) << host.texts;
    EXPECT_NE(host.texts.find("Nothing was written to the USB stick."), std::string::npos) << host.texts;
    EXPECT_EQ(host.log.find("Creating Partition"), std::string::npos) << host.log;
    EXPECT_TRUE(Sectors(0, 4096) == before) << "the stick was written";
  }
}

// Images xorriso made and the test then damaged: a folder or the root
// whose records lie past the image's end, a file whose data does. The write
// is refused before the stick is touched, naming the folder or file, never
// ending in a stick with a folder missing (its bytes compared: unchanged).
TEST_F(UsbWriteTest, DamagedImageIsRefusedByNameBeforeAnythingIsWritten) {
  LoadEnglishTexts();
  std::string before = Sectors(0, 4096);
  struct Case {
    const char* what;
    const char* record;
    int beyond;  // blocks past the image's end
    const char* key;
    const char* shown;
  } cases[] = {
      {"folder", "/SUB", 10, "IDS_ISOFOLDERDAMAGED", "The image is damaged: its folder \\SUB cannot be read whole."},
      {"root", "/", 10, "IDS_ISOFOLDERDAMAGED", "The image is damaged: its folder \\ cannot be read whole."},
      {"file", "/SUB/C.TXT", 0, "IDS_ISOFILEDAMAGED", "The image is damaged: \\SUB\\C.TXT cannot be read whole."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    IsoSpec spec;
    spec.files = Files();
    spec.files.push_back({"/SUB/B.TXT", "b"});
    spec.files.push_back({"/SUB/C.TXT", disk_fixture::Pattern(5000, 3)});
    Build(spec);
    const std::string iso = scratch_.file("test.iso");
    iso_fixture::SetExtent(iso, c.record, iso_fixture::ImageBlocks(iso) + c.beyond);
    StickReport host = Run();
    EXPECT_EQ(host.errors, std::string(c.key) + "\n");
    EXPECT_NE(host.texts.find(c.shown), std::string::npos) << host.texts;
    EXPECT_NE(host.texts.find("Nothing was written to the USB stick."), std::string::npos) << host.texts;
    EXPECT_EQ(host.log.find("Creating Partition"), std::string::npos) << host.log;
    EXPECT_TRUE(Sectors(0, 4096) == before) << "the stick was written";
  }
}

// A file of 4 GiB and more (a chain of extents over holes of the image
// file, its size as xorriso reports it) cannot go onto FAT32, whose files
// end at 4 GiB - 1: refused before the stick is touched, naming the file.
class LargeStickTest : public UsbWriteTest {
 protected:
  uint64_t StickBytes() const override { return 6ull << 30; }
};

TEST_F(LargeStickTest, FileOfFourGigabytesIsRefusedOntoFat32ByName) {
  LoadEnglishTexts();
  BuildWindowsImage();
  iso_fixture::GrowSparse(scratch_.file("test.iso"), "/SOURCES/BOOT.WIM", (4ull << 30) + 1);
  std::string out;
  ASSERT_EQ(Shell("xorriso -indev " + scratch_.file("test.iso") + " -lsl /SOURCES/BOOT.WIM 2>/dev/null", &out), 0);
  ASSERT_NE(out.find(std::to_string((4ull << 30) + 1)), std::string::npos) << out;
  std::string before = Sectors(0, 4096);
  StickReport host = Run();
  EXPECT_EQ(host.errors, "IDS_FILETOOLARGE\n");
  EXPECT_NE(host.texts.find("\\SOURCES\\BOOT.WIM"), std::string::npos) << host.texts;
  EXPECT_EQ(host.log.find("Creating Partition"), std::string::npos) << host.log;
  EXPECT_TRUE(Sectors(0, 4096) == before) << "the stick was written";
}

// A stick of 4096-byte sectors: the layout is one of 512-byte sectors, so
// the stick is refused with that cause, its sector size named, before
// anything is written (not as too small, nor as a device error).
class FourKStickTest : public UsbWriteTest {
 protected:
  uint32_t StickSectorSize() const override { return 4096; }
};

TEST_F(FourKStickTest, StickOfLargeSectorsIsRefusedWithItsSectorSize) {
  LoadEnglishTexts();
  BuildWindowsImage();
  std::string before = Sectors(0, 4096);
  StickReport host = Run();
  EXPECT_EQ(host.errors, "IDS_SECTORSIZE\n");
  EXPECT_NE(host.texts.find("4096 bytes"), std::string::npos) << host.texts;
  EXPECT_EQ(host.log.find("Creating Partition"), std::string::npos) << host.log;
  EXPECT_TRUE(Sectors(0, 4096) == before) << "the stick was written";
}

}  // namespace

extern "C" int fstat(int fd, struct stat* buffer) noexcept {
  using Fstat = int (*)(int, struct stat*);
  static const auto real = reinterpret_cast<Fstat>(dlsym(RTLD_NEXT, "fstat"));
  if (fstat_armed && IsFstatWatched(fd)) {
    if (fstat_passes > 0) {
      --fstat_passes;
    } else {
      ++fstat_failed;
      errno = EIO;
      return -1;
    }
  }
  return real(fd, buffer);
}
