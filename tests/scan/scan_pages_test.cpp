// The stand-alone bad-sector scan run headless through its three pages on a
// simulated PC whose disks have unreadable sectors (machine.ini faults):
// the ticked partition of a 4096-byte disk, listed as disk 2 but physical
// disk 2 of a machine without a disk 1, is scanned from its first to its
// last native sector, every unreadable sector is found, listed and counted
// as bad, and the result page says so; a whole disk is scanned the same way. The boot
// medium's rows refuse a tick.
#include "mainapp/scan/scan_pages.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "disk/disk_context.h"
#include "disk/disk_tables.h"
#include "disk/fixture_images.h"
#include "mainapp/scan_engine/prescan.h"
#include "mainapp/clone/prescan_page.h"
#include "mainapp/records/clone_settings.h"
#include "mainapp/records/disk_selection.h"
#include "mainapp/shell/main_commands.h"
#include "platform/core/text.h"
#include "platform/storage/mount_manager.h"
#include "platform/ui/render.h"
#include "platform/ui/window.h"
#include "program_support/language_table.h"
#include "program_support/shell_state.h"

namespace {

using disk_fixture::DiskSpec;
using disk_fixture::Part;
using disk_fixture::SimulatedPc;

constexpr uint64_t kMiB = 1ull << 20;
// Disk 2: 4096-byte sectors, one NTFS partition of 8192 native sectors at 256.
constexpr uint64_t kPartStart = 256, kPartCount = 8192;
// Rows of the target list: disk 0, its C:, disk 2, its D:.
constexpr int kRowDisk0 = 0, kRowDisk2 = 2, kRowPartitionD = 3;

class ScanPagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pc.AddDisk(DiskSpec{.number = 0, .sizeBytes = 1024 * kMiB, .product = "System Disk", .serial = "S0"});
    pc.WriteMbr(0, {Part{.start = 2048, .count = 64 * 2048, .mbrType = 0x06, .fs = "fat16", .label = "SYS"}});
    pc.AddDisk(DiskSpec{.number = 2, .sizeBytes = 64 * kMiB, .sectorSize = 4096, .product = "Native Disk",
                        .serial = "S2"});
    pc.WriteMbr(2, {Part{.start = kPartStart, .count = kPartCount, .mbrType = 0x07, .fs = "ntfs", .label = "DATA"}});
    // One bad sector inside the partition and its very last sector; one
    // outside it, which the partition's scan must not report.
    // And one in the disk's last 319 sectors, past its last whole cylinder.
    pc.SetIni("disk 2", "unreadable", "3000, 8447, 9000, 16380");
    // Past the partition, only the whole disk's scan reads it: its first
    // read fails, the retry reads it.
    pc.SetIni("disk 2", "flaky_reads", "10000");
    pc.SetIni("disk 0", "unreadable", "700000-700003");
    ASSERT_TRUE(disk_fixture::MountProgramFolder(pc, pc.folder() + "/program"));
    pc.Boot();
    ShellState.programFolder = u"P:";
    ShellState.languageName = u"English";
    ShellState.messageCaption = u"Drummetworks";
    ShellState.titleFontHeight = 16;
    ShellState.textFontHeight = 13;
    ASSERT_TRUE(LoadLanguageStrings());
    RegisterScanCommands();
    PushScanPages(wizard);
  }
  std::vector<std::string> FailedSectors() {
    std::vector<std::string> lines;
    for (const CString& line : ScanState.failedSectors) lines.push_back(platform::to_utf8(line.str()));
    return lines;
  }
  SimulatedPc pc;
  // The stand-alone scan's pages, as kCmdScan runs them.
  WizardRunner wizard;
};

// One scan through the three pages: tick a row, Next, confirm, Start, the
// result page. The first Next may be declined, which keeps the target page.
struct ScanCase {
  const char* what;
  int row;
  int alsoTicked;     // a row the tick carries along, -1 none
  bool declineFirst;  // answer No to the first Next
  int32_t disk;       // the physical disk scanned
  int32_t kind;
  uint64_t start, count;  // native sectors; count 0: not checked
  const char* letter;     // in the target text, "" not checked
  std::vector<std::string> failed;
  int32_t bad;  // of those, sectors that no retry read
  const char* result;
};

// Chunks are one track: 63 units, so 7 native sectors on disk 2 and 63 on
// disk 0, counted from the target's first sector; a chunk whose read fails
// is read sector by sector, so each unreadable sector is listed by its own
// number. The lines below are worked out by hand from the fault maps in SetUp.
const ScanCase kScanCases[] = {
    // 3000 and 8447, the partition's last sector, lie inside it; 9000 lies
    // outside.
    {"partition of the 4096-byte physical disk 2", kRowPartitionD, -1, false, 2, kSelectionPartition, kPartStart,
     kPartCount, "(D:)", {"Read error in sector 3000", "Read error in sector 8447"}, 2, "2 errors, 2 bad sectors"},
    {"whole disk 0, its partition ticked along", kRowDisk0, kRowDisk0 + 1, true, 0, kSelectionWholeDisk, 0, 0, "",
     {"Read error in sector 700000", "Read error in sector 700001", "Read error in sector 700002",
      "Read error in sector 700003"},
     4, "4 errors, 4 bad sectors"},
    // Disk 2 to its real end, 16,384 native sectors (its geometry stops at
    // one whole cylinder of 255 x 63, 16,065). The flaky 10000 fails the
    // first read of its request (36 tracks of 7 native sectors, 9828-10079)
    // only: every track then reads, and the request's range is listed as read
    // on a retry; it is an error, not a bad sector.
    // 16380 lies past the last whole cylinder.
    {"whole 4096-byte disk 2", kRowDisk2, kRowPartitionD, false, 2, kSelectionWholeDisk, 0, 16384, "",
     {"Read error in sector 3000", "Read error in sector 8447", "Read error in sector 9000",
      "Read error in sector 9828-10079, read on a retry", "Read error in sector 16380"},
     4, "5 errors, 4 bad sectors"},
};

// The lines of the progress page's error list as the page closes (and its
// picture when a path is set): the result page is opened from the progress
// page, which is then still open, found by its caption.
std::vector<std::string> shownErrors;
std::string errorListPicture;
INT_PTR ReadErrorListThenShowResultPage(WizardRunner&, CWnd* parent) {
  shownErrors.clear();
  const HWND handle = FindWindowW(nullptr, LookupString(u"IDS_BadSectorScanProgCap"));
  if (platform::ui::Window* window = platform::ui::FindWindowModel(handle); window && !errorListPicture.empty()) {
    std::string why;
    EXPECT_TRUE(platform::ui::SaveWindowPicture(*window, errorListPicture, &why)) << why;
  }
  CWnd* page = CWnd::FromHandle(handle);
  auto* list = page ? static_cast<CListBox*>(page->GetDlgItem(CBadSectorScanSummary::kErrorList)) : nullptr;
  for (int i = 0; list && i < list->GetCount(); ++i) {
    std::u16string line;
    list->GetText(i, line);
    shownErrors.push_back(platform::to_utf8(line));
  }
  CScanSummary result(parent);
  return result.DoModal();
}

TEST_F(ScanPagesTest, TheTickedRowIsScannedOnItsPhysicalDiskAndEveryBadSectorIsShown) {
  ASSERT_NE(shell::FindMainCommand(shell::kCmdScan), nullptr);
  wizard.Push(CScanSummary::IDD, &ReadErrorListThenShowResultPage);
  for (const ScanCase& c : kScanCases) {
    SCOPED_TRACE(c.what);
    ScanState = ScanStateRecord{};
    ScanTarget = DiskSelectionRecord{};
    shownErrors = {"not read"};
    platform::ui::Script script;
    script.expect_dialog(CScanNewDiskPartition::IDD)
        .expect_disabled(CScanNewDiskPartition::kNext)
        .tick(CScanNewDiskPartition::kList, c.row)
        .expect_enabled(CScanNewDiskPartition::kNext);
    if (c.alsoTicked >= 0) script.expect_checked(CScanNewDiskPartition::kList, c.alsoTicked);
    if (c.declineFirst)
      script.click(CScanNewDiskPartition::kNext).answer("no").expect_dialog(CScanNewDiskPartition::IDD);
    script.click(CScanNewDiskPartition::kNext)
        .answer("yes")
        .expect_dialog(155)
        .click(1011)
        .wait(39000)  // the result message stays open: not part of the time taken
        .answer("ok")
        .expect_dialog(CScanSummary::IDD)
        .expect_text(CScanSummary::kResult, c.result)
        .expect_text(CScanSummary::kTime, "00:00:00")
        .click(1000);
    auto run = disk_fixture::RunHeadless(script, [&] { wizard.Run(CScanNewDiskPartition::IDD, nullptr); });
    ASSERT_EQ(run.failure, "") << run.log;
    EXPECT_EQ(ScanTarget.diskNumber.value, c.disk);
    EXPECT_EQ(ScanTarget.kind, c.kind);
    EXPECT_EQ(ScanTarget.startSector, c.start);
    if (c.count) {
      EXPECT_EQ(ScanTarget.sectorCount, c.count);
    }
    EXPECT_EQ(FailedSectors(), c.failed);
    EXPECT_EQ(ScanState.scanErrorCount, static_cast<int32_t>(c.failed.size()));
    EXPECT_EQ(ScanState.badSectorCount, c.bad);
    EXPECT_EQ(shownErrors, c.failed) << "the progress page's error list";
    if (*c.letter) {
      EXPECT_NE(platform::to_utf8(ScanState.scanTargetText.str()).find(c.letter), std::string::npos);
    }
    EXPECT_EQ(ScanState.scanOnlySummary, 1);
    EXPECT_EQ(CloneSettings.checkedRow, -1) << "the result page forgets the tick";
  }
}

// A disk that goes away under the scan of the whole disk 2, right after the
// scan's first look at its messages: unplugged (simpc detach), or cut short
// to 32 MiB (its image truncated: 8192 native sectors are left). The reads
// that find it gone are no bad sectors: the scan stops at the first sector
// that is not there, says so instead of "complete", and the result page
// names the sector with what it found before (the unreadable 3000 lies
// before the cut; nothing after it is listed).
struct GoneCase {
  const char* what;
  bool unplug;
  std::string stoppedAt;  // the sector, "" when it depends on where the scan was
  std::vector<std::string> failed;
  const char* counts;     // "" without errors
};

void PrintTo(const GoneCase& c, std::ostream* out) { *out << c.what; }

class ScanOfADiskThatGoesAway : public ScanPagesTest, public ::testing::WithParamInterface<GoneCase> {};

TEST_P(ScanOfADiskThatGoesAway, StopsThereAndSaysSo) {
  const GoneCase& c = GetParam();
  wizard.Push(CScanSummary::IDD, &ReadErrorListThenShowResultPage);
  platform::ui::DriverOptions options;
  platform::ui::Script script;
  script.expect_dialog(CScanNewDiskPartition::IDD)
      .tick(CScanNewDiskPartition::kList, kRowDisk2)
      .click(CScanNewDiskPartition::kNext)
      .answer("yes")
      .expect_dialog(155)
      .click(1011)
      .device(false, 2)
      .answer("ok")
      .expect_dialog(CScanSummary::IDD);
  // The result page's line, where the sector is known beforehand.
  if (!c.stoppedAt.empty())
    script.expect_text(CScanSummary::kResult, "Stopped: the disk went away at sector " + c.stoppedAt + " (" + c.counts +
                                                  ")");
  script.click(1000);
  std::string command = c.unplug ? std::string(SIMPC_PATH) + " detach " + pc.folder() + " 2"
                                 : "truncate -s " + std::to_string(32 * kMiB) + " " + pc.Image(2);
  std::string result;
  auto show = [&] { wizard.Run(CScanNewDiskPartition::IDD, nullptr); };
  auto run = disk_fixture::RunHeadless(script, show, [&](platform::ui::DriverOptions& o) {
    o.device_hook = [&](bool, int, std::string* why) {
      if (disk_fixture::Shell(command) != 0) {
        *why = command + " failed";
        return false;
      }
      platform::storage::PollDeviceChanges();
      return true;
    };
  });
  ASSERT_EQ(run.failure, "") << run.log;
  EXPECT_EQ(run.log.find("The bad sector scan is complete."), std::string::npos) << run.log;
  const std::string message = "The disk went away during the scan: sector " + c.stoppedAt;
  EXPECT_NE(run.log.find(message), std::string::npos) << run.log;
  EXPECT_EQ(ScanState.stop, ScanStop::DiskWentAway);
  if (!c.stoppedAt.empty()) {
    EXPECT_EQ(std::to_string(ScanState.goneAtSector), c.stoppedAt);
  }
  EXPECT_EQ(FailedSectors(), c.failed);
  EXPECT_EQ(shownErrors, c.failed);
  EXPECT_EQ(ScanState.badSectorCount, static_cast<int32_t>(c.failed.size()));
  std::string shown = "Stopped: the disk went away at sector " + std::to_string(ScanState.goneAtSector);
  if (*c.counts) shown += std::string(" (") + c.counts + ")";
  EXPECT_EQ(platform::to_utf8(ScanStopText().str()), shown);
}

INSTANTIATE_TEST_SUITE_P(
    ScanPages, ScanOfADiskThatGoesAway,
    ::testing::Values(GoneCase{"unplugged", true, "", {}, ""},
                      GoneCase{"cut short", false, "8192", {"Read error in sector 3000"}, "1 errors, 1 bad sectors"}),
    [](const ::testing::TestParamInfo<GoneCase>& info) { return std::string(info.param.unplug ? "Unplugged" : "CutShort"); });

// A disk full of unreadable sectors: the list keeps its first 1000 lines and
// ends with the count of the rest, while the counters count them all.
TEST_F(ScanPagesTest, TheErrorListIsCappedWithTheCountOfTheRest) {
  ScanTarget.diskNumber = PhysicalDiskNumber{0};
  ScanTarget.kind = kSelectionPartition;
  ScanTarget.driveLetter = u'C';
  ScanTarget.startSector = 700000;
  ScanTarget.sectorCount = 1200;
  pc.SetIni("disk 0", "unreadable", "700000-701199");
  pc.Boot();
  ASSERT_TRUE(ScanBadSectors(ScanTarget));
  EXPECT_EQ(ScanState.scanErrorCount, 1200);
  EXPECT_EQ(ScanState.badSectorCount, 1200);
  ASSERT_EQ(ScanState.failedSectors.size(), kMaxListedScanErrors + 1);
  EXPECT_EQ(FailedSectors().front(), "Read error in sector 700000");
  EXPECT_EQ(FailedSectors()[kMaxListedScanErrors - 1], "Read error in sector 700999");
  EXPECT_EQ(FailedSectors().back(), "... and 200 more read errors, not listed");
}

// The target page as it closes: each row's image and tick.
class RowProbe : public CScanNewDiskPartition {
 public:
  std::vector<int> images;
  std::vector<bool> ticks;
  void OnCancel() override {
    if (auto* list = dynamic_cast<CListCtrl*>(GetDlgItem(kList)))
      for (int i = 0; i < list->GetItemCount(); ++i) {
        LVITEMW item{};
        item.mask = LVIF_IMAGE;
        item.iItem = i;
        images.push_back(list->GetItem(&item) ? item.iImage : -1);
        ticks.push_back(list->GetCheck(i));
      }
    CScanNewDiskPartition::OnCancel();
  }
};

// Disk 0 carries the one-touch marker in its sector 0, which makes it the
// boot medium: its rows show greyed and refuse a tick, on their own or with
// another row ticked; disk 2's rows stay free.
TEST_F(ScanPagesTest, TheBootMediumsRowsAreGreyedAndCannotBeTicked) {
  {
    std::fstream image(pc.Image(0), std::ios::in | std::ios::out | std::ios::binary);
    image.seekp(16);
    image.write("DRUMMETWORKSOTBDISK", 19);
  }
  platform::ui::Script script;
  script.expect_dialog(CScanNewDiskPartition::IDD)
      .tick(CScanNewDiskPartition::kList, kRowDisk0)
      .expect_disabled(CScanNewDiskPartition::kNext)
      .tick(CScanNewDiskPartition::kList, kRowDisk0 + 1)
      .expect_disabled(CScanNewDiskPartition::kNext)
      .tick(CScanNewDiskPartition::kList, kRowPartitionD)
      .expect_enabled(CScanNewDiskPartition::kNext)
      .tick(CScanNewDiskPartition::kList, kRowDisk0)
      .expect_checked(CScanNewDiskPartition::kList, kRowPartitionD)
      .expect_enabled(CScanNewDiskPartition::kNext)
      .click(IDCANCEL);
  RowProbe page;
  auto run = disk_fixture::RunHeadless(script, [&] { page.DoModal(); });
  ASSERT_EQ(run.failure, "") << run.log;
  EXPECT_EQ(DiskContext.MarkedBootDisk, 1);
  EXPECT_EQ(page.images, (std::vector<int>{2, 3, 0, 1}));
  EXPECT_EQ(page.ticks, (std::vector<bool>{false, false, false, true}));
  EXPECT_EQ(CloneSettings.checkedRow, kRowPartitionD);
}

// The three pages in both languages, for a person to look at, the progress
// page also with its error list filled (in Japanese with the line of the
// sector read on a retry, which fails only the first scan's read).
TEST_F(ScanPagesTest, PagesInEnglishAndJapanese) {
  for (const char* language : {"Japanese", "English"}) {
    SCOPED_TRACE(language);
    ShellState.languageName = platform::to_utf16(language);
    ASSERT_TRUE(LoadLanguageStrings());
    const std::string suffix = std::string("-") + language + ".png";
    platform::ui::Script script;
    script.expect_dialog(CScanNewDiskPartition::IDD)
        .tick(CScanNewDiskPartition::kList, kRowDisk2)
        .screenshot("scan-target" + suffix)
        .click(CScanNewDiskPartition::kNext)
        .answer("yes")
        .expect_dialog(155)
        .screenshot("scan-progress" + suffix)
        .click(1011)
        .answer("ok")
        .expect_dialog(CScanSummary::IDD)
        .screenshot("scan-summary" + suffix)
        .click(1000);
    const std::string folder = ::testing::TempDir();
    wizard.Push(CScanSummary::IDD, &ReadErrorListThenShowResultPage);
    errorListPicture = folder + "/scan-errors" + suffix;
    auto run = disk_fixture::RunHeadless(script, [&] { wizard.Run(CScanNewDiskPartition::IDD, nullptr); },
                                         [&](platform::ui::DriverOptions& o) { o.screenshots_dir = folder; });
    ASSERT_EQ(run.failure, "") << run.log;
      errorListPicture.clear();
    for (const char* name : {"scan-target", "scan-progress", "scan-errors", "scan-summary"})
      EXPECT_TRUE(std::filesystem::exists(folder + "/" + name + suffix)) << name;
  }
}

}  // namespace
