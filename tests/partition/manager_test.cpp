// The partition manager run headless by script on a simulated PC: the list
// and the bar of a disk with primaries, an extended partition with logical
// drives and free space; the context menu's offers for each kind of item;
// a primary partition created through the wizard and formatted (checked by
// sfdisk and fsck.fat), a logical drive removed from the middle of the chain
// (sfdisk), a GPT disk refused with a message and left unchanged, and a disk
// plugged in while the manager is open. Screenshots of the manager and the
// wizard pages in English and Japanese go to the test's folder.
#include "mainapp/partition/partition_manager_dialog.h"

#include <gtest/gtest.h>

#include <QImage>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "disk/disk_context.h"
#include "disk/disk_tables.h"
#include "fixture_partition.h"
#include "mainapp/partition/earlier_dialog.h"
#include "mainapp/partition/part_dialogs.h"
#include "mainapp/partition/partition_state.h"
#include "disk/partition_list.h"
#include "mainapp/records/disk_bars.h"
#include "platform/core/text.h"
#include "platform/fs/volume_set.h"
#include "platform/registry/registry.h"
#include "platform/storage/mount_manager.h"
#include "platform/ui/controls.h"
#include "platform/ui/device_events.h"
#include "platform/ui/headless_driver.h"
#include "program_support/language_table.h"
#include "program_support/number_text.h"
#include "program_support/shell_state.h"
#include "tests/support/headless_run.h"
#include "tests/support/text_pattern.h"

namespace {

using disk_fixture::DiskSpec;
using disk_fixture::Part;
using disk_fixture::SimulatedPc;
using partition_fixture::ReadTable;
using partition_fixture::Row;
using platform::ui::Script;

constexpr uint64_t MiB(uint64_t n) { return n * 2048; }

// The manager with a hook that runs when the dialog is set up.
class Manager : public CCreatePart1 {
 public:
  std::function<void(Manager&)> afterInit;
  BOOL OnInitDialog() override {
    BOOL r = CCreatePart1::OnInitDialog();
    if (afterInit) afterInit(*this);
    return r;
  }
  std::vector<std::vector<std::string>> Rows() {
    std::vector<std::vector<std::string>> out;
    auto* model = platform::ui::ModelOf<platform::ui::ListViewModel>(GetDlgItem(kList)->GetSafeHwnd());
    for (const auto& row : model->rows) {
      std::vector<std::string> texts;
      for (const auto& t : row.texts) texts.push_back(platform::to_utf8(t));
      out.push_back(texts);
    }
    return out;
  }
};

class PartitionManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ShellState.titleFontHeight = 15;
    ShellState.textFontHeight = 13;
    ShellState.messageCaption = u"Drummetworks";
    LayDisks();
    partition_fixture::InstallLanguageFiles(pc);
  }
  // The disks of the PC (before it boots).
  virtual void LayDisks() {
    pc.AddDisk(DiskSpec{.number = 0, .sizeBytes = 256ull << 20, .product = "Main Disk"});
    pc.WriteMbr(0, {{.start = MiB(1), .count = MiB(40), .mbrType = 0x06, .fs = "fat16", .label = "FIRST",
                     .files = {{"/DATA.BIN", std::string(10u << 20, 'd')}}},
                    {.start = MiB(80), .count = MiB(120), .mbrType = 0x0F},
                    {.start = MiB(81), .count = MiB(30), .mbrType = 0x06, .logical = true, .fs = "fat16", .label = "LOGA"},
                    {.start = MiB(120), .count = MiB(20), .mbrType = 0x06, .logical = true, .fs = "fat16", .label = "LOGB"},
                    {.start = MiB(150), .count = MiB(20), .mbrType = 0x06, .logical = true, .fs = "fat16", .label = "LOGC"}});
  }
  void Boot() {
    pc.Boot();
    platform::fs::ReleaseAllDrivers();
    DiskContext = DiskContextRecord{};
    PartitionManagerState = PartitionManagerStateRecord{};
    ASSERT_TRUE(partition_fixture::UseLanguage("English"));
  }
  // Runs the manager under `script`; the driver's failure or an empty text.
  std::string Run(Manager& manager, const Script& script, platform::ui::DriverOptions options = {}) {
    auto run = test_support::RunHeadless(script, [&] { manager.DoModal(); }, [&](platform::ui::DriverOptions& o) {
      std::ostream* log = o.log;
      o = options;
      o.log = log;
      o.screenshots_dir = ::testing::TempDir();
    });
    log_ = run.log;
    return test_support::FailureReport(run);
  }
  // Where map item `item` lies on the bar (the manager measured in a first run).
  CPoint Point(int item) {
    if (points_.empty()) {
      Manager probe;
      probe.afterInit = [&](Manager& m) {
        for (int i = 0; i < PartitionManagerState.diskMapCount; ++i) points_.push_back(m.ItemPoint(i));
      };
      EXPECT_EQ(Run(probe, Script().expect_dialog(233).click(2)), "");
    }
    return item >= 0 && item < static_cast<int>(points_.size()) ? points_[item] : CPoint(-1, -1);
  }
  // The labels under the bar's segments, as the manager draws them now.
  static std::vector<std::string> BarLabels() {
    std::vector<std::string> labels;
    const DiskBarStyle style = CCreatePart1::BarStyle();
    for (int i = 0; i < PartitionManagerState.diskMapCount; ++i)
      labels.push_back(platform::to_utf8(DiskBarSegmentLabel(PartitionManagerState.diskMap[i], i, style).GetString()));
    return labels;
  }
  // The list row of the disk whose model text holds `model` (a first run reads the list).
  int DiskRow(const std::string& model) {
    int found = -1;
    Manager first;
    first.afterInit = [&](Manager& self) {
      auto rows = self.Rows();
      for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].size() > 1 && rows[i][1].find(model) != std::string::npos) found = static_cast<int>(i);
    };
    EXPECT_EQ(Run(first, Script().expect_dialog(233).click(2)), "");
    return found;
  }

  // Formats the partition at `at` of the bar with `fileSystem` ("NTFS" or
  // "FAT") through the manager's Format command (quick); the driver's failure
  // or an empty text.
  std::string FormatAs(CPoint at, const char* fileSystem, const char* screenshot = nullptr) {
    Manager manager;
    Script script = BarMenu(at, CCreatePart1::kFormat);
    script.expect_dialog(237).select_text(1030, fileSystem).click(1167);
    if (screenshot) script.screenshot(screenshot);
    script.click(1007);
    return Run(manager, FormatsAndCloses(script));
  }
  // The outside checker finds a sound volume of `fileSystem` at [start,
  // start + count) of disk 0 (ntfs-3g's ntfsfix for "NTFS", fsck.fat for
  // "FAT"), and blkid names it so.
  void ExpectVolume(const std::string& fileSystem, uint64_t start, uint64_t count) {
    const bool ntfs = fileSystem == "NTFS";
    std::string out;
    std::string volume = pc.ExtractVolume(0, start, count, "formatted.img");
    EXPECT_EQ(disk_fixture::Shell((ntfs ? "ntfsfix -n " : "fsck.fat -n ") + volume, &out), 0) << out;
    EXPECT_EQ(disk_fixture::Shell("blkid -o value -s TYPE " + volume, &out), 0);
    EXPECT_EQ(out, ntfs ? "ntfs\n" : "vfat\n");
  }
  // The manager's script up to the bar menu's `command` on the item at `at`;
  // with a `diskRow`, of the disk listed in that row, picked first.
  static Script BarMenu(CPoint at, UINT command, int diskRow = -1) {
    Script script;
    script.expect_dialog(233);
    if (diskRow >= 0) script.select(CCreatePart1::kList, diskRow).wait(3000);  // the disk's map is rebuilt
    script.rclick_at(CCreatePart1::kBarFrame, at.x, at.y).menu(command);
    return script;
  }
  // The pixels of the pie's free (magenta) and used (navy) colours in the
  // picture `file` of the properties page (the legend swatches lie in its
  // left third, left out).
  static std::pair<int, int> PieColours(const std::string& file) {
    QImage shot(QString::fromStdString(::testing::TempDir() + "/" + file));
    EXPECT_FALSE(shot.isNull()) << file;
    int magenta = 0, navy = 0;
    for (int y = 0; y < shot.height(); ++y)
      for (int x = shot.width() / 3; x < shot.width(); ++x) {
        QRgb c = shot.pixel(x, y);
        if (c == qRgb(255, 0, 255)) ++magenta;
        if (c == qRgb(0, 0, 128)) ++navy;
      }
    return {magenta, navy};
  }
  // The open page's picture (NAME-LANGUAGE.png), then its Cancel (or OK) and
  // the manager's Close.
  static Script& PictureAndClose(Script& script, const std::string& name, const char* language) {
    return script.screenshot(name + "-" + language + ".png").click(2).expect_dialog(233).click(2);
  }
  // The format page (216) runs to its end, the manager says the drive was
  // formatted, and the manager closes.
  static Script& FormatsAndCloses(Script& script) {
    return script.expect_dialog(216).wait(60000).answer("ok").expect_dialog(233).click(2);
  }

  SimulatedPc pc;
  std::vector<CPoint> points_;
  std::string log_;
};

TEST_F(PartitionManagerTest, ListsLetteredPartitionsAndDrawsTheWholeDisk) {
  Boot();
  for (const char* language : {"English", "Japanese"}) {
    SCOPED_TRACE(language);
    ASSERT_TRUE(partition_fixture::UseLanguage(language));
    Manager manager;
    std::vector<std::vector<std::string>> rows;
    manager.afterInit = [&](Manager& m) { rows = m.Rows(); };
    ASSERT_EQ(Run(manager, Script().expect_dialog(233).screenshot(std::string("manager-") + language + ".png").click(2)),
              "");
    ASSERT_EQ(rows.size(), 5u);  // the disk and its four lettered partitions
    const std::string diskText = platform::to_utf8(std::u16string(LookupString(u"IDS_Drive").GetString())) + "0 ";
    const std::string partText = "  " + platform::to_utf8(std::u16string(LookupString(u"IDS_Partition").GetString()));
    EXPECT_EQ(rows[0][0], diskText);
    EXPECT_NE(rows[0][1].find("Main Disk"), std::string::npos);
    EXPECT_LE(rows[0].size(), 3u) << "the disk row shows no used total";
    // Each partition row: its letter and type, a size and the used space of
    // its volume; its DiskListRows entry points at the disk row and holds the
    // start and length sfdisk reads from the image.
    const std::vector<Row> data = partition_fixture::DataRows(ReadTable(pc.Image(0), 512));
    ASSERT_EQ(data.size(), 4u);
    ASSERT_EQ(DiskListRows.rowCount, 5);
    EXPECT_EQ(DiskListRows.rowKind[0], -1);
    for (int r = 1; r <= 4; ++r) {
      SCOPED_TRACE(r);
      ASSERT_EQ(rows[r].size(), 4u);
      EXPECT_EQ(rows[r][0], partText);
      EXPECT_TRUE(test_support::WholeMatch(rows[r][1], R"(\([A-Z]:\)  .+)")) << rows[r][1];
      EXPECT_FALSE(rows[r][2].empty());
      EXPECT_FALSE(rows[r][3].empty());
      EXPECT_EQ(DiskListRows.rowKind[r], 0);
      EXPECT_EQ(DiskListRows.rowStart[r], data[r - 1].start);
      EXPECT_EQ(DiskListRows.rowLength[r], data[r - 1].count);
    }
    // The bar: P1, free, L1, L2, L3 (the 9 MiB between L1 and L2 are too
    // small for an item), free in the extended partition, free after it.
    const auto& s = PartitionManagerState;
    ASSERT_EQ(s.diskMapCount, 7);
    EXPECT_EQ(s.diskMap[1].partitionIndex, -1);
    EXPECT_EQ(s.diskMap[1].outsideExtended, 1);
    EXPECT_EQ(s.diskMap[5].partitionIndex, -1);
    EXPECT_EQ(s.diskMap[5].outsideExtended, 0);
    EXPECT_EQ(s.diskMap[6].outsideExtended, 1);
    for (int i = 0; i < s.diskMapCount; ++i) EXPECT_GE(s.diskMap[i].pixelWidth, 44);
  }
}

// Which commands the bar's menu offers on each kind of item: the script
// picks an offered command and escapes; a disabled pick fails the script.
// The bar is a keyboard stop after the list: Tab reaches it, the arrows,
// Home and End move its cursor from segment to segment (as clicks on them
// do), and Shift+F10 or the Menu key opens the menu of the segment under
// the cursor.
TEST_F(PartitionManagerTest, TheBarTakesTabItsKeysMoveTheCursorAndShiftF10OpensItsMenu) {
  Boot();
  struct Case {
    std::vector<const char*> keys;
    const char* menuKey;
    int cursor;  // -1: the last segment
  };
  const Case cases[] = {{{"end", "home", "right", "left"}, "shift+f10", 0}, {{"home", "end"}, "menu", -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.menuKey);
    Manager manager;
    HWND bar = nullptr;
    Script script;
    script.expect_dialog(233).key("tab");
    for (const char* k : c.keys) script.key(k);
    // Properties is offered on every segment but free space; the last
    // segment here is free space, whose menu offers a new partition.
    const UINT pick = c.cursor == 0 ? CCreatePart1::kProperties : CCreatePart1::kNewPartition;
    script.key(c.menuKey).menu(pick);
    script.expect_dialog(c.cursor == 0 ? 238 : 236).click(2).expect_dialog(233).click(2);
    manager.afterInit = [&](Manager& m) {
      m.GetDlgItem(CCreatePart1::kList)->SetFocus();
      bar = ::GetDlgItem(m.GetSafeHwnd(), CPartitionBarKeys::kId);
    };
    ASSERT_EQ(Run(manager, script), "") << log_;
    ASSERT_NE(bar, nullptr);
    const int last = PartitionManagerState.diskMapCount - 1;
    EXPECT_EQ(PartitionManagerState.cursorItem, c.cursor < 0 ? last : c.cursor);
  }
}

TEST_F(PartitionManagerTest, BarMenuOffersWhatTheItemAllows) {
  Boot();
  const CPoint freeOutside = Point(1), logical = Point(2), lastLogical = Point(4), freeInside = Point(5), last = Point(6);
  struct Case {
    CPoint at;
    UINT pick;
    bool allowed;
  };
  const Case cases[] = {
      {freeOutside, CCreatePart1::kNewLogicalDrive, false}, {freeOutside, CCreatePart1::kFormat, false},
      {freeInside, CCreatePart1::kNewPartition, false},     {logical, CCreatePart1::kNewPartition, false},
      {logical, CCreatePart1::kResize, false},              {lastLogical, CCreatePart1::kResize, true},
      {last, CCreatePart1::kResize, false},                 {freeInside, CCreatePart1::kNewLogicalDrive, true},
      {CPoint(5, -6), CCreatePart1::kDelete, false},        {CPoint(5, -6), CCreatePart1::kProperties, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.at.x) + "," + std::to_string(c.at.y) + " pick " + std::to_string(c.pick));
    Manager manager;
    Script script = BarMenu(c.at, c.pick);
    if (c.allowed) script.key("escape");  // the page the command opened
    script.click(2);
    std::string failure = Run(manager, script);
    if (c.allowed)
      EXPECT_EQ(failure, "");
    else
      EXPECT_NE(failure.find("is disabled"), std::string::npos) << failure;
  }
}

TEST_F(PartitionManagerTest, NewPrimaryThroughTheWizardIsCreatedAndFormatted) {
  Boot();
  const CPoint gap = Point(1);
  Manager manager;
  Script script = BarMenu(gap, CCreatePart1::kNewPartition);
  script.expect_dialog(236)
      // Typed after the 39 the page shows: 391 MB, more than the free
      // item holds, which takes the item's exact length, and says so.
      .type(1136, "1")
      .click(1133)
      .answer("ok")
      .expect_text(1136, "39")
      .screenshot("wizard-1.png")
      .click(1161)
      .expect_dialog(242)
      .click(1032)
      .select_text(1030, "FAT")
      .screenshot("wizard-2.png")
      .click(1161)
      .expect_dialog(243)
      .screenshot("wizard-3.png")
      .click(1161)
      .expect_dialog(216)  // the format runs
      .wait(60000)
      .answer("ok")  // and ends with a word, as the Format command's does
      .expect_dialog(233)
      .click(2);
  ASSERT_EQ(Run(manager, script), "");
  EXPECT_NE(log_.find(" was formatted: it now holds an empty FAT file system."), std::string::npos) << log_;
  auto rows = ReadTable(pc.Image(0), 512);
  partition_fixture::ExpectSound(rows);
  const Row* added = nullptr;
  for (const Row& r : rows)
    if (r.start == MiB(41)) added = &r;
  ASSERT_NE(added, nullptr) << log_;
  EXPECT_EQ(added->count, MiB(39));
  ExpectVolume("FAT", added->start, added->count);
}

// Next and Back along the create wizard: each page comes back with the
// choices it was left with, and Cancel on the summary creates nothing.
TEST_F(PartitionManagerTest, NextAndBackWalkTheCreateWizardAndCancelCreatesNothing) {
  Boot();
  const auto before = ReadTable(pc.Image(0), 512);
  Manager manager;
  Script script = BarMenu(Point(1), CCreatePart1::kNewPartition);
  script.expect_dialog(236)
      .click(1161)
      .expect_dialog(242)
      .click(1032)
      .click(1161)
      .expect_dialog(243)
      .click(4)
      .expect_dialog(242)
      .expect_checked(1032)
      .click(1163)
      .expect_dialog(236)
      .expect_text(1136, "39")
      .click(1161)
      .expect_dialog(242)
      .click(1161)
      .expect_dialog(243)
      .click(2)
      .expect_dialog(233)
      .click(2);
  ASSERT_EQ(Run(manager, script), "");
  EXPECT_EQ(PartitionManagerState.createConfirmed, 0);
  EXPECT_EQ(ReadTable(pc.Image(0), 512), before);
}

TEST_F(PartitionManagerTest, DeletingTheMiddleLogicalDriveKeepsTheChain) {
  Boot();
  const CPoint middle = Point(3);  // L2 at 120 MiB
  Manager manager;
  Script script = BarMenu(middle, CCreatePart1::kDelete);
  script.answer("yes")
      .expect_dialog(233)
      .click(2);
  ASSERT_EQ(Run(manager, script), "");
  auto rows = partition_fixture::DataRows(ReadTable(pc.Image(0), 512));
  EXPECT_EQ(rows, (std::vector<Row>{{MiB(1), MiB(40), 6}, {MiB(81), MiB(30), 6}, {MiB(150), MiB(20), 6}}));
}

// A command the second disk cannot take is refused with a message, and the
// disk is left as it was, sector for sector.
struct RefusedCase {
  const char* name;
  bool gpt;                 // the disk holds a GPT, else an MBR
  disk_fixture::Part part;  // the table's first partition (a second follows on a GPT)
  CPoint at;                // where the bar is right-clicked
  UINT command;
  const char* message;      // what the log then holds
};

void PrintTo(const RefusedCase& c, std::ostream* out) { *out << c.name; }

class RefusedCommandTest : public PartitionManagerTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedCommandTest, ShowsAMessageAndLeavesTheDiskAlone) {
  const RefusedCase& c = GetParam();
  pc.AddDisk(DiskSpec{.number = 1, .sizeBytes = 128ull << 20, .product = "Second Disk"});
  if (c.gpt)
    pc.WriteGpt(1, {c.part, {.start = MiB(60), .count = MiB(20)}});
  else
    pc.WriteMbr(1, {c.part});
  Boot();
  const uint64_t before = partition_fixture::HashSectors(pc, 1, 0, MiB(128));
  const int diskRow = DiskRow("Second Disk");
  ASSERT_GE(diskRow, 0);
  Manager manager;
  Script script = BarMenu(c.at, c.command, diskRow);
  script.answer("ok")
      .expect_dialog(233)
      .click(2);
  ASSERT_EQ(Run(manager, script), "");
  EXPECT_NE(log_.find(c.message), std::string::npos) << log_;
  EXPECT_EQ(log_.find("dialog 216"), std::string::npos) << "no format page runs\n" << log_;
  EXPECT_EQ(partition_fixture::HashSectors(pc, 1, 0, MiB(128)), before);
}

INSTANTIATE_TEST_SUITE_P(
    PartitionManager, RefusedCommandTest,
    ::testing::Values(
        // A new partition asked for outside any item of a GPT disk.
        RefusedCase{"GptDisk", true, {.start = MiB(1), .count = MiB(20)}, CPoint(5, -6), CCreatePart1::kNewPartition,
                    "GPT partition table"},
        // A format of a Linux partition, which has no drive letter (the first
        // item, near the bar's left edge).
        RefusedCase{"PartitionWithoutALetter", false, {.start = MiB(1), .count = MiB(40), .mbrType = 0x83},
                    CPoint(10, 10), CCreatePart1::kFormat, "could not be formatted"}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

TEST_F(PartitionManagerTest, PluggedInDiskJoinsTheListWhileOpen) {
  pc.AddDisk(DiskSpec{.number = 1, .sizeBytes = 64ull << 20, .sectorSize = 4096, .product = "Plugged Disk"});
  pc.SetIni("disk 1", "attached", "no");
  Boot();
  Manager manager;
  platform::ui::DriverOptions options;
  options.device_hook = [&](bool arrive, int disk, std::string*) {
    pc.SetIni("disk " + std::to_string(disk), "attached", arrive ? "yes" : "no");
    platform::storage::PollDeviceChanges();
    return true;
  };
  size_t before = 0;
  manager.afterInit = [&](Manager& m) { before = m.Rows().size(); };
  Script script;
  script.expect_dialog(233).device(true, 1).wait(100).click(2);
  platform::ui::ConnectDeviceNotifications();
  std::string failure = Run(manager, script, options);
  platform::ui::DisconnectDeviceNotifications();
  ASSERT_EQ(failure, "");
  EXPECT_EQ(before, 5u);

  bool found = false;
  for (int i = 1; i <= DiskContext.diskCount && i <= kMaxListedDisks; ++i)
    if (platform::to_utf8(DiskContext.listedModel[i].GetString()).find("Plugged Disk") != std::string::npos) found = true;
  EXPECT_TRUE(found);
  EXPECT_EQ(DiskListRows.rowCount, 6) << log_;
}

// The last logical drive (F:, FAT16 at 150 MiB, free space behind it up to
// 200 MiB) holds a file system that cannot grow with its entry: Resize says
// so and names it, and neither the table (sfdisk) nor the volume (fsck.fat,
// its bytes) changes.
TEST_F(PartitionManagerTest, ResizeOfAPartitionWithAFileSystemSaysOnlyTheEntryWouldGrow) {
  Boot();
  const CPoint lastLogical = Point(4);
  const auto table = ReadTable(pc.Image(0), 512);
  const uint64_t before = partition_fixture::HashSectors(pc, 0, MiB(150), MiB(50));
  Manager manager;
  Script script = BarMenu(lastLogical, CCreatePart1::kResize);
  script.answer("ok").expect_dialog(233).click(2);
  ASSERT_EQ(Run(manager, script), "");
  EXPECT_TRUE(test_support::Search(log_, "The FAT file system on [D-Z]: cannot grow with its partition: only "
                                                 "the partition's table entry would grow"))
      << log_;
  EXPECT_EQ(log_.find("dialog 235"), std::string::npos) << "no resize page opens\n" << log_;
  EXPECT_EQ(ReadTable(pc.Image(0), 512), table);
  EXPECT_EQ(partition_fixture::HashSectors(pc, 0, MiB(150), MiB(50)), before);
  ExpectVolume("FAT", MiB(150), MiB(20));
}

// A partition without a file system grows: its entry takes the free space
// behind it (sfdisk). A format done just before with Quick Format ticked
// leaves its option behind, and the resize must not format the grown
// partition with it: the partition stays without a file system.
TEST_F(PartitionManagerTest, ResizeOfAPartitionWithoutAFileSystemGrowsItAndFormatsNothing) {
  pc.WriteBytes(0, MiB(150) * 512, std::string(1u << 20, '\0'));  // L3's file system is gone
  Boot();
  ASSERT_EQ(FormatAs(Point(2), "FAT"), "") << log_;  // L1, quick
  Manager manager;
  Script script = BarMenu(Point(4), CCreatePart1::kResize);
  script.expect_dialog(235).expect_text(1136, "50").click(1007).expect_dialog(233).click(2);
  ASSERT_EQ(Run(manager, script), "") << log_;
  EXPECT_EQ(log_.find("dialog 216"), std::string::npos) << "nothing is formatted\n" << log_;
  auto rows = ReadTable(pc.Image(0), 512);
  partition_fixture::ExpectSound(rows);
  EXPECT_EQ(partition_fixture::DataRows(rows),
            (std::vector<Row>{{MiB(1), MiB(40), 6}, {MiB(81), MiB(30), 6}, {MiB(120), MiB(20), 6}, {MiB(150), MiB(50), 6}}));
  std::string type;
  disk_fixture::Shell("blkid -p -o value -s TYPE " + pc.ExtractVolume(0, MiB(150), MiB(50), "grown.img"), &type);
  EXPECT_EQ(type, "") << "the grown partition was formatted";
}

// The resize page of the last logical drive (left without a file system, so
// that it may grow) never offers less than its length, and Cancel keeps the table.
TEST_F(PartitionManagerTest, ResizeNeverShrinksAndCancelKeepsTheTable) {
  pc.WriteBytes(0, MiB(150) * 512, std::string(1u << 20, '\0'));
  Boot();
  const CPoint lastLogical = Point(4);
  for (const char* typed : {"1", "5", ""}) {
    SCOPED_TRACE(typed);
    const auto table = ReadTable(pc.Image(0), 512);
    Manager manager;
    Script script = BarMenu(lastLogical, CCreatePart1::kResize);
    script.expect_dialog(235);
    if (std::string(typed) == "1") {
      // "501" after the 50 the page shows is more than the 50 MB maximum:
      // the maximum is taken, and a message says so.
      script.type(1136, typed).click(1133).answer("ok").expect_text(1136, "50");
    } else if (*typed) {
      // "5" in place of the whole text is less than the current 20 MB, the
      // minimum: never less.
      script.type(1136, "").key("ctrl+a").type(1136, typed).click(1133).answer("ok").expect_text(1136, "20");
    }
    script.click(2).expect_dialog(233).click(2);
    ASSERT_EQ(Run(manager, script), "");
    EXPECT_EQ(PartitionManagerState.minSectors, static_cast<int64_t>(MiB(20)));
    EXPECT_EQ(ReadTable(pc.Image(0), 512), table);
  }
}

TEST_F(PartitionManagerTest, FormatWritesTheChosenFileSystemAndKeepsTheOthers) {
  Boot();
  // L1 (D:): the formatter leaves C: alone outside WinPE.
  const CPoint first = Point(2);
  const uint64_t primary = partition_fixture::HashSectors(pc, 0, MiB(1), MiB(40));
  ASSERT_EQ(FormatAs(first, "NTFS", "format.png"), "");
  ExpectVolume("NTFS", MiB(81), MiB(30));
  EXPECT_EQ(partition_fixture::HashSectors(pc, 0, MiB(1), MiB(40)), primary);
  // The logical drive's type follows its new file system; the others keep theirs.
  EXPECT_EQ(partition_fixture::DataRows(ReadTable(pc.Image(0), 512)),
            (std::vector<Row>{{MiB(1), MiB(40), 6}, {MiB(81), MiB(30), 7}, {MiB(120), MiB(20), 6}, {MiB(150), MiB(20), 6}}));
}

// The formatter keeps a scratch image in the host's temporary folder: a
// folder that cannot take it (missing, a file in its place) or has too
// little room stops Format before anything is written, with a message that
// names the folder and what it lacks, not only "could not be formatted".
TEST_F(PartitionManagerTest, FormatNamesATemporaryFolderThatCannotServeIt) {
  Boot();
  const CPoint first = Point(2);
  const uint64_t before = partition_fixture::HashSectors(pc, 0, MiB(81), MiB(30));
  const std::string file = pc.folder() + "-not-a-folder";
  ASSERT_EQ(disk_fixture::Shell("touch " + file), 0);
  const char* saved = getenv("TMPDIR");
  const std::string keep = saved ? saved : "";
  for (const std::string& folder : {pc.folder() + "-missing", file}) {
    SCOPED_TRACE(folder);
    setenv("TMPDIR", folder.c_str(), 1);
    Manager manager;
    Script script = BarMenu(first, CCreatePart1::kFormat);
    script.expect_dialog(237).select_text(1030, "NTFS").click(1167).click(1007);
    script.answer("ok").expect_dialog(233).click(2);
    const std::string failure = Run(manager, script);
    if (saved) setenv("TMPDIR", keep.c_str(), 1);
    else unsetenv("TMPDIR");
    ASSERT_EQ(failure, "");
    EXPECT_NE(log_.find("The drive was not formatted: the temporary folder " + folder), std::string::npos) << log_;
    EXPECT_EQ(log_.find("dialog 216"), std::string::npos) << "no format started";
    EXPECT_EQ(partition_fixture::HashSectors(pc, 0, MiB(81), MiB(30)), before);
  }
  disk_fixture::Shell("rm -f " + file);
}

// C: holds the running system (the machine's Windows folder is C:\\Windows):
// Delete and Format on it are refused before any question or page with a
// message that names it, and the disk stays byte for byte as it was (cmp);
// also when the program itself runs from a drive X: (the machine still runs
// Windows from C:).
TEST_F(PartitionManagerTest, TheRunningSystemPartitionIsNeitherDeletedNorFormatted) {
  Boot();
  const CPoint system = Point(0);
  const std::string copy = pc.folder() + "/disk0.before";
  ASSERT_EQ(disk_fixture::Shell("cp '" + pc.Image(0) + "' '" + copy + "'"), 0);
  const std::pair<UINT, const char*> commands[] = {
      {CCreatePart1::kDelete, "C: holds the running Windows system and cannot be deleted while Windows runs from it."},
      {CCreatePart1::kFormat, "C: holds the running Windows system and cannot be formatted while Windows runs from it."}};
  for (const auto& [command, message] : commands) {
    SCOPED_TRACE(message);
    Manager manager;
    ASSERT_EQ(Run(manager, BarMenu(system, command).answer("ok").expect_dialog(233).click(2)), "");
    EXPECT_NE(log_.find(message), std::string::npos) << log_;
    EXPECT_EQ(log_.find("Are you sure"), std::string::npos) << log_;
    EXPECT_EQ(log_.find("dialog 237"), std::string::npos) << "no format page opens\n" << log_;
    EXPECT_EQ(disk_fixture::Shell("cmp '" + pc.Image(0) + "' '" + copy + "'"), 0);
  }
  ShellState.winPEMode = 1;
  Manager manager;
  ASSERT_EQ(Run(manager, BarMenu(system, CCreatePart1::kDelete).answer("ok").expect_dialog(233).click(2)), "");
  EXPECT_NE(log_.find(commands[0].second), std::string::npos) << "the program's own drive says nothing\n" << log_;
  EXPECT_EQ(log_.find("Are you sure"), std::string::npos) << log_;
  EXPECT_EQ(disk_fixture::Shell("cmp '" + pc.Image(0) + "' '" + copy + "'"), 0);
}

// Disk 0 as Windows lays it out with a "System Reserved" partition, made by
// sfdisk and mkntfs: p1 NTFS, active, holding the boot files; p2 NTFS holding
// the Windows folder. The letters each volume gets are set through the
// registry's mounted devices; the machine's OS facts name the Windows drive.
class SystemReservedTest : public PartitionManagerTest, public ::testing::WithParamInterface<int> {
 protected:
  static constexpr uint32_t kSignature = 0x5EED0001;
  static constexpr uint64_t kBootStart = 2048, kBootCount = MiB(100);
  static constexpr uint64_t kWindowsStart = kBootStart + kBootCount, kWindowsCount = MiB(140);

  void LayDisks() override {
    pc.AddDisk(DiskSpec{.number = 0, .sizeBytes = 256ull << 20, .product = "System Disk"});
    const std::string script = "label: dos\nlabel-id: 0x5EED0001\nstart=2048, size=204800, type=7, bootable\n"
                               "start=206848, size=286720, type=7\n";
    ASSERT_EQ(disk_fixture::Shell("printf '" + script + "' | sfdisk -q '" + pc.Image(0) + "'"), 0);
    pc.MakeFileSystem(0, kBootStart, kBootCount, "ntfs", "SYSRES", {{"/bootmgr", "boot manager"}});
    pc.MakeFileSystem(0, kWindowsStart, kWindowsCount, "ntfs", "WINDOWS", {});
  }

  // Boots with the boot partition lettered `boot` and the Windows partition
  // `windows` (0: no letter; new volumes then get none either), the
  // machine's Windows folder on `windows`.
  void BootWithLetters(char boot, char windows) {
    Boot();
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\MountedDevices", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    for (char letter = 'C'; letter <= 'Z'; ++letter)
      RegDeleteValueW(key, (u"\\DosDevices\\" + std::u16string(1, letter) + u":").c_str());
    for (const auto& [letter, start] : {std::pair{boot, kBootStart}, {windows, kWindowsStart}}) {
      if (!letter) continue;
      uint8_t id[12];
      for (int i = 0; i < 4; ++i) id[i] = static_cast<uint8_t>(kSignature >> (8 * i));
      for (int i = 0; i < 8; ++i) id[4 + i] = static_cast<uint8_t>((start * 512) >> (8 * i));
      const std::u16string name = u"\\DosDevices\\" + std::u16string(1, letter) + u":";
      ASSERT_EQ(RegSetValueExW(key, name.c_str(), 0, REG_BINARY, id, sizeof id), ERROR_SUCCESS);
    }
    RegCloseKey(key);
    HKEY mountMgr = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\MountMgr", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &mountMgr, nullptr),
              ERROR_SUCCESS);
    const DWORD noAutoMount = 1;
    RegSetValueExW(mountMgr, u"NoAutoMount", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&noAutoMount),
                   sizeof noAutoMount);
    RegCloseKey(mountMgr);
    if (windows) {
      pc.SetIni("os", "windows_folder", std::string(1, windows) + ":\\Windows");
      pc.SetIni("os", "system_folder", std::string(1, windows) + ":\\Windows\\System32");
    }
    Boot();
  }

  // Delete and Format of the bar's item `item` are refused before any
  // question or page, with a message that holds `named`; the disk stays as it
  // was (cmp).
  void ExpectRefused(int item, const std::string& named) {
    const CPoint at = Point(item);
    const std::string copy = pc.folder() + "/disk0.before";
    ASSERT_EQ(disk_fixture::Shell("cp '" + pc.Image(0) + "' '" + copy + "'"), 0);
    for (const auto& [command, verb] : {std::pair{CCreatePart1::kDelete, "deleted"}, {CCreatePart1::kFormat, "formatted"}}) {
      SCOPED_TRACE(verb);
      Manager manager;
      ASSERT_EQ(Run(manager, BarMenu(at, command).answer("ok").expect_dialog(233).click(2)), "");
      if (!named.empty()) {
        EXPECT_NE(log_.find(named + " holds the running Windows system and cannot be " + verb), std::string::npos)
            << log_;
      } else {
        // No letter: the partition is named by its type and size.
        EXPECT_TRUE(test_support::Search(log_, std::string("NTFS.* 100 MB holds the running Windows system and cannot be ") +
                                                   verb))
            << log_;
      }
      EXPECT_EQ(log_.find("Are you sure"), std::string::npos) << log_;
      EXPECT_EQ(log_.find("dialog 237"), std::string::npos) << "no format page opens\n" << log_;
      EXPECT_EQ(disk_fixture::Shell("cmp '" + pc.Image(0) + "' '" + copy + "'"), 0);
    }
  }
};
class SystemReservedWinPeTest : public SystemReservedTest {};

// The boot partition and the Windows partition, whatever letters they carry
// (or none), and whatever drive the program itself runs from, are neither
// deleted nor formatted: refused by name before any question.
TEST_P(SystemReservedTest, TheBootAndWindowsPartitionsAreRefusedWhateverTheirLetters) {
  struct Case {
    char boot, windows;
    bool programOnX;
  };
  const Case cases[] = {{'C', 'E', false}, {'D', 'C', true}, {0, 'C', false}};
  const Case& c = cases[GetParam()];
  BootWithLetters(c.boot, c.windows);
  ShellState.winPEMode = c.programOnX;
  // The bar: the boot partition, the Windows partition, free space.
  ASSERT_NE(Point(1).x, -1);
  ASSERT_EQ(PartitionManagerState.diskMap[0].start, kBootStart);
  if (c.boot)
    ASSERT_EQ(PartitionManagerState.diskMap[0].driveLetter, c.boot);
  else
    ASSERT_LE(PartitionManagerState.diskMap[0].driveLetter, 0);
  ASSERT_EQ(PartitionManagerState.diskMap[1].driveLetter, c.windows);
  ExpectRefused(0, c.boot ? std::string(1, c.boot) + ":" : std::string());
  ExpectRefused(1, std::string(1, c.windows) + ":");
  EXPECT_EQ(partition_fixture::DataRows(ReadTable(pc.Image(0), 512)),
            (std::vector<Row>{{kBootStart, kBootCount, 7}, {kWindowsStart, kWindowsCount, 7}}));
}
INSTANTIATE_TEST_SUITE_P(Layouts, SystemReservedTest, ::testing::Values(0, 1, 2));

// A WinPE machine runs its system from the RAM drive X:, on no disk: the
// disk's boot and Windows partitions are no running system's, so Delete asks
// (and No leaves the disk as it was) and Format opens its page.
TEST_F(SystemReservedWinPeTest, UnderWinPeTheDiskSystemPartitionsMayBeChanged) {
  pc.SetIni("os", "winpe", "yes");
  pc.SetIni("os", "windows_folder", "X:\\Windows");
  pc.SetIni("os", "system_folder", "X:\\Windows\\System32");
  std::filesystem::create_directories(pc.folder() + "/ramdrive/Windows/System32");
  pc.AppendIni("[mount ramdrive]\npath = X:\nhost = ramdrive\ndrive_type = ramdisk");
  BootWithLetters('C', 0);
  ShellState.winPEMode = 1;
  const std::string copy = pc.folder() + "/disk0.before";
  const CPoint boot = Point(0);
  ASSERT_EQ(disk_fixture::Shell("cp '" + pc.Image(0) + "' '" + copy + "'"), 0);
  Manager asked;
  ASSERT_EQ(Run(asked, BarMenu(boot, CCreatePart1::kDelete).answer("no").expect_dialog(233).click(2)), "");
  EXPECT_NE(log_.find("Are you sure"), std::string::npos) << log_;
  Manager format;
  ASSERT_EQ(Run(format, BarMenu(boot, CCreatePart1::kFormat).expect_dialog(237).click(2).expect_dialog(233).click(2)), "");
  EXPECT_EQ(disk_fixture::Shell("cmp '" + pc.Image(0) + "' '" + copy + "'"), 0);
}

// A volume whose lock is refused is in use by another program (the
// platform's lock_refusals: the first lock of the disk is refused): Delete is
// refused with its name and nothing is written; once it is free, the same
// Delete removes it (sfdisk).
TEST_F(PartitionManagerTest, AVolumeInUseIsNotDeleted) {
  pc.SetIni("disk 0", "lock_refusals", "1");
  Boot();
  const CPoint middle = Point(3);  // L2 at 120 MiB
  const auto table = ReadTable(pc.Image(0), 512);
  Manager manager;
  ASSERT_EQ(Run(manager, BarMenu(middle, CCreatePart1::kDelete).answer("ok").expect_dialog(233).click(2)), "");
  EXPECT_TRUE(test_support::Search(log_, "[D-Z]: is in use by a program and cannot be deleted")) << log_;
  EXPECT_EQ(ReadTable(pc.Image(0), 512), table);
  Manager again;
  ASSERT_EQ(Run(again, BarMenu(middle, CCreatePart1::kDelete).answer("yes").expect_dialog(233).click(2)), "");
  EXPECT_EQ(partition_fixture::DataRows(ReadTable(pc.Image(0), 512)),
            (std::vector<Row>{{MiB(1), MiB(40), 6}, {MiB(81), MiB(30), 6}, {MiB(150), MiB(20), 6}}));
}

// Deleting a partition with free space before it and a partition after it:
// the free space and the freed space merge, and the next partition takes the
// deleted one's place in the bar. The wait finds the change at the deleted
// partition's start and ends at once, without the message that the change
// did not show.
TEST_F(PartitionManagerTest, DeletingBetweenFreeSpaceAndAPartitionWaitsForTheRightOne) {
  pc.WriteMbr(0, {{.start = MiB(1), .count = MiB(20), .mbrType = 0x06, .fs = "fat16", .label = "FIRST"},
                  {.start = MiB(41), .count = MiB(20), .mbrType = 0x06, .fs = "fat16", .label = "SECOND"},
                  {.start = MiB(80), .count = MiB(20), .mbrType = 0x06, .fs = "fat16", .label = "THIRD"}});
  Boot();
  const CPoint second = Point(2);  // first, free, second, free, third, free
  Manager manager;
  ASSERT_EQ(Run(manager, BarMenu(second, CCreatePart1::kDelete).answer("yes").expect_dialog(233).click(2)), "");
  EXPECT_EQ(log_.find("did not show the change"), std::string::npos) << log_;
  EXPECT_EQ(partition_fixture::DataRows(ReadTable(pc.Image(0), 512)),
            (std::vector<Row>{{MiB(1), MiB(20), 6}, {MiB(80), MiB(20), 6}}));
  ExpectVolume("FAT", MiB(80), MiB(20));
}

// An almost empty volume (one small file among tens of thousands of free
// clusters): the used slice rounds to nothing, so the pie is the free colour
// alone, not wholly the used one.
TEST_F(PartitionManagerTest, ThePieOfAnAlmostEmptyVolumeIsFree) {
  pc.WriteMbr(0, {{.start = MiB(1), .count = MiB(60), .mbrType = 0x06, .fs = "fat16", .label = "ALMOST",
                   .files = {{"/A.TXT", "x"}}}});
  Boot();
  Manager manager;
  Script script = BarMenu(Point(0), CCreatePart1::kProperties);
  ASSERT_EQ(Run(manager, PictureAndClose(script.expect_dialog(238), "properties-almost-empty", "English")), "");
  const auto& p = PartitionProperties;
  ASSERT_GT(p.totalClusters, 10000u);
  ASSERT_EQ(p.totalClusters - p.freeClusters, 1u);
  const auto [magenta, navy] = PieColours("properties-almost-empty-English.png");
  EXPECT_GT(magenta, 5000);
  EXPECT_LT(navy, 100) << "the used slice of one cluster is drawn";
}

// The properties of a partition without a file system say so on the file
// system line, in English and Japanese, never the template's "FAT", and
// draw no pie (there are no free and used figures to draw).
TEST_F(PartitionManagerTest, PropertiesOfAnUnformattedPartitionSayUnformatted) {
  pc.WriteBytes(0, MiB(120) * 512, std::string(1u << 20, '\0'));  // L2's file system is gone
  Boot();
  for (const auto& [language, shown] : {std::pair{"English", "Unformatted"}, {"Japanese", "未フォーマット"}}) {
    ASSERT_TRUE(partition_fixture::UseLanguage(language));
    Manager manager;
    Script script = BarMenu(Point(3), CCreatePart1::kProperties);
    script.expect_dialog(238).expect_text(1082, shown);
    ASSERT_EQ(Run(manager, PictureAndClose(script, "properties-unformatted", language)), "") << language;
    const auto [magenta, navy] = PieColours(std::string("properties-unformatted-") + language + ".png");
    EXPECT_LT(magenta + navy, 100) << language;
  }
}

// Free space is all free: its properties show its size as free space and
// nothing used, and no colour swatches, which explain a pie it does not
// have; a volume's properties show them beside its pie. Both languages.
TEST_F(PartitionManagerTest, PropertiesOfFreeSpaceShowItFreeAndNoSwatches) {
  Boot();
  const CPoint gap = Point(1);
  const CPoint first = Point(0);
  // The free item's length as the manager's map has it (the probe's run).
  ASSERT_LT(PartitionManagerState.diskMap[1].partitionIndex, 0);
  const uint64_t gapLength = PartitionManagerState.diskMap[1].length;
  for (const char* language : {"English", "Japanese"}) {
    SCOPED_TRACE(language);
    ASSERT_TRUE(partition_fixture::UseLanguage(language));
    const std::string whole = platform::to_utf8(FormatSectorCount(gapLength).GetString());
    const std::string nothing = platform::to_utf8(FormatSectorCount(0).GetString());
    Manager manager;
    Script script = BarMenu(gap, CCreatePart1::kProperties);
    script.expect_dialog(238)
        .expect_text(CCreatePart6::kFree, whole)
        .expect_text(CCreatePart6::kUsed, nothing)
        .expect_hidden(CCreatePart6::kFreeSwatch)
        .expect_hidden(CCreatePart6::kUsedSwatch);
    ASSERT_EQ(Run(manager, PictureAndClose(script, "properties-free-space", language)), "") << log_;
    Manager volume;
    Script shown = BarMenu(first, CCreatePart1::kProperties);
    shown.expect_dialog(238).expect_visible(CCreatePart6::kFreeSwatch).expect_visible(CCreatePart6::kUsedSwatch);
    ASSERT_EQ(Run(volume, PictureAndClose(shown, "properties-volume-swatches", language)), "") << log_;
  }
}

// A Linux extended partition (type 0x85, as sfdisk writes it) is an extended
// partition like 0x05 and 0x0F: its logical drives show in the bar as logical
// drives (with their letters in the list), not one primary "Linux" segment
// over the whole container.
TEST_F(PartitionManagerTest, ALinuxExtendedPartitionShowsItsLogicalDrives) {
  pc.AddDisk(DiskSpec{.number = 1, .sizeBytes = 128ull << 20, .product = "Linux Disk"});
  const std::string image = pc.Image(1);
  ASSERT_EQ(disk_fixture::Shell("printf 'label: dos\\nstart=2048, size=40960, type=83\\nstart=43008, size=200704, "
                                "type=85\\nstart=45056, size=40960, type=6\\nstart=88064, size=40960, type=6\\n' | "
                                "sfdisk -q '" + image + "'"),
            0);
  for (uint64_t start : {45056, 88064})
    ASSERT_EQ(disk_fixture::Shell("mkfs.fat -F 16 -n LOGICAL -S 512 --offset " + std::to_string(start) + " '" + image +
                                  "' 20480 >/dev/null"),
              0);
  std::string dump;
  disk_fixture::Shell("sfdisk -d '" + image + "'", &dump);
  ASSERT_NE(dump.find("type=85"), std::string::npos) << dump;
  Boot();
  const int diskRow = DiskRow("Linux Disk");
  ASSERT_GE(diskRow, 0);
  Manager manager;
  std::vector<std::vector<std::string>> rows;
  manager.afterInit = [&](Manager& m) { rows = m.Rows(); };
  ASSERT_EQ(Run(manager, Script().expect_dialog(233).select(CCreatePart1::kList, diskRow).wait(3000)
                             .screenshot("manager-linux-extended.png").click(2)),
            "");
  const auto& s = PartitionManagerState;
  std::vector<std::pair<uint64_t, int>> logicals;
  for (int i = 0; i < s.diskMapCount; ++i) {
    EXPECT_FALSE(s.diskMap[i].partitionIndex >= 0 && s.diskMap[i].start == 43008)
        << "the container is drawn as a partition of its own";
    if (s.diskMap[i].partitionIndex >= 0 && s.diskMap[i].outsideExtended == 0)
      logicals.push_back({s.diskMap[i].start, s.diskMap[i].type});
  }
  EXPECT_EQ(logicals, (std::vector<std::pair<uint64_t, int>>{{45056, 6}, {88064, 6}}));
  int lettered = 0;
  for (size_t r = static_cast<size_t>(diskRow) + 1; r < rows.size() && rows[r][0].rfind("  ", 0) == 0; ++r) ++lettered;
  EXPECT_EQ(lettered, 2) << "both logical drives are listed with their letters";
}

// The create wizard on the second disk: page 1 names the disk the partition
// goes to (disk 1, not disk 0), and page 3, whose heading says to click
// Create, has a Create button.
TEST_F(PartitionManagerTest, TheWizardNamesItsDiskAndCreatesWithCreate) {
  pc.AddDisk(DiskSpec{.number = 1, .sizeBytes = 128ull << 20, .product = "Empty Disk"});
  Boot();
  const int diskRow = DiskRow("Empty Disk");
  ASSERT_GE(diskRow, 0);
  for (const auto& [language, create] : {std::pair{"English", "&Create"}, {"Japanese", "作成(&C)"}}) {
    ASSERT_TRUE(partition_fixture::UseLanguage(language));
    Manager manager;
    Script script = BarMenu(CPoint(5, -6), CCreatePart1::kNewPartition, diskRow);
    script.expect_dialog(236)
        .expect_text(1084, "1")
        .screenshot(std::string("wizard-disk1-") + language + ".png")
        .click(1161)
        .expect_dialog(242)
        .click(1161)
        .expect_dialog(243)
        .expect_text(1161, create);
    ASSERT_EQ(Run(manager, PictureAndClose(script, "wizard-create", language)), "") << language;
  }
}

// No disk 1: the second listed disk is physical disk 2, and its list row
// says "Disk 2". The wizard and the properties name it by that number too,
// not by its place in the list.
TEST_F(PartitionManagerTest, ADiskAfterAGapInTheNumberingIsNamedByItsNumber) {
  pc.AddDisk(DiskSpec{.number = 2, .sizeBytes = 128ull << 20, .product = "Empty Disk"});
  Boot();
  const int diskRow = DiskRow("Empty Disk");
  ASSERT_GE(diskRow, 0);
  const struct {
    UINT command;
    int page;
    int numberControl;
  } pages[] = {{CCreatePart1::kNewPartition, 236, 1084}, {CCreatePart1::kProperties, 238, 1154}};
  for (const auto& p : pages) {
    SCOPED_TRACE(p.page);
    Manager manager;
    Script script = BarMenu(CPoint(5, -6), p.command, diskRow);
    script.expect_dialog(p.page)
        .expect_text(p.numberControl, "2")
        .click(2)
        .expect_dialog(233)
        .click(2);
    ASSERT_EQ(Run(manager, script), "");
  }
}

// The format page's Quick Format box and the size texts below a kilobyte go
// through the language table: Japanese runs show them in Japanese.
TEST_F(PartitionManagerTest, QuickFormatAndByteAreInTheChosenLanguage) {
  Boot();
  const std::pair<const char*, std::pair<const char*, const char*>> languages[] = {
      {"English", {"Quick Format", "512 Byte"}}, {"Japanese", {"クイック フォーマット", "512 バイト"}}};
  for (const auto& [language, texts] : languages) {
    ASSERT_TRUE(partition_fixture::UseLanguage(language));
    EXPECT_EQ(platform::to_utf8(FormatSectorCount(1).GetString()), texts.second);
    Manager manager;
    Script script = BarMenu(Point(2), CCreatePart1::kFormat);
    script.expect_dialog(237).expect_text(1167, texts.first);
    ASSERT_EQ(Run(manager, PictureAndClose(script, "format", language)), "") << language;
  }
}

TEST_F(PartitionManagerTest, PropertiesShowTheVolumeAndItsPie) {
  Boot();
  const CPoint first = Point(0);
  for (const char* language : {"English", "Japanese"}) {
    SCOPED_TRACE(language);
    ASSERT_TRUE(partition_fixture::UseLanguage(language));
    Manager manager;
    Script script = BarMenu(first, CCreatePart1::kProperties);
    script.expect_dialog(238).expect_visible(1159);
    ASSERT_EQ(Run(manager, PictureAndClose(script, "properties", language)), "");
    // The free and used clusters shown are fsck.fat's.
    const auto& p = PartitionProperties;
    std::string out;
    disk_fixture::Shell("fsck.fat -n -v " + pc.ExtractVolume(0, MiB(1), MiB(40), "first.img"), &out);
    test_support::PatternMatch m;
    ASSERT_TRUE(test_support::Search(out, "(\\d+)/(\\d+) clusters", &m)) << out;
    EXPECT_EQ(p.totalClusters, std::stoul(m[2]));
    EXPECT_EQ(p.totalClusters - p.freeClusters, std::stoul(m[1]));
    EXPECT_GT(p.totalClusters - p.freeClusters, 0u);
    // The pie: the magenta slice is the free share of the circle, the navy one
    // the used share.
    const auto [magenta, navy] = PieColours(std::string("properties-") + language + ".png");
    ASSERT_GT(magenta + navy, 5000);
    EXPECT_NEAR(static_cast<double>(magenta) / (magenta + navy),
                static_cast<double>(p.freeClusters) / p.totalClusters, 0.05);
  }
}

// The earlier single-page dialog, which nothing in the program opens: its
// inline panel creates a partition in the clicked free item with a quick
// format, and its properties are a plain message.
TEST_F(PartitionManagerTest, EarlierDialogCreatesThroughItsInlinePanel) {
  Boot();
  const CPoint gap = Point(1);  // the bar lies where it lies in the manager
  CCreatePart dialog;
  Script script;
  script.expect_dialog(213)
      .rclick_at(CCreatePart1::kBarFrame, gap.x, gap.y)
      .menu(CCreatePart1::kNewPartition)
      .expect_enabled(1138)
      .expect_text(1136, "39")
      .select_text(1030, "FAT")
      .screenshot("earlier.png")
      .click(1138)
      .expect_dialog(216)
      .wait(60000)
      .answer("ok")  // the format's word
      .expect_dialog(213)
      .rclick_at(CCreatePart1::kBarFrame, 5, -6)
      .menu(CCreatePart1::kProperties)
      .answer("ok")
      .click(2);
  std::ostringstream log;
  platform::ui::DriverOptions options;
  options.log = &log;
  options.screenshots_dir = ::testing::TempDir();
  {
    platform::ui::HeadlessSession session(script, options);
    dialog.DoModal();
    ASSERT_TRUE(session.driver().finished()) << log.str();
  }
  EXPECT_NE(log.str().find("Diskno: 1"), std::string::npos) << log.str();
  auto rows = ReadTable(pc.Image(0), 512);
  partition_fixture::ExpectSound(rows);
  const Row* added = nullptr;
  for (const Row& r : rows)
    if (r.start == MiB(41)) added = &r;
  ASSERT_NE(added, nullptr) << log.str();
  EXPECT_EQ(added->count, MiB(39));
  ExpectVolume("FAT", added->start, added->count);
}


// A partition left without a file system (its table entry was written, then
// the run was killed before the format): the list and the bar's label say it
// is unformatted (English and Japanese) with no used size, the bar's menu
// offers Format on it, and Format gives it the chosen file system (ntfsfix)
// and the list and the bar its type again.
TEST_F(PartitionManagerTest, UnformattedPartitionIsShownSoAndOffersFormat) {
  pc.WriteBytes(0, MiB(120) * 512, std::string(1u << 20, '\0'));  // L2's file system is gone
  Boot();
  const CPoint unformatted = Point(3);
  for (const char* language : {"English", "Japanese"}) {
    SCOPED_TRACE(language);
    ASSERT_TRUE(partition_fixture::UseLanguage(language));
    Manager manager;
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> labels;
    std::string typeName;
    manager.afterInit = [&](Manager& m) {
      rows = m.Rows();
      labels = BarLabels();
      typeName = platform::to_utf8(PartitionTypeName(PartitionManagerState.diskMap[3].type).GetString());
    };
    ASSERT_EQ(Run(manager, Script().expect_dialog(233).screenshot(std::string("unformatted-") + language + ".png").click(2)), "");
    ASSERT_EQ(rows.size(), 5u);
    const std::string shown = platform::to_utf8(std::u16string(LookupString(u"IDS_Unformatted").GetString()));
    EXPECT_NE(shown, "IDS_Unformatted");
    EXPECT_NE(rows[3][1].find(shown), std::string::npos) << rows[3][1];
    EXPECT_EQ(rows[3][3], "");
    for (int other : {1, 2, 4}) EXPECT_EQ(rows[other][1].find(shown), std::string::npos) << rows[other][1];
    // The bar names the partition as the list does, and no other segment so.
    ASSERT_GT(labels.size(), 3u);
    EXPECT_NE(labels[3].find(shown), std::string::npos) << labels[3];
    ASSERT_FALSE(typeName.empty());
    EXPECT_EQ(labels[3].find(typeName), std::string::npos) << labels[3];
    for (size_t other = 0; other < labels.size(); ++other) {
      if (other != 3) EXPECT_EQ(labels[other].find(shown), std::string::npos) << other << ": " << labels[other];
    }
  }
  ASSERT_TRUE(partition_fixture::UseLanguage("English"));
  ASSERT_EQ(FormatAs(unformatted, "NTFS"), "");
  ExpectVolume("NTFS", MiB(120), MiB(20));
  std::vector<std::vector<std::string>> after;
  std::vector<std::string> labelsAfter;
  Manager again;
  again.afterInit = [&](Manager& m) {
    after = m.Rows();
    labelsAfter = BarLabels();
  };
  ASSERT_EQ(Run(again, Script().expect_dialog(233).click(2)), "");
  ASSERT_EQ(after.size(), 5u);
  EXPECT_EQ(after[3][1].find("Unformatted"), std::string::npos) << after[3][1];
  ASSERT_GT(labelsAfter.size(), 3u);
  EXPECT_EQ(labelsAfter[3].find("Unformatted"), std::string::npos) << labelsAfter[3];
  EXPECT_NE(labelsAfter[3].find("NTFS"), std::string::npos) << labelsAfter[3];
}

// A disk whose extended partition holds no logical drive (as the wizard makes
// it, or as deleting its last drive leaves it), beside a type 07 partition
// that holds NTFS.
class EmptyExtendedTest : public PartitionManagerTest {
 protected:
  void SetUp() override {
    PartitionManagerTest::SetUp();
    pc.WriteMbr(0, {{.start = MiB(1), .count = MiB(40), .mbrType = 0x06, .fs = "fat16", .label = "FIRST"},
                    {.start = MiB(41), .count = MiB(30), .mbrType = 0x07, .fs = "ntfs", .label = "SECOND"},
                    {.start = MiB(80), .count = MiB(120), .mbrType = 0x0F}});
    // No boot record at the extended partition's start: the first disk's
    // chain of logical drives is gone.
    std::fstream image(pc.Image(0), std::ios::in | std::ios::out | std::ios::binary);
    image.seekp(static_cast<std::streamoff>(MiB(80) * 512));
    image.write(std::string(512, '\0').data(), 512);
  }
  // Map items: P1, P2, the extended partition's space, the free space after it.
  static constexpr int kExtendedItem = 2;
};

// The extended partition's space is free space for logical drives: drawn and
// labelled so, New Logical Drive offered on it (New Partition not), and
// Delete deletes the empty extended partition (sfdisk).
TEST_F(EmptyExtendedTest, ItsSpaceIsFreeLogicalSpaceThatTakesALogicalDrive) {
  Boot();
  for (const char* language : {"English", "Japanese"}) {
    SCOPED_TRACE(language);
    ASSERT_TRUE(partition_fixture::UseLanguage(language));
    const CPoint space = Point(kExtendedItem);
    Manager manager;
    Script script;
    script.expect_dialog(233)
        .click_at(CCreatePart1::kBarFrame, space.x, space.y)
        .screenshot(std::string("manager-empty-extended-") + language + ".png")
        .rclick_at(CCreatePart1::kBarFrame, space.x, space.y)
        .menu(CCreatePart1::kNewLogicalDrive)
        .expect_dialog(236)
        .click(2)
        .expect_dialog(233)
        .click(2);
    ASSERT_EQ(Run(manager, script), "") << log_;
    const DiskMapItem& item = PartitionManagerState.diskMap[kExtendedItem];
    EXPECT_EQ(item.partitionIndex, -1);
    EXPECT_EQ(item.outsideExtended, 0);
    EXPECT_EQ(item.start, MiB(80));
    EXPECT_EQ(item.length, MiB(120));
    EXPECT_EQ(platform::to_utf8(DiskBarSegmentLabel(item, kExtendedItem, DiskBarStyle{}).GetString()),
              platform::to_utf8(LookupString(u"IDS_Free").GetString()));
  }
  ASSERT_TRUE(partition_fixture::UseLanguage("English"));
  const CPoint space = Point(kExtendedItem);
  for (UINT refused : {CCreatePart1::kNewPartition, CCreatePart1::kFormat, CCreatePart1::kResize}) {
    Manager manager;
    std::string failure = Run(manager, BarMenu(space, refused).click(2));
    EXPECT_NE(failure.find("is disabled"), std::string::npos) << refused << ": " << failure;
  }
  // A logical drive through the wizard: the whole space, quick FAT.
  Manager manager;
  Script script = BarMenu(space, CCreatePart1::kNewLogicalDrive);
  script.expect_dialog(236).click(1161).expect_dialog(242).click(1032).select_text(1030, "FAT").click(1161);
  script.expect_dialog(243).click(1161).expect_dialog(216).wait(60000).answer("ok").expect_dialog(233).click(2);
  ASSERT_EQ(Run(manager, script), "") << log_;
  auto rows = ReadTable(pc.Image(0), 512);
  partition_fixture::ExpectSound(rows);
  // The data rows are kept: the pointer below points into them.
  const std::vector<Row> data = partition_fixture::DataRows(rows);
  const Row* logical = nullptr;
  for (const Row& r : data)
    if (r.start > MiB(80) && r.start < MiB(200)) logical = &r;
  ASSERT_NE(logical, nullptr) << log_;
  EXPECT_LE(logical->start + logical->count, MiB(200));
  EXPECT_GE(logical->count, MiB(110));
  ExpectVolume("FAT", logical->start, logical->count);
}

TEST_F(EmptyExtendedTest, DeleteOnItsSpaceDeletesTheEmptyExtendedPartition) {
  Boot();
  const CPoint space = Point(kExtendedItem);
  Manager manager;
  ASSERT_EQ(Run(manager, BarMenu(space, CCreatePart1::kDelete).answer("yes").expect_dialog(233).click(2)), "") << log_;
  EXPECT_EQ(ReadTable(pc.Image(0), 512), (std::vector<Row>{{MiB(1), MiB(40), 6}, {MiB(41), MiB(30), 7}}));
}

// Formatting sets the partition's type to the one its new file system needs
// (sfdisk -d reads it): the type 07 partition formatted FAT becomes 06.
TEST_F(EmptyExtendedTest, FormattingSetsTheTypeTheFileSystemNeeds) {
  Boot();
  const CPoint second = Point(1);
  ASSERT_EQ(FormatAs(second, "FAT"), "") << log_;
  std::string dump;
  ASSERT_EQ(disk_fixture::Shell("sfdisk -d " + pc.Image(0), &dump), 0);
  EXPECT_TRUE(test_support::Search(dump, "start= *83968, size= *61440, type=6\\b")) << dump;
  ExpectVolume("FAT", MiB(41), MiB(30));
  EXPECT_EQ(ReadTable(pc.Image(0), 512)[0], (Row{MiB(1), MiB(40), 6})) << "the other partition keeps its type";
}

}  // namespace
