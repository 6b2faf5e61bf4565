// The secure deletion wizard run headless from the target page to the
// summary on a simulated PC (fixture_wipe_pc.h): the partition in the middle
// of a 4096-byte disk and a whole 512-byte disk overwritten (checked with cmp
// on the images, every other byte hashed before and after), the saved report
// compared with a golden file written by hand (converted to UTF-16LE with
// CR LF by iconv and sed, compared by cmp), Cancel during the run, the
// system disk refusing its tick, and the method page's rules.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "disk/disk_context.h"
#include "disk/disk_hold.h"
#include "fixture_wipe_pc.h"
#include "mainapp/page_parts/deletion_texts.h"
#include "mainapp/records/clone_settings.h"
#include "mainapp/records/disk_selection.h"
#include "mainapp/wipe/deletion_progress_page.h"
#include "mainapp/wipe/deletion_state.h"
#include "mainapp/wipe/deletion_summary_page.h"
#include "mainapp/wipe/select_disk_page.h"
#include "mainapp/wipe/select_method_page.h"
#include "mainapp/wipe/wipe_commands.h"
#include "mainapp/wipe/wipe_outcome.h"
#include "platform/core/clock.h"
#include "platform/core/text.h"
#include "program_support/language_table.h"
#include "program_support/wizard_runner.h"
#include "tests/support/text_pattern.h"

namespace {

using disk_fixture::Shell;
using wipe_fixture::WipePc;
constexpr uint64_t kMiB = WipePc::kMiB;

// Rows of the target list: disk 0 (0) and C: (1); disk 1 (2) with D:, E:,
// F: (3-5); disk 2 (6) with G:, H: (7-8).
constexpr int kRowDisk0 = 0, kRowSystem = 1, kRowE = 4, kRowDisk2 = 6;

std::string Utf8(const CString& s) { return platform::to_utf8(s.GetString()); }

// The target page as the Delete command opens it: the first page of the
// deletion's wizard, whose Next and Back the wizard's route answers.
class DeletionWizard : public CSelectDisk {
 public:
  DeletionWizard() {
    PushDeletionPages(pages);
    set_wizard(&pages);
  }
  WizardRunner pages;
};

class DeletionPagesTest : public ::testing::Test {
 protected:
  WipePc w;
};

TEST_F(DeletionPagesTest, ZeroWriteOfAMiddlePartitionOnA4096ByteDiskAndItsReport) {
  const uint64_t first = 21 * kMiB, bytes = 20 * kMiB;
  const std::string before = w.Hash(1, 0, first), after = w.Hash(1, first + bytes, 96 * kMiB);
  const std::string other = w.Hash(2, 0, 64 * kMiB);
  ASSERT_FALSE(w.IsZero(1, first + 8192, 4096));
  platform::ui::Script s;
  s.expect_dialog(CSelectDisk::IDD).expect_disabled(1007).tick(1027, kRowE).expect_enabled(1007).click(1007);
  s.expect_dialog(CSelectDeleteMethod::IDD).expect_checked(1027, 0).expect_enabled(1007).click(1007);
  s.expect_dialog(CDeletionProgress::IDD).click(1038).answer("yes").answer("ok");
  s.expect_dialog(CDeleteProgressSummary::IDD).click(1067).choose("P:\\report.txt");
  s.click(1026).expect_dialog(207).click(2);
  CloneSettings.checkedRow = -1;
  DeletionWizard page;
  ASSERT_EQ(wipe_fixture::RunPage(page, s), "");

  EXPECT_EQ(DiskSelection.kind, kSelectionPartition);
  EXPECT_EQ(DiskSelection.diskNumber.value, 1);
  EXPECT_EQ(DiskSelection.driveLetter, u'E');
  EXPECT_EQ(DiskSelection.startSector, first / 4096);
  EXPECT_EQ(DiskSelection.sectorCount, bytes / 4096);
  EXPECT_EQ(std::u16string(DiskSelection.fileSystemName), u"NTFS");
  EXPECT_TRUE(w.IsZero(1, first, bytes));
  EXPECT_EQ(w.Hash(1, 0, first), before);
  EXPECT_EQ(w.Hash(1, first + bytes, 96 * kMiB), after);
  EXPECT_EQ(w.Hash(2, 0, 64 * kMiB), other);
  EXPECT_EQ(CloneSettings.checkedRow, -1);

  // The report: the golden file with the run's date, in UTF-16LE with a
  // byte order mark and CR LF.
  const std::string date = Utf8(DeleteStartText);
  EXPECT_TRUE(test_support::WholeMatch(date, R"(01/01/2025 \d\d:\d\d)")) << date;
  const std::string golden = std::string(std::getenv("DRUM_SOURCE_DIR")) + "/tests/wipe/golden/deletion_report_partition.txt";
  const std::string expected = w.pc.folder() + "/expected.txt";
  ASSERT_EQ(Shell("(printf '\\377\\376'; sed 's|@DATE@|" + date + "|; s/$/\\r/' '" + golden +
                  "' | iconv -f UTF-8 -t UTF-16LE) > '" + expected + "'"),
            0);
  EXPECT_EQ(Shell("cmp '" + expected + "' '" + w.ProgramFolder() + "/report.txt'"), 0);
  std::string lines;
  Shell("iconv -f UTF-16 -t UTF-8 '" + w.ProgramFolder() + "/report.txt' | wc -l", &lines);
  EXPECT_EQ(std::stoi(lines), 17);
}

TEST_F(DeletionPagesTest, RandomWriteOfAWholeDiskClearsItsLayoutAndWritesEverySector) {
  const std::string others = w.Hash(0, 0, 64 * kMiB) + w.Hash(1, 0, 96 * kMiB);
  platform::ui::Script s;
  s.expect_dialog(CSelectDisk::IDD).tick(1027, kRowDisk2).expect_checked(1027, kRowDisk2 + 1).click(1007);
  s.expect_dialog(CSelectDeleteMethod::IDD).tick(1027, 1).click(1007);
  s.expect_dialog(CDeletionProgress::IDD).click(1038).answer("yes").answer("ok");
  s.expect_dialog(CDeleteProgressSummary::IDD).expect_text(1070, "Completed").expect_text(1038, "0").click(1026);
  s.expect_dialog(207).click(2);
  DeletionWizard page;
  ASSERT_EQ(wipe_fixture::RunPage(page, s), "");

  EXPECT_EQ(DiskSelection.kind, kSelectionWholeDisk);
  EXPECT_EQ(DiskSelection.diskNumber.value, 2);
  EXPECT_EQ(SelectedWipeMethod, 1);
  // The disk word's own trailing blank does not double the one before the number.
  const std::string target = Utf8(DeletionTargetText(DiskSelection));
  EXPECT_EQ(target.rfind("Disk 2 ", 0), 0u) << target;
  EXPECT_EQ(target.find("  "), std::string::npos) << target;
  // The whole disk is random, the sectors past its last whole cylinder too:
  // no zero sector among its first and last, no sector twice.
  const uint64_t bytes = DiskSelection.sectorCount * 512;
  std::string imageBytes;
  Shell("stat -c %s '" + w.pc.Image(2) + "'", &imageBytes);
  EXPECT_EQ(bytes, std::stoull(imageBytes));
  std::string repeated;
  Shell("head -c " + std::to_string(bytes) + " '" + w.pc.Image(2) + "' | od -An -v -tx1 -w512 | sort | uniq -d | wc -l",
        &repeated);
  EXPECT_EQ(std::stoi(repeated), 0);
  EXPECT_FALSE(w.IsZero(2, 0, 512));
  EXPECT_FALSE(w.IsZero(2, bytes - 512, 512));
  EXPECT_EQ(w.Hash(0, 0, 64 * kMiB) + w.Hash(1, 0, 96 * kMiB), others);
}

TEST_F(DeletionPagesTest, CancelConfirmedDuringTheRunStopsItAndTheSummarySaysAborted) {
  const uint64_t first = 21 * kMiB, bytes = 20 * kMiB;
  const std::string outside = w.Hash(2, 0, first) + w.Hash(2, first + bytes, 64 * kMiB);
  platform::ui::Script s;
  s.expect_dialog(CSelectDisk::IDD).tick(1027, kRowDisk2 + 2).click(1007);
  s.expect_dialog(CSelectDeleteMethod::IDD).tick(1027, 3).click(1007);
  // Cancel once the first pass is under way (the whole click is served at
  // the engine's next look at its messages): a No goes on, a Yes stops.
  s.expect_dialog(CDeletionProgress::IDD).click(1038).answer("yes").expect_progress(1025, 10);
  s.click(2).answer("no").expect_progress(1025, 20).click(2).answer("yes");
  s.expect_dialog(CDeleteProgressSummary::IDD).expect_text(1070, "Aborted").click(1026);
  DeletionWizard page;
  ASSERT_EQ(wipe_fixture::RunPage(page, s), "");
  EXPECT_EQ(DeleteAbortRequested, 1);
  // Only a part of H: was zeroed; the rest of it and the disk keep their bytes.
  EXPECT_FALSE(w.IsZero(2, first, bytes));
  EXPECT_TRUE(w.IsZero(2, first, 4096));
  EXPECT_EQ(w.Hash(2, 0, first) + w.Hash(2, first + bytes, 64 * kMiB), outside);
}

// The progress page noting when its Cancel is first pressed (virtual ms).
class TimedProgress : public CDeletionProgress {
 public:
  uint64_t firstCancel = UINT64_MAX;
  void OnCancel() override {
    if (firstCancel == UINT64_MAX) firstCancel = platform::Clock::instance().now_ms();
    CDeletionProgress::OnCancel();
  }
};

// Cancel pressed the moment a whole-disk deletion starts, while the disk's
// layout is being cleared and Windows given time to show it, is asked at
// once, as the scan answers within a second: the run's waits keep the page
// answering. Yes stops the run before the overwrite: only the cleared
// sector 0 changed, and the summary says Aborted.
TEST_F(DeletionPagesTest, CancelRightAfterTheStartIsAskedWithinASecond) {
  // The target and method as the first two pages leave them.
  platform::ui::Script pick;
  pick.expect_dialog(CSelectDisk::IDD).tick(1027, kRowDisk2).click(1007);
  pick.expect_dialog(CSelectDeleteMethod::IDD).click(2);
  DeletionWizard first;
  ASSERT_EQ(wipe_fixture::RunPage(first, pick), "");
  ASSERT_EQ(DiskSelection.kind, kSelectionWholeDisk);
  ASSERT_EQ(DiskSelection.diskNumber.value, 2);
  SelectedWipeMethod = 0;
  const std::string rest = w.Hash(2, 512, 64 * kMiB);

  platform::ui::Script s;
  s.expect_dialog(CDeletionProgress::IDD).click(1038).answer("yes").click(2).answer("yes");
  s.expect_dialog(CDeleteProgressSummary::IDD).expect_text(1070, "Aborted").click(1026);
  TimedProgress page;
  WizardRunner pages;
  PushDeletionPages(pages);
  page.set_wizard(&pages);
  const uint64_t opened = platform::Clock::instance().now_ms();
  ASSERT_EQ(wipe_fixture::RunPage(page, s), "");
  ASSERT_NE(page.firstCancel, UINT64_MAX);
  EXPECT_LT(page.firstCancel - opened, 1000u) << "virtual ms from the start to the Cancel question";
  EXPECT_EQ(DeleteAbortRequested, 1);
  EXPECT_EQ(w.Hash(2, 512, 64 * kMiB), rest) << "nothing was overwritten after the cancel";
}

// A partition without a drive letter (no file system the system mounts)
// before a lettered one: each row wipes its own partition, and only it. The
// list once shifted its rows' starts past the unlettered one: its row wiped
// G:, and G:'s row could not be ticked at all.
TEST(DeletionRowsTest, ARowWithoutALetterBeforeALetteredOneWipesItsOwnPartition) {
  struct Case {
    int row;
    uint64_t wiped, kept;  // byte offsets of the two partitions of disk 2
  };
  const Case cases[] = {{7, 1 * kMiB, 21 * kMiB}, {8, 21 * kMiB, 1 * kMiB}};
  for (const Case& c : cases) {
    SCOPED_TRACE("row " + std::to_string(c.row));
    SelectedWipeMethod = -1;
    DeleteAbortRequested = 0;
    DiskSelection = DiskSelectionRecord{};
    WipePc w([](disk_fixture::SimulatedPc& pc) {
      pc.WriteMbr(2, {{.start = 2048, .count = 20 * 2048, .mbrType = 0xDA},
                      {.start = 21 * 2048, .count = 20 * 2048, .mbrType = 0x06, .fs = "fat16", .label = "FIVE"}});
    });
    const std::string kept = w.Hash(2, c.kept, 20 * kMiB), head = w.Hash(2, 0, kMiB);
    ASSERT_FALSE(w.IsZero(2, c.wiped, 20 * kMiB));
    platform::ui::Script s;
    s.expect_dialog(CSelectDisk::IDD).tick(1027, c.row).expect_enabled(1007).click(1007);
    s.expect_dialog(CSelectDeleteMethod::IDD).click(1007);
    s.expect_dialog(CDeletionProgress::IDD).click(1038).answer("yes").answer("ok");
    s.expect_dialog(CDeleteProgressSummary::IDD).expect_text(1070, "Completed").click(1026);
    s.expect_dialog(207).click(2);
    CloneSettings.checkedRow = -1;
    DeletionWizard page;
    ASSERT_EQ(wipe_fixture::RunPage(page, s), "");
    EXPECT_EQ(DiskSelection.startSector, c.wiped / 512);
    EXPECT_TRUE(w.IsZero(2, c.wiped, 20 * kMiB));
    EXPECT_EQ(w.Hash(2, c.kept, 20 * kMiB), kept);
    EXPECT_EQ(w.Hash(2, 0, kMiB), head);
  }
}

TEST_F(DeletionPagesTest, TheSystemDiskCannotBeTickedAndNextNeedsATick) {
  platform::ui::Script s;
  s.expect_dialog(CSelectDisk::IDD).tick(1027, kRowDisk0).expect_disabled(1007).tick(1027, kRowSystem);
  s.expect_disabled(1007).click(2);
  DeletionWizard page;
  ASSERT_EQ(wipe_fixture::RunPage(page, s), "");
  EXPECT_EQ(CloneSettings.checkedRow, -1);
}

// Next and Back along the whole wizard before anything runs: each page
// comes back as it was left (the ticked row, the ticked method), and Cancel
// on the progress page ends the wizard without a summary.
TEST_F(DeletionPagesTest, NextAndBackWalkThePagesInTheirOrder) {
  const std::string before = w.Hash(1, 0, 96 * kMiB);
  platform::ui::Script s;
  s.expect_dialog(CSelectDisk::IDD).tick(1027, kRowE).click(1007);
  s.expect_dialog(CSelectDeleteMethod::IDD).tick(1027, 3).click(1007);
  s.expect_dialog(CDeletionProgress::IDD).click(4);
  s.expect_dialog(CSelectDeleteMethod::IDD).expect_checked(1027, 3).expect_enabled(1007).click(4);
  s.expect_dialog(CSelectDisk::IDD).expect_checked(1027, kRowE).click(1007);
  s.expect_dialog(CSelectDeleteMethod::IDD).click(1007);
  s.expect_dialog(CDeletionProgress::IDD).click(2).answer("yes");
  DeletionWizard page;
  auto run = disk_fixture::RunHeadless(s, [&] { page.DoModal(); });
  ASSERT_EQ(run.failure, "") << run.log;
  EXPECT_EQ(run.log.find("dialog 152"), std::string::npos) << "no summary of a run that never started\n" << run.log;
  EXPECT_EQ(w.Hash(1, 0, 96 * kMiB), before);
}

TEST_F(DeletionPagesTest, MethodPageTicksOneMethodAndBackReturnsToTheSameRow) {
  platform::ui::Script s;
  s.expect_dialog(CSelectDisk::IDD).tick(1027, kRowE).click(1007);
  s.expect_dialog(CSelectDeleteMethod::IDD).tick(1027, 2).expect_checked(1027, 2).untick(1027, 2);
  s.expect_disabled(1007).expect_text(1053, "").tick(1027, 3).click(4);
  s.expect_dialog(CSelectDisk::IDD).expect_checked(1027, kRowE).click(2);
  DeletionWizard page;
  ASSERT_EQ(wipe_fixture::RunPage(page, s), "");
  EXPECT_EQ(SelectedWipeMethod, 0);  // the target page resets it
  EXPECT_EQ(CloneSettings.checkedRow, kRowE);
}

// The saved report's lines (UTF-16LE read back with iconv, CR LF ends cut).
std::vector<std::string> ReportLines(const std::string& path) {
  std::string text;
  Shell("iconv -f UTF-16 -t UTF-8 '" + path + "' | tr -d '\\r'", &text);
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// od's dump of each 512-byte sector of [first, first + count) of an image.
std::vector<std::string> SectorDumps(const std::string& image, uint64_t first, uint64_t count) {
  std::string out;
  Shell("tail -c +" + std::to_string(first * 512 + 1) + " '" + image + "' | head -c " + std::to_string(count * 512) +
            " | od -An -v -tx1 -w512",
        &out);
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A zero write of H: (disk 2, 512-byte sectors, native sectors 43008 to
// 83967) on a disk whose sectors 44000-44099 fail every write: exactly those
// 100 sectors keep their old bytes (od, sector by sector, against a copy taken
// before), every other sector of H: is zero and nothing outside it changed;
// the closing message, the summary and the saved report say "Completed with
// errors", count the 100 sectors and name them.
TEST(DeletionWithFailingWrites, EndsCompletedWithErrorsAndNamesTheSectorsThatKeepOldData) {
  WipePc w([](disk_fixture::SimulatedPc& pc) { pc.SetIni("disk 2", "failing_writes", "44000-44099"); });
  constexpr uint64_t kFirst = 43008, kCount = 40960;
  const std::vector<std::string> old = SectorDumps(w.pc.Image(2), 44000, 100);
  const std::string outside = w.Hash(2, 0, kFirst * 512) + w.Hash(2, (kFirst + kCount) * 512, 64 * kMiB);
  platform::ui::Script s;
  s.expect_dialog(CSelectDisk::IDD).tick(1027, kRowDisk2 + 2).click(1007);
  s.expect_dialog(CSelectDeleteMethod::IDD).click(1007);
  s.expect_dialog(CDeletionProgress::IDD).click(1038).answer("yes").answer("ok");
  s.expect_dialog(CDeleteProgressSummary::IDD)
      .expect_text(1070, "Completed with errors")
      .expect_text(1038, "100 (failed sector writes and checks, counted in each pass)")
      .expect_text(CDeleteProgressSummary::kOldData, "100 sectors still hold their old data (44000-44099).")
      .click(1067)
      .choose("P:\\failed.txt");
  s.click(1026).expect_dialog(207).click(2);
  DeletionWizard page;
  auto run = disk_fixture::RunHeadless(s, [&] { page.DoModal(); });
  ASSERT_EQ(run.failure, "") << run.log;
  EXPECT_EQ(run.log.find("The deletion is complete."), std::string::npos) << run.log;
  EXPECT_NE(run.log.find("The deletion ended with errors: 100 sectors could not be overwritten"), std::string::npos)
      << run.log;

  EXPECT_EQ(SectorDumps(w.pc.Image(2), 44000, 100), old) << "the failing sectors were changed";
  EXPECT_TRUE(w.IsZero(2, kFirst * 512, (44000 - kFirst) * 512));
  EXPECT_TRUE(w.IsZero(2, 44100 * 512, (kFirst + kCount - 44100) * 512));
  EXPECT_EQ(w.Hash(2, 0, kFirst * 512) + w.Hash(2, (kFirst + kCount) * 512, 64 * kMiB), outside);

  const std::vector<std::string> report = ReportLines(w.ProgramFolder() + "/failed.txt");
  ASSERT_GE(report.size(), 14u);
  EXPECT_EQ(report[10], "Result: Completed with errors");
  EXPECT_EQ(report[11], "Errors: 100 (failed sector writes and checks, counted in each pass)");
  EXPECT_EQ(report[12], "Not overwritten: 100 sectors still hold their old data (44000-44099).");
}

// A read-only loop device lists; every write to it is refused.
class ReadOnlyLoop {
 public:
  explicit ReadOnlyLoop(const std::string& image) {
    std::string out;
    if (geteuid() == 0 && Shell("losetup --read-only --find --show '" + image + "'", &out) == 0)
      device_ = out.substr(0, out.find('\n'));
  }
  ~ReadOnlyLoop() {
    // The machine may still hold the device open: it then goes when closed.
    if (!device_.empty()) Shell("losetup -d " + device_);
  }
  const std::string& device() const { return device_; }

 private:
  std::string device_;
};

// Disk 2 is a read-only loop device over its image: the whole-disk zero
// write overwrites nothing, and the run says so everywhere instead of
// "complete": every one of its 131072 sectors still holds its old data and
// the disk refused writing. The image is the same byte for byte (cmp).
TEST(DeletionOnAReadOnlyDevice, SaysThatNothingWasOverwritten) {
  std::unique_ptr<ReadOnlyLoop> loop;
  WipePc w([&](disk_fixture::SimulatedPc& pc) {
    loop = std::make_unique<ReadOnlyLoop>(pc.Image(2));
    Shell("cp '" + pc.Image(2) + "' '" + pc.folder() + "/disk2.before'");
    if (loop->device().empty()) return;
    // The disk is the device instead of its image file.
    pc.SetIni("disk 2", "device", loop->device());
    Shell("sed -i '/^\\[disk 2\\]/,/^\\[/{/^image = /d}' '" + pc.folder() + "/machine.ini'");
  });
  if (loop->device().empty()) GTEST_SKIP() << "no read-only loop device here (it needs root)";
  platform::ui::Script s;
  s.expect_dialog(CSelectDisk::IDD).tick(1027, kRowDisk2).click(1007);
  s.expect_dialog(CSelectDeleteMethod::IDD).click(1007);
  s.expect_dialog(CDeletionProgress::IDD).click(1038).answer("yes").answer("ok");
  s.expect_dialog(CDeleteProgressSummary::IDD)
      .expect_text(1070, "Completed with errors")
      .expect_text(CDeleteProgressSummary::kOldData,
                   "131072 sectors still hold their old data (0-131071). The disk refused writing (write-protected "
                   "or removed).")
      .click(1026)
      .expect_dialog(207)
      .click(2);
  DeletionWizard page;
  const uint64_t started = platform::Clock::instance().now_ms();
  auto run = disk_fixture::RunHeadless(s, [&] { page.DoModal(); });
  ASSERT_EQ(run.failure, "") << run.log;
  EXPECT_EQ(run.log.find("The deletion is complete."), std::string::npos) << run.log;
  EXPECT_NE(run.log.find("131072 sectors could not be overwritten"), std::string::npos) << run.log;
  // The layout clearing gives up at the refused write instead of waiting
  // six times 8 s for volumes that cannot go.
  EXPECT_LT(platform::Clock::instance().now_ms() - started, 10000u) << "virtual ms of the run";
  EXPECT_EQ(Shell("cmp '" + w.pc.Image(2) + "' '" + w.pc.folder() + "/disk2.before'"), 0);
  EXPECT_EQ(SectorsIn(UnwrittenSectors(DiskSelection)), 131072u);
}

}  // namespace

// Another program holds the disk (writing it, as its copy or deletion onto
// the disk does). Deleting the whole disk or one of its partitions is refused
// for that cause before anything is written (writing any sector of the disk
// needs the disk), never blamed on a disk that refuses writing; every byte
// of the disk stays (hashes before and after).
TEST(DeletionOfADiskAnotherProgramHolds, IsRefusedForThatCauseAndWritesNothing) {
  struct Case {
    const char* what;
    int disk;
    int row;
    uint64_t bytes;
  } cases[] = {{"a whole disk", 2, kRowDisk2, 64 * kMiB}};
  // No partition row: while another program holds a disk, the list cannot
  // read that disk's table, and its rows are not those of a free disk (row 4
  // is then a partition of disk 2).
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SelectedWipeMethod = -1;
    DeleteAbortRequested = 0;
    DiskSelection = DiskSelectionRecord{};
    WipePc w;
    const std::string before = w.Hash(c.disk, 0, c.bytes);
    const std::string ready = w.pc.folder() + "-ready", release = w.pc.folder() + "-release",
                      pid = w.pc.folder() + "-pid";
    // The other program runs on a machine folder of its own that lists the
    // same image.
    const std::string other = w.pc.folder() + "-other";
    ASSERT_EQ(Shell(std::string(SIMPC_PATH) + " new " + other + " >/dev/null && " + SIMPC_PATH + " add-disk " + other +
                    " 0 --image " + w.pc.Image(c.disk) + " --sector " + std::to_string(w.pc.SectorSize(c.disk)) +
                    " >/dev/null"),
              0);
    ASSERT_EQ(Shell(std::string(FS_SHARE_HELPER) + " hold-disk " + other + " 0 " +
                    ready + " " + release + " >/dev/null 2>&1 & echo $! > " + pid +
                    "; for i in $(seq 300); do [ -e " + ready + " ] && exit 0; sleep 0.1; done; exit 1"),
              0);
    {
      WholeDiskHold probe;
      ASSERT_FALSE(probe.Take(PhysicalDiskNumber{c.disk})) << "the other program does not hold the disk";
    }
    platform::ui::Script s;
    s.expect_dialog(CSelectDisk::IDD).tick(1027, c.row).click(1007);
    s.expect_dialog(CSelectDeleteMethod::IDD).click(1007);
    // The warning, the refusal; the page stays, and Cancel leaves it.
    s.expect_dialog(CDeletionProgress::IDD).click(1038).answer("yes").answer("ok");
    s.expect_enabled(1038).click(2).answer("yes");
    DeletionWizard page;
    auto run = disk_fixture::RunHeadless(s, [&] { page.DoModal(); });
    EXPECT_EQ(Shell("kill -0 $(cat " + pid + ")"), 0) << "the other program ended before the deletion was over";
    Shell("touch " + release + "; while kill -0 $(cat " + pid + ") 2>/dev/null; do sleep 0.05; done; rm -rf " + ready +
          " " + release + " " + pid + " " + other);
    ASSERT_EQ(run.failure, "") << run.log;
    EXPECT_NE(run.log.find("Another program is using this disk"), std::string::npos) << run.log;
    EXPECT_EQ(run.log.find("write-protected"), std::string::npos) << run.log;
    EXPECT_EQ(run.log.find("dialog 152"), std::string::npos) << "no summary of a run that never started\n" << run.log;
    EXPECT_EQ(w.Hash(c.disk, 0, c.bytes), before);
  }
}
