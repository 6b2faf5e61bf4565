// What one page of the clone sets and another uses, played through the
// program's own pages on simulated PCs whose disks sfdisk, mkfs.fat and
// mkntfs (files by mtools and ntfscp) made, and judged by sfdisk, fsck.fat,
// ntfsfix, mtools, ntfscat, cmp and scripts/check-clone:
//   - a sector copy compares the disks' real lengths, not their whole
//     cylinders, and refuses a disk a few sectors shorter (the page and the run);
//   - hidden and recovery partitions keep their types;
//   - a FAT partition the plan grows past what FAT (4 GiB) or FAT32 (32 GiB)
//     holds is made FAT32 or NTFS, and its type byte says so;
//   - a single partition's copy is formatted for the source's file system at
//     the size the destination page planned, its table entry names it, and
//     the destination disk gets the source's boot code (bytes 0-439 only);
//   - what a stand-alone scan left (a finished or a cancelled one) and a
//     partition the destination page made do not steer the clone's summary;
//   - the manual sizing combo and the clone page's bar outlines.
#include <gtest/gtest.h>

#include <QImage>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "disk/disk_context.h"
#include "disk/disk_tables.h"
#include "mainapp/clone/clone_commands.h"
#include "mainapp/clone_engine/clone_format.h"
#include "mainapp/clone/clone_page.h"
#include "mainapp/clone/destination_page.h"
#include "mainapp/clone_engine/manual_sizing.h"
#include "mainapp/scan_engine/prescan.h"
#include "mainapp/clone/prescan_page.h"
#include "mainapp/clone/source_page.h"
#include "mainapp/records/clone_run_state.h"
#include "mainapp/records/clone_settings.h"
#include "mainapp/records/disk_bars.h"
#include "mainapp/records/disk_selection.h"
#include "mainapp/records/whole_disk_choice.h"
#include "mainapp/scan/scan_pages.h"
#include "platform/fs/volume_set.h"
#include "platform/ui/headless_driver.h"
#include "tests/clone/clone_fixture.h"
#include "tests/disk/fixture_images.h"
#include "tests/support/sparse_copy.h"
#include "tests/support/text_pattern.h"

namespace {

using disk_fixture::DiskSpec;
using disk_fixture::Pattern;
using disk_fixture::Shell;
using platform::ui::Script;

constexpr uint64_t kMiB = 1ull << 20;
constexpr uint64_t kGiB = 1ull << 30;

// The English texts the checks look for.
constexpr const char* kTooSmall = "The destination is too small to hold the data of the source.";
constexpr const char* kComplete = "The duplication is complete.";

class HandOffTest : public clone_fixture::ClonePcTest {
 protected:
  // A partition table written by sfdisk from its script (512-byte sectors).
  void Table(int n, const std::string& script) {
    const std::string command = "printf '" + script + "' | sfdisk -q '" + pc_.Image(n) + "'";
    std::string out;
    ASSERT_EQ(Shell(command + " 2>&1", &out), 0) << command << "\n" << out;
  }

  void Boot() {
    Start();
    RegisterCloneCommands();
    RegisterScanCommands();
  }

  // Plays `script` over `body` (the pages it opens); "" when it ran through,
  // else the failure and the driver's log. The log goes to *log.
  std::string Play(const Script& script, const std::function<void()>& body, std::string* log = nullptr) {
    const auto run = disk_fixture::RunHeadless(script, body);
    platform::fs::ReleaseAllDrivers();
    if (log) *log = run.log;
    return run.failure.empty() ? std::string() : run.failure + "\n" + run.log;
  }
  // The clone wizard from its source page.
  std::string Wizard(const Script& script, std::string* log = nullptr) {
    return Play(script, [] { RunCloneWizard(nullptr); }, log);
  }

  // The partition rows sfdisk reads: "start size type".
  std::vector<std::string> Rows(int n) {
    std::string out;
    Shell("sfdisk -d '" + pc_.Image(n) + "'", &out);
    std::vector<std::string> rows;
    const std::string row("start=\\s*(\\d+), size=\\s*(\\d+), type=(\\w+)");
    for (const test_support::PatternMatch& hit : test_support::SearchAll(out, row))
      rows.push_back(hit[1] + " " + hit[2] + " " + hit[3]);
    return rows;
  }
  // A host copy of a partition of disk n (native sectors), holes kept.
  std::string Volume(int n, uint64_t start, uint64_t count, const std::string& name) {
    const uint64_t ss = pc_.SectorSize(n);
    const std::string path = pc_.folder() + "/" + name;
    EXPECT_TRUE(test_support::CopyRangeSparse(pc_.Image(n), start * ss, count * ss, path));
    return path;
  }
  std::string Bytes(int n, uint64_t offset, size_t length) {
    const auto bytes = pc_.ReadBytes(n, offset, length);
    return std::string(bytes.begin(), bytes.end());
  }
};

// Field `index` (0 start, 1 size, 2 type) of an sfdisk row.
std::string Field(const std::string& row, int index) {
  std::istringstream in(row);
  std::string field;
  for (int i = 0; i <= index; ++i) in >> field;
  return field;
}

// ---- a sector copy and the disk's true length --------------------------------------

// A 131,072-sector source copied sector by sector onto a disk of 128,520
// sectors: both have eight whole cylinders, so their listed sizes are equal.
// The destination page refuses the shorter disk, and a run handed it anyway
// refuses too: nothing is written. An equal disk is accepted and becomes the
// source's copy to the last byte (cmp), the NTFS backup boot sector included.
TEST_F(HandOffTest, SectorCopyComparesTheDisksRealLengths) {
  pc_.AddDisk(DiskSpec{.number = 0, .sizeBytes = 131072 * 512, .product = "Source Disk"});
  pc_.AddDisk(DiskSpec{.number = 1, .sizeBytes = 128520 * 512, .product = "Shorter Disk"});
  pc_.AddDisk(DiskSpec{.number = 2, .sizeBytes = 131072 * 512, .product = "Equal Disk"});
  Table(0, "label: dos\\nstart=2048, type=7\\n");
  pc_.MakeFileSystem(0, 2048, 131072 - 2048, "ntfs", "DATA", {{"/data.bin", Pattern(3 * kMiB, 11)}});
  Boot();
  const std::string source = ImageHash(0), shorter = ImageHash(1);

  Script s;
  s.expect_dialog(130).tick_text(1027, "Disk 0 ").click(1009).click(1007);
  s.expect_dialog(134).tick_text(1027, "Disk 1:").answer("ok").expect_disabled(1007);
  s.tick_text(1027, "Disk 2:").expect_enabled(1007).click(1007);
  s.expect_dialog(136).click(1007).expect_dialog(191).click(1011).answer("ok");
  s.expect_dialog(138).expect_text(1024, "Completed").key("escape");
  std::string log;
  ASSERT_EQ(Wizard(s, &log), "");
  EXPECT_NE(log.find(kTooSmall), std::string::npos) << log;
  EXPECT_NE(log.find(kComplete), std::string::npos) << log;
  EXPECT_EQ(Shell("cmp '" + pc_.Image(0) + "' '" + pc_.Image(2) + "'"), 0) << "the copy is the source";
  EXPECT_EQ(ImageHash(0), source);
  EXPECT_EQ(ImageHash(1), shorter);

  // The run on its own, handed the shorter disk as a page that compared
  // listed sizes did: it refuses before writing anything.
  CloneSettings.copySourceDisk = ListedDiskIndex{0};
  CloneSettings.chosenDestinationDisk = ListedDiskIndex{1};
  CloneSettings.copySourceStart = 0;
  CloneSettings.copySourceLength = 128520;
  CloneSettings.basicDuplication = 0;
  CloneSettings.partitionMode = 0;
  CloneSettings.verifyAfterCopy = 0;
  CloneSettings.badSectorScan = 0;
  Script run;
  // The refusal, then the word that nothing was written.
  run.expect_dialog(191).click(1011).answer("ok").answer("ok").expect_dialog(138).expect_text(1024, "Aborted");
  run.key("escape");
  // The clone page as the wizard's options page opens it: planned first.
  ASSERT_EQ(Play(run, [] { clone_fixture::ShowClonePages(CClone::IDD); }, &log), "");
  EXPECT_NE(log.find(kTooSmall), std::string::npos) << log;
  EXPECT_EQ(log.find(kComplete), std::string::npos) << log;
  EXPECT_NE(log.find("The destination disk is unchanged."), std::string::npos) << log;
  EXPECT_EQ(ImageHash(1), shorter) << "nothing is written onto the shorter disk";
  EXPECT_EQ(ImageHash(0), source);
}

// ---- hidden and recovery types -----------------------------------------------------

// A basic whole-disk clone of an MBR disk holding a recovery partition
// (0x27), a hidden FAT32 one (0x1C) and, as a logical drive, a hidden NTFS
// one (0x17) beside the lettered system: every partition arrives with its
// own type (sfdisk), and scripts/check-clone proves the copy whole.
TEST_F(HandOffTest, HiddenAndRecoveryPartitionsKeepTheirTypes) {
  pc_.AddDisk(DiskSpec{.number = 0, .sizeBytes = 128 * kMiB, .product = "Source Disk"});
  pc_.AddDisk(DiskSpec{.number = 1, .sizeBytes = 192 * kMiB, .product = "Bigger Disk"});
  Table(0,
        "label: dos\\nlabel-id: 0x5eed0404\\n"
        "start=2048, size=32768, type=27\\n"
        "start=34816, size=98304, type=7, bootable\\n"
        "start=133120, size=81920, type=1c\\n"
        "start=215040, size=47104, type=5\\n"
        "start=217088, size=32768, type=17\\n");
  pc_.MakeFileSystem(0, 2048, 32768, "ntfs", "RECOVERY", {{"/Recovery.txt", "recovery\n"}});
  pc_.MakeFileSystem(0, 34816, 98304, "ntfs", "SYSTEM", {{"/notes.txt", Pattern(200000, 3)}});
  pc_.MakeFileSystem(0, 133120, 81920, "fat32", "HIDDEN", {{"/TOOLS/TOOL.BIN", Pattern(300000, 4)}});
  pc_.MakeFileSystem(0, 217088, 32768, "ntfs", "LOGICAL", {{"/hidden.txt", Pattern(50000, 5)}});
  Boot();
  const std::string source = ImageHash(0);

  Script s;
  s.expect_dialog(130).tick_text(1027, "Disk 0 ").click(1007);
  s.expect_dialog(134).tick_text(1027, "Disk 1:").click(1007);
  s.expect_dialog(136).click(1007).expect_dialog(191).click(1011).answer("ok");
  s.expect_dialog(138).expect_text(1024, "Completed").key("escape");
  std::string log;
  ASSERT_EQ(Wizard(s, &log), "");
  std::vector<std::string> types;
  for (const std::string& row : Rows(1)) types.push_back(Field(row, 2));
  EXPECT_EQ(types, (std::vector<std::string>{"27", "7", "1c", "5", "17"})) << log;
  std::string proof;
  EXPECT_EQ(Shell(std::string(CHECK_CLONE_PATH) + " '" + pc_.folder() + "' 0 1 2>&1", &proof), 0) << proof;
  EXPECT_EQ(ImageHash(0), source);
}

// ---- FAT grown past what it holds ---------------------------------------------------

// The file system and type byte a copied partition gets, by its source type
// and its planned length.
TEST(CopyFileSystem, FollowsTheSizeEachFileSystemHolds) {
  struct Case {
    int32_t type;
    uint64_t length;
    int32_t code;
    uint8_t fat32Flag;
    uint8_t mbrType;
    bool fits;
  } cases[] = {
      {0x06, 2 * kGiB, 0x06, 0, 0x06, true},         {0x06, 4 * kGiB, 0x0C, 1, 0x0C, true},
      {0x0E, 4 * kGiB, 0x0C, 1, 0x0C, true},         {0x04, 5 * kGiB, 0x0C, 1, 0x0C, true},
      {0x06, 32 * kGiB, 0x07, 0, 0x07, true},        {0x0E, 40 * kGiB, 0x07, 0, 0x07, true},
      {0x0C, 32 * kGiB - kMiB, 0x0C, 1, 0x0C, true}, {0x0C, 32 * kGiB, 0x07, 0, 0x07, true},
      {0x0B, 8 * kGiB, 0x0C, 1, 0x0B, true},         {0x0C, 32 * kMiB, 0x0C, 1, 0x0C, false},
      {0x0C, 33 * kMiB, 0x0C, 1, 0x0C, true},
      {0x1C, 64 * kMiB, 0x0C, 1, 0x0C, true},        {0x17, 64 * kMiB, 0x07, 0, 0x07, true},
      {0x27, 64 * kMiB, 0x07, 0, 0x07, true},        {0x07, 64 * kMiB, 0x07, 0, 0x07, true},
      {0x83, 64 * kMiB, 0, 0, 0x83, true},           {0x87, 64 * kMiB, 0, 0, 0x87, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + " at " + std::to_string(c.length / kMiB) + " MiB");
    const CopyFileSystem fs = PlannedCopyFileSystem(c.type, c.length);
    EXPECT_EQ(PlannedCopyFileSystem(c.type, c.length, 4096).code, c.code);
    EXPECT_EQ(fs.code, c.code);
    EXPECT_EQ(fs.fat32Flag, c.fat32Flag);
    EXPECT_EQ(fs.mbrType, c.mbrType);
    EXPECT_EQ(fs.fits, c.fits);
  }
  // FAT32 of 4096-byte sectors needs eight times the room.
  EXPECT_FALSE(PlannedCopyFileSystem(0x0C, 256 * kMiB, 4096).fits);
  EXPECT_TRUE(PlannedCopyFileSystem(0x0C, 260 * kMiB, 4096).fits);
}

// A FAT16 disk cloned onto a disk 128 times its size: the plan grows the
// partition to 7.9 GiB, which FAT cannot hold; onto one 640 times its size,
// to 39 GiB, beyond FAT32. The copy is FAT32 (type 0C) in the first case,
// NTFS (type 07) in the second, each clean (fsck.fat, ntfsfix) with the
// source's files (mtype, ntfscat), and the run says it is complete.
TEST_F(HandOffTest, AFatPartitionGrownPastWhatFatHoldsGetsTheFileSystemItsTypeNames) {
  pc_.AddDisk(DiskSpec{.number = 0, .sizeBytes = 64 * kMiB, .product = "Fat Disk"});
  pc_.AddDisk(DiskSpec{.number = 1, .sizeBytes = 8 * kGiB, .product = "Larger Disk"});
  pc_.AddDisk(DiskSpec{.number = 2, .sizeBytes = 40 * kGiB, .product = "Huge Disk"});
  Table(0, "label: dos\\nstart=2048, type=6, bootable\\n");
  const std::string report = Pattern(400000, 21);
  pc_.MakeFileSystem(0, 2048, 131072 - 2048, "fat16", "OLDFAT", {{"/DOCS/REPORT.BIN", report}});
  Boot();
  struct Case {
    const char* disk;
    int n;
    const char* type;
  } cases[] = {{"Disk 1:", 1, "c"}, {"Disk 2:", 2, "7"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.disk);
    Script s;
    s.expect_dialog(130).tick_text(1027, "Disk 0 ").click(1007);
    s.expect_dialog(134).tick_text(1027, c.disk).click(1007);
    s.expect_dialog(136).click(1007).expect_dialog(191).click(1011).answer("ok");
    s.expect_dialog(138).expect_text(1024, "Completed").key("escape");
    std::string log;
    ASSERT_EQ(Wizard(s, &log), "");
    const std::vector<std::string> rows = Rows(c.n);
    ASSERT_EQ(rows.size(), 1u) << log;
    EXPECT_EQ(Field(rows[0], 2), c.type);
    const uint64_t start = std::stoull(Field(rows[0], 0)), size = std::stoull(Field(rows[0], 1));
    EXPECT_GT(size * 512, 4 * kGiB);
    const std::string copy = Volume(c.n, start, size, "copy.img");
    std::string out;
    if (c.n == 1) {
      EXPECT_EQ(Shell("fsck.fat -n '" + copy + "' 2>&1", &out), 0) << out;
      EXPECT_EQ(Bytes(c.n, start * 512 + 0x52, 5), "FAT32");
      EXPECT_EQ(Shell("MTOOLS_SKIP_CHECK=1 mtype -i '" + copy + "' ::/DOCS/REPORT.BIN", &out), 0);
    } else {
      EXPECT_EQ(Shell("ntfsfix -n '" + copy + "' 2>&1", &out), 0) << out;
      EXPECT_EQ(Shell("ntfscat '" + copy + "' /DOCS/REPORT.BIN", &out), 0);
    }
    EXPECT_TRUE(out == report) << "REPORT.BIN differs on the copy";
    std::remove(copy.c_str());
  }
}

// ---- a single partition's copy ------------------------------------------------------

// A FAT16 partition copied by files onto an NTFS partition of another disk,
// its size set by hand to 150 MiB (the free space behind it taken): the
// destination partition is 150 MiB long, FAT16 (type 06, fsck.fat clean,
// the source's files), the disk's boot code is the source's while the rest
// of its sector 0 but the signature stays, and its other partition is
// untouched.
TEST_F(HandOffTest, APartitionCopyIsMadeAsPlannedForTheSourcesFileSystem) {
  pc_.AddDisk(DiskSpec{.number = 0, .sizeBytes = 128 * kMiB, .product = "Source Disk"});
  pc_.AddDisk(DiskSpec{.number = 1, .sizeBytes = 256 * kMiB, .product = "Other Disk"});
  Table(0, "label: dos\\nlabel-id: 0x5eed0505\\nstart=2048, size=98304, type=6\\nstart=100352, type=7\\n");
  const std::string file = Pattern(500000, 31);
  pc_.MakeFileSystem(0, 2048, 98304, "fat16", "SOURCE", {{"/DATA/FILE.BIN", file}});
  pc_.MakeFileSystem(0, 100352, 262144 - 100352, "ntfs", "OTHER", {});
  std::vector<uint8_t> code(440);
  const std::string pattern = Pattern(440, 9);
  std::copy(pattern.begin(), pattern.end(), code.begin());
  code[0] = 0x33;
  code[1] = 0xC0;
  pc_.WriteBytes(0, 0, code);
  Table(1, "label: dos\\nlabel-id: 0x0de50505\\nstart=2048, size=65536, type=7\\nstart=67584, size=131072, type=7\\n");
  pc_.MakeFileSystem(1, 2048, 65536, "ntfs", "KEEP", {{"/keep.txt", Pattern(100000, 32)}});
  pc_.MakeFileSystem(1, 67584, 131072, "ntfs", "TARGET", {});
  Boot();
  const std::string source = ImageHash(0);
  const std::string sectorBefore = Bytes(1, 0, 512);
  const std::string keptBefore = Bytes(1, 2048 * 512, 65536 * 512);

  // Rows: Disk 0, its two partitions, Disk 1, its two partitions.
  Script s;
  s.expect_dialog(130).tick(1027, 1).click(1007);
  s.expect_dialog(134).tick(1027, 5).click(1033).type(1017, "150").click(1126).click(1007).answer("yes");
  s.expect_dialog(136).click(1007).expect_dialog(191).click(1011).answer("ok");
  s.expect_dialog(138).expect_text(1024, "Completed").key("escape");
  std::string log;
  ASSERT_EQ(Wizard(s, &log), "");
  EXPECT_NE(log.find(kComplete), std::string::npos) << log;
  const std::vector<std::string> rows = Rows(1);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], "2048 65536 7");
  EXPECT_EQ(rows[1], "67584 307200 6") << "150 MiB, FAT16";
  const std::string copy = Volume(1, 67584, 307200, "copy.img");
  std::string out;
  EXPECT_EQ(Shell("fsck.fat -n '" + copy + "' 2>&1", &out), 0) << out;
  EXPECT_EQ(Bytes(1, 67584 * 512 + 0x36, 5), "FAT16");
  EXPECT_EQ(Shell("MTOOLS_SKIP_CHECK=1 mtype -i '" + copy + "' ::/DATA/FILE.BIN", &out), 0);
  EXPECT_TRUE(out == file) << "FILE.BIN differs on the copy";
  const std::string sector = Bytes(1, 0, 512);
  EXPECT_EQ(sector.substr(0, 440), Bytes(0, 0, 440)) << "the source's boot code";
  EXPECT_EQ(sector.substr(440, 4), Bytes(0, 440, 4)) << "the source's signature";
  EXPECT_EQ(sector.substr(444, 18), sectorBefore.substr(444, 18)) << "the first entry stays";
  EXPECT_EQ(sector.substr(478), sectorBefore.substr(478)) << "the empty entries and the boot signature stay";
  EXPECT_TRUE(Bytes(1, 2048 * 512, 65536 * 512) == keptBefore) << "the other partition is untouched";
  EXPECT_EQ(ImageHash(0), source);
}

// ---- state an earlier tool leaves ---------------------------------------------------

// A small PC for the summary's hand-offs: a source disk with one FAT16
// partition, an empty destination disk of the same size and a third disk
// the stand-alone scan reads.
class SummaryHandOffTest : public HandOffTest {
 protected:
  void SetUp() override {
    HandOffTest::SetUp();
    pc_.AddDisk(DiskSpec{.number = 0, .sizeBytes = 48 * kMiB, .product = "Source Disk"});
    pc_.AddDisk(DiskSpec{.number = 1, .sizeBytes = 48 * kMiB, .product = "Empty Disk"});
    pc_.AddDisk(DiskSpec{.number = 2, .sizeBytes = 8 * kMiB, .product = "Scanned Disk"});
    Table(0, "label: dos\\nlabel-id: 0x5eed0606\\nstart=2048, type=6\\n");
    pc_.MakeFileSystem(0, 2048, 98304 - 2048, "fat16", "DATA", {{"/A.TXT", "a\n"}});
    Boot();
  }
  // The stand-alone scan of disk 2 (the target page's row 3), run through
  // or cancelled before it starts.
  static void Scan(Script& s, bool cancel) {
    s.expect_dialog(154).tick(1028, 3).click(1039).answer("yes").expect_dialog(155);
    if (cancel) {
      s.click(1026).answer("yes");
    } else {
      s.click(1011).answer("ok").expect_dialog(193).click(1000);
    }
  }
  static void OpenScan() {
    WizardRunner wizard;
    PushScanPages(wizard);
    wizard.Run(CScanNewDiskPartition::IDD, nullptr);
  }
  // The source disk copied sector by sector onto disk 1, up to its summary.
  static void SectorCopy(Script& s) {
    s.expect_dialog(130).tick_text(1027, "Disk 0 ").click(1009).click(1007);
    s.expect_dialog(134).tick_text(1027, "Disk 1:").click(1007);
    s.expect_dialog(136).click(1007).expect_dialog(191).click(1011).answer("ok").expect_dialog(138);
  }
};

// After a finished stand-alone scan the clone's summary is the clone's: its
// heading and its rows.
TEST_F(SummaryHandOffTest, AfterAStandAloneScanTheSummaryIsTheClones) {
  Script s;
  Scan(s, false);
  SectorCopy(s);
  s.expect_text(1003, "Duplication Summary").expect_visible(1025).expect_text(1024, "Completed").key("escape");
  ASSERT_EQ(Play(s, [] { OpenScan(); RunCloneWizard(nullptr); }), "");
}

// After a scan cancelled before it started, the clone's summary still asks
// to shut down (prompt 208) as after any finished whole-disk copy.
TEST_F(SummaryHandOffTest, AfterACancelledScanTheSummaryStillOffersTheShutDown) {
  Script s;
  Scan(s, true);
  SectorCopy(s);
  s.click(1000).expect_dialog(208).click(1128);
  ASSERT_EQ(Play(s, [] { OpenScan(); RunCloneWizard(nullptr); }), "");
}

// A partition copied by files onto an empty disk that the destination page
// gave one partition: the summary asks to shut down (prompt 208), as for a
// whole disk.
TEST_F(SummaryHandOffTest, APartitionCopyOntoADiskThePagePreparedOffersTheShutDown) {
  Script s;
  s.expect_dialog(130).tick(1027, 1).click(1007);
  s.expect_dialog(134).tick_text(1027, "Disk 1:").expect_dialog(206).click(1122);
  s.expect_dialog(134).expect_enabled(1007).click(1007);
  s.expect_dialog(136).click(1007).expect_dialog(191).click(1011).answer("ok");
  s.expect_dialog(138).expect_text(1024, "Completed").click(1000).expect_dialog(208).click(1128);
  ASSERT_EQ(Wizard(s), "");
}

// ---- the manual sizing combo and the clone page's bars ---------------------------

// Manual sizing chosen before the destination is ticked: the tick enables
// the combo that chooses the partition to size.
TEST_F(HandOffTest, ManualSizingChosenFirstLeavesTheComboUsable) {
  pc_.AddDisk(DiskSpec{.number = 0, .sizeBytes = 64 * kMiB, .product = "Source Disk"});
  pc_.AddDisk(DiskSpec{.number = 1, .sizeBytes = 128 * kMiB, .product = "Larger Disk"});
  Table(0, "label: dos\\nstart=2048, type=6\\n");
  pc_.MakeFileSystem(0, 2048, 131072 - 2048, "fat16", "DATA", {});
  Boot();
  Script s;
  s.expect_dialog(130).tick_text(1027, "Disk 0 ").click(1007);
  s.expect_dialog(134).click(1033).expect_disabled(1029).tick_text(1027, "Disk 1:").expect_enabled(1029);
  s.expect_visible(1126).click(2);
  ASSERT_EQ(Wizard(s), "");
}

// The clone page as drawn (its picture, as the screenshot verb saves it):
// along the top row of each bar's outline, one run of outline colour per
// segment (its width) between gaps of white.
class BarProbe : public CClone {
 public:
  struct Run {
    int width;
    QRgb colour;
  };
  BOOL OnInitDialog() override {
    const BOOL result = CClone::OnInitDialog();
    GetWindowRect(&page_);
    GetDlgItem(1064)->GetWindowRect(&bars_[0]);
    GetDlgItem(1096)->GetWindowRect(&bars_[1]);
    return result;
  }
  // The runs of bar 0 (the source's) or 1 (the destination's) in `picture`.
  std::vector<Run> Runs(const QImage& picture, int bar) const {
    std::vector<Run> runs;
    const RECT& r = bars_[bar];
    const int y = r.top - page_.top;
    for (int x = r.left - page_.left; x < r.right - page_.left && x < picture.width(); ++x) {
      const QRgb c = picture.pixel(x, y) & 0xFFFFFF;
      if (c == 0xFFFFFF) continue;
      if (runs.empty() || (picture.pixel(x - 1, y) & 0xFFFFFF) == 0xFFFFFF || runs.back().colour != c)
        runs.push_back({0, c});
      ++runs.back().width;
    }
    return runs;
  }

 private:
  RECT page_{};
  RECT bars_[2] = {};
};

// The clone page of a partition copy outlines the copied partitions yellow
// and the others grey; a partition of a fraction of a pixel by its length
// still gets its 44 pixels.
TEST_F(HandOffTest, TheClonePageOutlinesWhatIsCopied) {
  pc_.AddDisk(DiskSpec{.number = 0, .sizeBytes = 4 * kGiB, .product = "Source Disk"});
  pc_.AddDisk(DiskSpec{.number = 1, .sizeBytes = 4 * kGiB, .product = "Other Disk"});
  // A 1 MiB partition on a 4 GiB disk: a fraction of a pixel by its length.
  Table(0, "label: dos\\nstart=2048, size=2048, type=7\\nstart=4096, size=131072, type=6\\n");
  pc_.MakeFileSystem(0, 4096, 131072, "fat16", "SOURCE", {});
  Table(1, "label: dos\\nstart=2048, size=131072, type=6\\nstart=133120, size=131072, type=6\\n");
  pc_.MakeFileSystem(1, 2048, 131072, "fat16", "ONE", {});
  pc_.MakeFileSystem(1, 133120, 131072, "fat16", "TWO", {});
  Boot();
  DetectSystemAndSpecialDisks();
  CloneSettings.copySourceDisk = ListedDiskIndex{0};
  CloneSettings.chosenDestinationDisk = ListedDiskIndex{1};
  CloneSettings.partitionMode = 1;
  CloneSettings.basicDuplication = 1;
  CloneSettings.copySourceStart = 4096;
  CloneSettings.copySourceLength = 131072;
  DestinationSelection.diskNumber = PhysicalDiskNumber{1};
  DestinationSelection.kind = kSelectionPartition;
  DestinationSelection.startSector = 133120;
  DestinationSelection.sectorCount = 131072;
  BarProbe page;
  Script s;
  s.expect_dialog(191).screenshot("clone-page.png").key("escape").answer("yes");
  const auto run = disk_fixture::RunHeadless(s, [&] { page.DoModal(); },
                                             [&](platform::ui::DriverOptions& o) { o.screenshots_dir = pc_.folder(); });
  ASSERT_EQ(run.failure, "") << run.log;
  const QImage picture = QImage(QString::fromStdString(pc_.folder() + "/clone-page.png")).convertToFormat(QImage::Format_RGB32);
  ASSERT_FALSE(picture.isNull());
  const QRgb yellow = 0xFFFF2A, grey = 0x7D7D7D;
  const auto source = page.Runs(picture, 0), destination = page.Runs(picture, 1);
  ASSERT_EQ(source.size(), 3u);  // the two partitions and the free tail
  EXPECT_GE(source[0].width, kMinimumSegmentWidth);
  EXPECT_EQ(source[0].colour, grey);
  EXPECT_EQ(source[1].colour, yellow) << "the source partition";
  EXPECT_EQ(source[2].colour, grey);
  ASSERT_EQ(destination.size(), 3u);
  EXPECT_EQ(destination[0].colour, grey);
  EXPECT_EQ(destination[1].colour, yellow) << "the destination partition";
  EXPECT_EQ(destination[2].colour, grey);
}

}  // namespace
