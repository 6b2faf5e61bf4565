// The quick duplicate pages on a simulated PC of three disks: a 512-byte
// disk with a FAT32 and a FAT16 partition (lettered) and an unformatted one
// (no letter), an empty 4096-byte disk and an empty 512-byte disk. The pages
// run headless from scripts on the virtual clock; small probe subclasses
// note what the lists showed and every check-box state the user could see.
// Sizes are checked against the images' sizes, used space against what
// fsck.fat reports of a copy of each volume.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "disk/disk_context.h"
#include "mainapp/clone/clone_page.h"
#include "mainapp/clone/duplicate_destination_page.h"
#include "mainapp/clone/duplicate_page.h"
#include "mainapp/clone/duplicate_source_page.h"
#include "program_support/wizard_runner.h"
#include "mainapp/records/clone_settings.h"
#include "mainapp/records/disk_selection.h"
#include "platform/core/text.h"
#include "platform/fs/file_api.h"
#include "platform/fs/volume_set.h"
#include "platform/ui/controls.h"
#include "platform/ui/headless_driver.h"
#include "platform/ui/window.h"
#include "program_support/language_table.h"
#include "program_support/number_text.h"
#include "program_support/shell_state.h"
#include "tests/disk/fixture_images.h"
#include "tests/support/text_pattern.h"

namespace {

namespace fs = std::filesystem;
using disk_fixture::DiskSpec;
using disk_fixture::Part;
using disk_fixture::SimulatedPc;

// Converts the platform's UTF-16 strings to UTF-8 so expectations can compare against plain string
// literals.
std::string Utf8(const CString& s) { return platform::to_utf8(s.GetString()); }
std::string Utf8(const std::u16string& s) { return platform::to_utf8(s); }

// A disk's size as the disk layer reports it: whole cylinders of 255 heads x
// 63 sectors of the image, in 512-byte units.
uint64_t GeometryUnits(uint64_t bytes, uint32_t sector) {
  // Bytes in one cylinder of 255 heads by 63 sectors of the given size, for example 8,225,280 for
  // 512-byte sectors and 65,802,240 for 4096-byte ones.
  const uint64_t cylinder = 255ull * 63 * sector;
  // Integer division drops the partial last cylinder before converting to 512-byte units: 256 MiB
  // over 8,225,280 gives 32 cylinders, or 514,080 units; 512 MiB with 4096-byte sectors gives 8
  // cylinders, or 1,028,160 units.
  return bytes / cylinder * cylinder / 512;
}
// Formats the cylinder-rounded size the same way the pages do, so expectations follow
// FormatSectorCount instead of hard-coding its rounding.
std::string GeometrySize(uint64_t bytes, uint32_t sector) { return Utf8(FormatSectorCount(GeometryUnits(bytes, sector))); }

// What a list view or list box showed: per row its texts, image and tick.
struct ListRow {
  // Column texts in column order, padded by ListRows to four entries.
  std::vector<std::string> texts;
  int image = 0;
  bool ticked = false;
};
// Everything a page displayed at one moment, gathered by Snapshot; absent controls leave their
// fields empty or false.
struct Shown {
  std::string caption;
  std::vector<std::string> texts;      // every control's text
  std::vector<std::string> headings;   // list view columns
  std::vector<int> widths;
  std::vector<ListRow> rows;
  std::vector<std::string> sourceLines, destinationLines;
  bool okEnabled = false, nextEnabled = false;
  LOGFONTW titleFont{}, textFont{};
};

// Reads rows from the headless list view's model, not through window messages; an id without a
// list view model yields no rows.
std::vector<ListRow> ListRows(CWnd& page, int id) {
  std::vector<ListRow> out;
  auto* model = platform::ui::ModelOf<platform::ui::ListViewModel>(page.GetDlgItem(id)->GetSafeHwnd());
  if (!model) return out;
  for (const auto& row : model->rows) {
    ListRow r;
    for (const auto& t : row.texts) r.texts.push_back(Utf8(t));
    // Pads to four columns so texts[3] can be read on the three-column destination list, where the
    // missing column becomes an empty string.
    r.texts.resize(4);
    r.image = row.image;
    // The state image index lives in bits 12 to 15 of the item state, and index 2 is the ticked
    // check box; index 1, or no index, counts as unticked.
    r.ticked = ((row.state & LVIS_STATEIMAGEMASK) >> 12) == 2;
    out.push_back(r);
  }
  return out;
}

// Returns the lines of a list box control, or nothing when the id is not a list box, as on pages
// without the source and destination boxes.
std::vector<std::string> BoxLines(CWnd& page, int id) {
  std::vector<std::string> out;
  auto* box = dynamic_cast<CListBox*>(page.GetDlgItem(id));
  if (!box) return out;
  for (int i = 0; i < box->GetCount(); ++i) {
    CString line;
    box->GetText(i, line);
    out.push_back(Utf8(line));
  }
  return out;
}

// Controls a page lacks are skipped, so texts holds only the shown ones, in the fixed id order
// below.
Shown Snapshot(CDialog& page) {
  Shown s;
  s.caption = Utf8(page.GetWindowText());
  for (int id : {1003, 1004, 1163, 1062, 1079, 2, 1, 4, 1175, 1176, 1177})
    if (page.GetDlgItem(id)) s.texts.push_back(Utf8(page.GetDlgItemText(id)));
  if (CWnd* list = page.GetDlgItem(1027)) {
    auto* model = platform::ui::ModelOf<platform::ui::ListViewModel>(list->GetSafeHwnd());
    for (const auto& c : model->columns) {
      s.headings.push_back(Utf8(c.text));
      s.widths.push_back(c.width);
    }
    // The list view's columns and rows are read only on pages that have control 1027.
    s.rows = ListRows(page, 1027);
  }
  s.sourceLines = BoxLines(page, 1169);
  s.destinationLines = BoxLines(page, 1170);
  if (CWnd* ok = page.GetDlgItem(1)) s.okEnabled = ok->IsWindowEnabled();
  if (CWnd* next = page.GetDlgItem(1079)) s.nextEnabled = next->IsWindowEnabled();
  // The fonts of 1003 and 1004 are compared as the title font and the body text font.
  if (CFont* f = page.GetDlgItem(1003)->GetFont()) f->GetLogFont(&s.titleFont);
  if (CFont* f = page.GetDlgItem(1004)->GetFont()) f->GetLogFont(&s.textFont);
  return s;
}

// After every change of a row the user could see: which rows are ticked,
// and the disk fields of the moment.
struct Seen {
  // Indexes of ticked rows, read after the page handled the notification.
  std::vector<int> ticked;
  // DiskContext.systemDisk at that moment, which the source page updates as ticks change.
  int32_t systemDisk;
  int32_t destinationDisk;
};

// Wraps a page class so tests can see what it showed at init and after each list change, without
// altering the page's own handling.
template <class Page>
class Probe : public Page {
 public:
  Shown atInit;
  std::vector<Seen> seen;
  // Runs while the page is still open, when the user cancels it.
  std::function<void(CDialog&)> beforeCancel;
  // The hook runs before the base OnCancel, while the dialog and its controls still exist.
  void OnCancel() override {
    if (beforeCancel) beforeCancel(*this);
    Page::OnCancel();
  }
  // The snapshot is taken after the base init has filled the list and set fonts and enabled
  // states.
  BOOL OnInitDialog() override {
    BOOL result = Page::OnInitDialog();
    atInit = Snapshot(*this);
    return result;
  }
  // The base handler runs first, so the recorded ticks show the page's reaction to the change,
  // such as a refused tick already undone.
  BOOL OnNotify(WPARAM w, LPARAM l, LRESULT* result) override {
    BOOL handled = Page::OnNotify(w, l, result);
    const auto* header = reinterpret_cast<const NMHDR*>(l);
    if (header->code == LVN_ITEMCHANGED) {
      // Each LVN_ITEMCHANGED adds one entry, including those raised by the page changing its own
      // rows.
      Seen now{{}, DiskContext.systemDisk.value, DiskContext.destinationDisk.value};
      const auto rows = ListRows(*this, 1027);
      for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].ticked) now.ticked.push_back(static_cast<int>(i));
      seen.push_back(now);
    }
    return handled;
  }
};

// The values the clone page found when the quick duplicate ran it.
struct CloneRun {
  // Stays 0 when OK never reaches the clone page.
  int calls = 0;
  CloneSettingsRecord settings;
  DiskSelectionRecord source{}, destination{};
  CWnd* parent = nullptr;
  int plannedEntries = -1;  // layout entries with a planned length
  bool duplicateVisible = true;
};
// Global because RecordClonePage is a plain function pointer; SetUp resets it for each test.
CloneRun cloneRun;

// Stands in for the clone page: it copies the globals the quick duplicate set, then returns IDOK
// so the wizard finishes.
INT_PTR RecordClonePage(WizardRunner&, CWnd* parent) {
  ++cloneRun.calls;
  cloneRun.settings = CloneSettings;
  cloneRun.source = DiskSelection;
  cloneRun.destination = DestinationSelection;
  cloneRun.parent = parent;
  cloneRun.plannedEntries = 0;
  // Counts layout entries that carry a planned length; a plan left from earlier work would show up
  // here as nonzero.
  for (const LayoutEntry& e : DiskContext.layoutTable) cloneRun.plannedEntries += e.newLengthBytes > 0;
  cloneRun.duplicateVisible = false;
  // Checks whether the confirmation page's window is still shown while the clone page runs.
  for (platform::ui::Window* w : platform::ui::TopLevelWindows())
    if (w->template_id == CDuplicate::IDD && w->visible()) cloneRun.duplicateVisible = true;
  return IDOK;
}

// Used sectors of a volume as fsck.fat counts them on a host copy.
uint64_t FsckUsedSectors(const std::string& image) {
  std::string out;
  // -n keeps fsck from changing the image, and -v prints the cluster size and the used/total
  // cluster line that are parsed below.
  disk_fixture::Shell("fsck.fat -n -v " + image, &out);
  test_support::PatternMatch m;
  uint64_t cluster = 0, used = 0;
  // If either line is missing, its value stays 0 and the result is 0, which the first test's
  // ASSERT_GT catches.
  if (test_support::Search(out, "(\\d+) bytes per cluster", &m)) cluster = std::stoull(m[1]);
  if (test_support::Search(out, "(\\d+)/(\\d+) clusters", &m)) used = std::stoull(m[1]);
  // Used clusters times bytes per cluster, in 512-byte sectors: 100 clusters of 4096 bytes give
  // 800.
  return used * cluster / 512;
}

class DuplicatePagesTest : public ::testing::Test {
 protected:
  // Start and count in 512-byte sectors: the FAT32 volume starts at 1 MiB and is 64 MiB long.
  static constexpr uint64_t kSystemStart = 2048, kSystemCount = 64 * 2048;  // 512-byte sectors
  // The FAT16 volume runs from 66 MiB for 32 MiB, and the unformatted one from 100 MiB for 16 MiB.
  static constexpr uint64_t kDataStart = 66 * 2048, kDataCount = 32 * 2048;
  static constexpr uint64_t kRawStart = 100 * 2048, kRawCount = 16 * 2048;

  void SetUp() override {
    // The page globals outlive each test, so the recorded run and font heights are set fresh here.
    cloneRun = CloneRun{};
    ShellState.titleFontHeight = 15;
    ShellState.textFontHeight = 13;
    ShellState.messageCaption = u"Drummetworks";

    // Disk 0 gets three MBR entries: FAT32 type 0x0C and FAT16 type 0x06, which get drive letters,
    // and type 0x83, which does not.
    pc_.AddDisk(DiskSpec{.number = 0, .sizeBytes = 256ull << 20, .product = "Source Disk", .serial = "SN0"});
    Part system{.start = kSystemStart, .count = kSystemCount, .mbrType = 0x0C, .fs = "fat32", .label = "SYSTEM"};
    system.files = {{"/WINDOWS/A.BIN", std::string(300000, 'a')}, {"/README.TXT", std::string(5000, 'r')}};
    Part data{.start = kDataStart, .count = kDataCount, .mbrType = 0x06, .fs = "fat16", .label = "DATA"};
    data.files = {{"/B.BIN", std::string(1200000, 'b')}};
    Part raw{.start = kRawStart, .count = kRawCount, .mbrType = 0x83};
    pc_.WriteMbr(0, {system, data, raw});
    pc_.AddDisk(DiskSpec{.number = 1, .sizeBytes = 512ull << 20, .sectorSize = 4096, .product = "Target Disk",
                         .serial = "SN1"});
    pc_.AddDisk(DiskSpec{.number = 2, .sizeBytes = 384ull << 20, .product = "Spare Disk", .serial = "SN2"});
    // Used space is measured on host copies of the volumes before boot, so the expected values
    // come from fsck and not from the program under test.
    systemUsed_ = FsckUsedSectors(pc_.ExtractVolume(0, kSystemStart, kSystemCount, "system.img"));
    dataUsed_ = FsckUsedSectors(pc_.ExtractVolume(0, kDataStart, kDataCount, "data.img"));

    // The language files, made from their sources the way the build makes them.
    ASSERT_TRUE(disk_fixture::MountProgramFolder(pc_, pc_.folder() + "/program"));
    // Booting makes the simulated disks visible to the program.
    pc_.Boot();
    // Drivers are released after boot so the pages open the disks themselves.
    platform::fs::ReleaseAllDrivers();
    ShellState.programFolder = u"P:";
    UseLanguage("English");
  }
  // Switches the language and reloads the string table; a failed load stops the test.
  void UseLanguage(const char* name) {
    ShellState.languageName = platform::to_utf16(name);
    ASSERT_TRUE(LoadLanguageStrings());
  }

  struct Run {
    INT_PTR result = 0;
    std::string failure;
  };
  // The quick duplicate's confirmation `page` as the clone wizard runs it:
  // OK leads to the clone page, recorded, or, without `clonePage`, to none.
  Run RunConfirmation(Probe<CDuplicate>& page, const platform::ui::Script& script, bool clonePage = true) {
    // A two-page wizard: the confirmation page whose next is the clone page, and the clone page
    // only when clonePage is true.
    WizardRunner wizard;
    wizard.Push(
        CDuplicate::IDD,
        [&page](WizardRunner& w, CWnd*) -> INT_PTR {
          // Gives the page its wizard so OK can move on to the next page.
          page.set_wizard(&w);
          return page.DoModal();
        },
        {.next = CClone::IDD});
    if (clonePage) wizard.Push(CClone::IDD, &RecordClonePage);
    // The whole wizard runs inside one headless session, so a single script drives every page it
    // shows.
    return RunPage([&] { return wizard.Run(CDuplicate::IDD, nullptr); }, script);
  }
  Run RunPage(CDialog& page, const platform::ui::Script& script) {
    return RunPage([&] { return page.DoModal(); }, script);
  }
  // Runs show() under a headless session and turns script errors into a failure text.
  Run RunPage(const std::function<INT_PTR()>& show, const platform::ui::Script& script) {
    Run run;
    std::ostringstream log;
    platform::ui::DriverOptions options;
    options.log = &log;
    {
      // The session is scoped so that it ends before the log is read and before the result is
      // returned.
      platform::ui::HeadlessSession session(script, options);
      try {
        run.result = show();
      } catch (const platform::ui::ScriptFailure& e) {
        run.failure = e.what();
      }
      // A script with steps left over also fails, so a page that closed too early does not pass
      // unnoticed.
      if (run.failure.empty() && !session.driver().finished()) run.failure = "script not finished";
    }
    // The driver log is appended only on failure, to explain which step went wrong.
    if (!run.failure.empty()) run.failure += "\n" + log.str();
    return run;
  }

  SimulatedPc pc_;
  uint64_t systemUsed_ = 0;
  uint64_t dataUsed_ = 0;
};

// The source page lists six rows: disk 0 and its three partitions, then disks 1 and 2.
TEST_F(DuplicatePagesTest, SourcePageListsEveryDiskAndPartitionWithSizesAndUsedSpace) {
  ASSERT_GT(systemUsed_, 0u);
  ASSERT_GT(dataUsed_, systemUsed_);
  // Cancel is clicked without ticking anything, so the hook below reads the rows while the page is
  // open.
  Probe<CDuplicateSrc> page;
  // The clone's list selection reads this page's rows as they are: the
  // lettered FAT32 row, the 4096-byte disk row and the letter-free row.
  struct Selected {
    int32_t kind, diskNumber, partitionDisk;
    WCHAR letter;
    uint64_t start, count;
    std::string fileSystem;
  };
  std::vector<Selected> selected;
  // GetListSelection reads the open list, so it has to run before OnCancel closes the page.
  page.beforeCancel = [&](CDialog& open) {
    auto* list = dynamic_cast<CListCtrl*>(open.GetDlgItem(1027));
    ASSERT_NE(list, nullptr);
    // Row 1 is the lettered FAT32 partition, row 4 is disk 1, and row 3 is the partition without a
    // letter, matching selected[0] to selected[2].
    for (int row : {1, 4, 3}) {
      // The globals are reset before each row so that every entry shows only what that row set.
      DiskSelection = DiskSelectionRecord{};
      partitionDiskNumber = PhysicalDiskNumber{-1};
      GetListSelection(*list, row);
      selected.push_back({DiskSelection.kind, DiskSelection.diskNumber.value, partitionDiskNumber.value, DiskSelection.driveLetter,
                          DiskSelection.startSector, DiskSelection.sectorCount,
                          Utf8(std::u16string(DiskSelection.fileSystemName))});
    }
  };
  platform::ui::Script script;
  script.expect_dialog(246).click(2);
  Run run = RunPage(page, script);
  ASSERT_EQ(run.failure, "");
  EXPECT_EQ(run.result, IDCANCEL);
  ASSERT_EQ(selected.size(), 3u);
  EXPECT_EQ(selected[0].kind, 3);
  EXPECT_EQ(selected[0].letter, u'C');
  EXPECT_EQ(selected[0].partitionDisk, 0);
  EXPECT_EQ(selected[0].start, kSystemStart);
  EXPECT_EQ(selected[0].count, kSystemCount);
  EXPECT_EQ(selected[0].fileSystem, "NTFS");  // "(" opens a lettered row's text
  EXPECT_EQ(selected[1].kind, 2);
  EXPECT_EQ(selected[1].diskNumber, 1);
  // Disk 1 counts in its own 4096-byte sectors: 1,028,160 units divided by 8 is 128,520.
  EXPECT_EQ(selected[1].count, GeometryUnits(512ull << 20, 4096) / 8);
  EXPECT_EQ(selected[2].kind, 3);
  EXPECT_EQ(selected[2].letter, u' ');
  EXPECT_EQ(selected[2].start, kRawStart);
  // Texts hold the caption, the title control and the prompt, followed by the Next and Cancel
  // buttons, in Snapshot's id order.
  const Shown& s = page.atInit;
  EXPECT_EQ(s.caption, "Quick Copy: select the source disk");
  EXPECT_EQ(s.texts, (std::vector<std::string>{"Quick Copy: select the source disk", "Quick Copy: select the source disk",
                                                "Tick one disk in the list, then press Next.", "&Next >", "Cancel"}));
  EXPECT_EQ(s.headings, (std::vector<std::string>{"Disk", "Model / Partition", "Total size", "Used space"}));
  EXPECT_EQ(s.widths, (std::vector<int>{130, 180, 80, 80}));
  EXPECT_FALSE(s.nextEnabled);
  EXPECT_EQ(s.titleFont.lfWeight, 700);
  EXPECT_EQ(s.titleFont.lfHeight, 15);
  EXPECT_EQ(s.textFont.lfHeight, 13);

  ASSERT_EQ(s.rows.size(), 6u);
  struct Expect {
    const char* column0;
    const char* column1;  // a prefix for the letter-free row, whose type name follows
    std::string size;
    std::string used;
    int image;
    int32_t kind;
  } expect[] = {
      {"Disk 0 ", "", GeometrySize(256ull << 20, 512), Utf8(FormatSectorCount(systemUsed_ + dataUsed_)), 0, -1},
      {"  Partition", "(C:)  SYSTEM", "64 MB", Utf8(FormatSectorCount(systemUsed_)), 1, 0},
      {"  Partition", "(D:)  DATA", "32 MB", Utf8(FormatSectorCount(dataUsed_)), 1, 0},
      {"  Partition", "No drive letter ( Linux)", "16 MB", "", 1, 0},
      {"Disk 1 ", "", GeometrySize(512ull << 20, 4096), "0 Byte", 0, -2},
      {"Disk 2 ", "", GeometrySize(384ull << 20, 512), "0 Byte", 0, -3},
  };
  // 32 cylinders of the 256 MiB image: 514,080 units.
  EXPECT_EQ(expect[0].size, "251.02 MB");
  // Row kind -1, -2 and -3 mark disks 0, 1 and 2, and kind 0 marks a partition row; disk rows use
  // image 0 and partitions image 1.
  for (size_t i = 0; i < s.rows.size(); ++i) {
    SCOPED_TRACE(i);
    const ListRow& row = s.rows[i];
    EXPECT_EQ(row.texts[0], expect[i].column0);
    // An empty column1 means only the model text checked below is tested, since the disk model
    // text is longer than the product name.
    if (*expect[i].column1) {
      EXPECT_EQ(row.texts[1], expect[i].column1);
    }
    EXPECT_EQ(row.texts[2], expect[i].size);
    EXPECT_EQ(row.texts[3], expect[i].used);
    EXPECT_EQ(row.image, expect[i].image);
    EXPECT_FALSE(row.ticked);
    // The page's row tables follow the list row for row.
    EXPECT_EQ(DiskListRows.rowKind[i], expect[i].kind);
  }
  EXPECT_NE(s.rows[0].texts[1].find("Source Disk"), std::string::npos) << s.rows[0].texts[1];
  EXPECT_NE(s.rows[4].texts[1].find("Target Disk"), std::string::npos) << s.rows[4].texts[1];
  EXPECT_EQ(DiskListRows.rowCount, 6);
  EXPECT_EQ(DiskListRows.rowStart[1], kSystemStart);
  EXPECT_EQ(DiskListRows.rowLength[3], kRawCount);
  // Cancelling with nothing ticked leaves the source disk at -1.
  EXPECT_EQ(DiskContext.systemDisk.value, -1);
}

// The system disk is preset to 0, yet the page opens with -1, as the first recorded change shows.
TEST_F(DuplicatePagesTest, SourcePageTicksAtMostOneDiskAndNeverAPartition) {
  DiskContext.systemDisk = PhysicalDiskNumber{0};  // the running system's disk, as the main dialog found it
  Probe<CDuplicateSrc> page;
  platform::ui::Script script;
  script.expect_dialog(246)
      .tick(1027, 1)     // partition: refused
      .tick(1027, 0)
      .expect_checked(1027, 0)
      .expect_enabled(1079)
      .tick(1027, 2)     // partition: refused, the disk stays ticked
      .tick(1027, 4)     // another disk: the first is unticked
      .expect_checked(1027, 4)
      .untick(1027, 4)   // no source any more
      .expect_disabled(1079)
      .tick(1027, 3)     // partition without a letter: refused
      .tick(1027, 5)
      .untick(1027, 5)
      .tick(1027, 0)
      .click(1079);
  // The script's expect_checked and expect_enabled steps check the page between ticks; the loop
  // below checks every recorded change.
  Run run = RunPage(page, script);
  ASSERT_EQ(run.failure, "");
  EXPECT_EQ(run.result, IDOK);
  EXPECT_EQ(page.atInit.rows.size(), 6u);
  std::vector<int32_t> sources;
  for (const Seen& seen : page.seen) {
    EXPECT_LE(seen.ticked.size(), 1u);
    for (int row : seen.ticked) EXPECT_TRUE(row == 0 || row == 4 || row == 5) << "partition row " << row << " ticked";
    // Consecutive repeats are folded, so only changes of the source disk are kept.
    if (sources.empty() || sources.back() != seen.systemDisk) sources.push_back(seen.systemDisk);
  }
  // The source opens as -1, then follows the ticks: listed indexes 0, 1, none, 2, none, 0.
  EXPECT_EQ(sources, (std::vector<int32_t>{0, 1, -1, 2, -1, 0}));
  // The last tick, disk 0 at row 0, is what Next keeps.
  EXPECT_EQ(DiskContext.systemDisk.value, 0);
}

// A disk that reports no model is still a disk the user may copy from: the
// source page lists it (model column empty) and lets it be ticked; the
// destination page lists only disks with a model text.
TEST_F(DuplicatePagesTest, SourcePageListsADiskWithoutModelTheDestinationPageDoesNot) {
  // Disk 2 reports empty vendor and product texts, and booting again picks them up.
  pc_.SetIni("disk 2", "vendor", "");
  pc_.SetIni("disk 2", "product", "");
  pc_.Boot();
  platform::fs::ReleaseAllDrivers();
  {
    Probe<CDuplicateSrc> page;
    platform::ui::Script script;
    script.expect_dialog(246).tick(1027, 5).expect_checked(1027, 5).click(1079);
    Run run = RunPage(page, script);
    ASSERT_EQ(run.failure, "");
    ASSERT_EQ(page.atInit.rows.size(), 6u);
    EXPECT_EQ(page.atInit.rows[5].texts[0], "Disk 2 ");
    EXPECT_EQ(page.atInit.rows[5].texts[1], "");
    EXPECT_EQ(page.atInit.rows[5].texts[2], GeometrySize(384ull << 20, 512));
    // The source disk is stored as the listed index of the ticked disk row: rows 0, 4 and 5 are
    // indexes 0, 1 and 2.
    EXPECT_EQ(DiskContext.systemDisk.value, 2) << "the listed index (from 0) of disk 2";
  }
  // The destination page, shown after the source choice, lists only the two disks that still have
  // a model.
  Probe<CDuplicateDest> page;
  platform::ui::Script script;
  script.expect_dialog(247).click(2);
  Run run = RunPage(page, script);
  ASSERT_EQ(run.failure, "");
  // Disk 2 gets no row, so only two rows remain.
  ASSERT_EQ(page.atInit.rows.size(), 2u);
  EXPECT_EQ(page.atInit.rows[0].texts[0], "Disk 0 ");
  EXPECT_EQ(page.atInit.rows[1].texts[0], "Disk 1 ");
}

TEST_F(DuplicatePagesTest, DestinationPageRefusesTheSourceAndMarksIt) {
  // The source is disk 1, so row 1 is the one the page refuses and marks.
  DiskContext.systemDisk = PhysicalDiskNumber{1};  // the 4096-byte disk is the source
  // Set so the test can see that finishing the destination page clears it.
  ShellState.oneClickRunning = true;
  Probe<CDuplicateDest> page;
  platform::ui::Script script;
  script.expect_dialog(247)
      .expect_disabled(1079)
      .tick(1027, 1)  // the source: refused
      .tick(1027, 0)
      .expect_checked(1027, 0)
      .expect_enabled(1079)
      .tick(1027, 2)
      .expect_checked(1027, 2)
      .click(1079);
  Run run = RunPage(page, script);
  ASSERT_EQ(run.failure, "");
  EXPECT_EQ(run.result, IDOK);
  const Shown& s = page.atInit;
  EXPECT_EQ(s.caption, "Quick Copy: select the destination disk");
  EXPECT_EQ(s.headings, (std::vector<std::string>{"Disk", "Model / Partition", "Total size"}));
  EXPECT_EQ(s.widths, (std::vector<int>{130, 180, 80}));
  ASSERT_EQ(s.rows.size(), 3u);
  const std::string sizes[] = {GeometrySize(256ull << 20, 512), GeometrySize(512ull << 20, 4096),
                               GeometrySize(384ull << 20, 512)};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(s.rows[i].texts[0], "Disk " + std::to_string(i) + " ");
    EXPECT_EQ(s.rows[i].texts[2], sizes[i]);
    // The source row is drawn with image 2, and the other disks with image 0.
    EXPECT_EQ(s.rows[i].image, i == 1 ? 2 : 0);
  }
  // No recorded change may show row 1 ticked, and the source stays at 1 throughout.
  for (const Seen& seen : page.seen) {
    EXPECT_LE(seen.ticked.size(), 1u);
    for (int row : seen.ticked) EXPECT_NE(row, 1);
    EXPECT_EQ(seen.systemDisk, 1);
  }
  EXPECT_EQ(DiskContext.destinationDisk.value, 2);
  EXPECT_EQ(DiskContext.systemDisk.value, 1);
  // Next on the destination page clears the one-click flag.
  EXPECT_FALSE(ShellState.oneClickRunning);
}

TEST_F(DuplicatePagesTest, DestinationPageCancelLeavesNoDestination) {
  // Each case presets a remembered destination, ticks row 1 and leaves by Cancel or Escape; every
  // case must end with no destination.
  struct Case {
    const char* what;
    int32_t remembered;  // destinationDisk when the page opens
    bool ticksRemembered;
    bool escape;
  } cases[] = {
      {"Cancel after a tick", -1, false, false},
      {"Escape after a tick", -1, false, true},
      {"a remembered destination is ticked again, Cancel drops it", 2, true, false},
      {"a remembered destination that is the source is dropped", 0, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DiskContext.systemDisk = PhysicalDiskNumber{0};
    // A remembered index of 2 shows as row 2 ticked when the page opens; 0 is the source and opens
    // unticked.
    DiskContext.destinationDisk = ListedDiskIndex{c.remembered};
    Probe<CDuplicateDest> page;
    platform::ui::Script script;
    script.expect_dialog(247).tick(1027, 1).expect_checked(1027, 1);
    if (c.escape) {
      script.key("escape");
    } else {
      script.click(2);
    }
    Run run = RunPage(page, script);
    ASSERT_EQ(run.failure, "");
    EXPECT_EQ(run.result, IDCANCEL);
    // Leaving without Next drops any destination, whether it was ticked now or remembered.
    EXPECT_EQ(DiskContext.destinationDisk.value, -1);
    ASSERT_EQ(page.atInit.rows.size(), 3u);
    // Only a remembered destination other than the source is ticked again, and it enables Next.
    EXPECT_EQ(page.atInit.rows[2].ticked, c.ticksRemembered);
    EXPECT_EQ(page.atInit.nextEnabled, c.ticksRemembered);
    EXPECT_FALSE(page.atInit.rows[0].ticked);
  }
}

// Every setting the quick duplicate owns is preset to the opposite of its quick duplicate value,
// so the test can tell that OK rewrote it.
TEST_F(DuplicatePagesTest, QuickDuplicateShowsBothDisksAndOkHandsTheSettingsToTheClonePage) {
  DiskContext.systemDisk = PhysicalDiskNumber{0};
  DiskContext.destinationDisk = ListedDiskIndex{1};
  // changeSid is preset as well, to show that the fields the quick duplicate does not own are
  // kept.
  CloneSettings.partitionMode = 1;
  CloneSettings.badSectorScan = 1;
  CloneSettings.verifyAfterCopy = 1;
  CloneSettings.basicDuplication = 0;
  CloneSettings.sizingMode = SizingMode::Manual;
  CloneSettings.sourceDisk = ListedDiskIndex{5};
  CloneSettings.chosenDestinationDisk = ListedDiskIndex{7};
  CloneSettings.changeSid = 1;
  // A plan the wizard made earlier in the session, for other disks.
  DiskContext.layoutTable[0].newLengthBytes = 1 << 20;
  DiskContext.layoutTable[3].newLengthBytes = 5 << 20;
  // The disk tables as the source page left them.
  CDuplicateSrc warmup;
  RunPage(warmup, platform::ui::Script().expect_dialog(246).click(2));
  DiskContext.systemDisk = PhysicalDiskNumber{0};

  CWnd owner;
  Probe<CDuplicate> page;
  // Owner set so the test can check that the clone page gets the confirmation page's parent.
  page.m_pParentWnd = &owner;
  // The confirmation page is 245; control 1 is OK and must be enabled before it is clicked.
  Run run = RunConfirmation(page, platform::ui::Script().expect_dialog(245).expect_enabled(1).click(1));
  ASSERT_EQ(run.failure, "");
  EXPECT_EQ(run.result, IDOK);
  const Shown& s = page.atInit;
  EXPECT_EQ(s.caption, "Quick Duplicate");
  EXPECT_EQ(s.texts, (std::vector<std::string>{"Quick Duplicate", "Quick Duplicate", "OK", "Cancel",
                                                "The source disk is copied onto the destination disk. Everything on the "
                                                "destination disk is overwritten.",
                                                "Source", "Destination"}));
  ASSERT_EQ(s.sourceLines.size(), 3u);
  EXPECT_EQ(s.sourceLines[0], "Disk  No: 0");
  EXPECT_TRUE(s.sourceLines[1].starts_with("Disk  ID: ")) << s.sourceLines[1];
  EXPECT_NE(s.sourceLines[1].find("Source Disk"), std::string::npos);
  EXPECT_EQ(s.sourceLines[2], "Disk  Size: " + GeometrySize(256ull << 20, 512));
  ASSERT_EQ(s.destinationLines.size(), 3u);
  EXPECT_EQ(s.destinationLines[0], "Disk  No: 1");
  EXPECT_NE(s.destinationLines[1].find("Target Disk"), std::string::npos);
  EXPECT_EQ(s.destinationLines[2], "Disk  Size: 502.03 MB");  // 8 cylinders of 4096-byte sectors

  ASSERT_EQ(cloneRun.calls, 1);
  // The clone page runs only after the confirmation window has closed.
  EXPECT_FALSE(cloneRun.duplicateVisible) << "the page closes before the clone page runs";
  EXPECT_EQ(cloneRun.parent, &owner);
  const CloneSettingsRecord& got = cloneRun.settings;
  // Partition mode, bad sector scan and verify are turned off, basic duplication on and sizing
  // automatic.
  EXPECT_EQ(got.partitionMode, 0);
  EXPECT_EQ(got.badSectorScan, 0);
  EXPECT_EQ(got.verifyAfterCopy, 0);
  EXPECT_EQ(got.basicDuplication, 1);
  EXPECT_EQ(got.sizingMode, SizingMode::Automatic);
  EXPECT_EQ(got.sourceDisk.value, 0);
  EXPECT_EQ(got.chosenDestinationDisk.value, 1);
  EXPECT_EQ(got.changeSid, 1) << "not a quick duplicate field";
  // The earlier layout entries were cleared before the clone page ran.
  EXPECT_EQ(cloneRun.plannedEntries, 0) << "the clone page plans these disks afresh, not with an earlier plan";
  // The source snapshot goes with it, so the copy reads the chosen disk.
  EXPECT_EQ(got.copySourceDisk.value, 0);
  EXPECT_EQ(got.copySourceLength, GeometryUnits(256ull << 20, 512));
  EXPECT_EQ(got.sourceMapItem, -1);
  EXPECT_EQ(Utf8(got.sourceName), "Disk 0");
  EXPECT_EQ(cloneRun.source.diskNumber.value, 0);
  EXPECT_EQ(cloneRun.destination.diskNumber.value, 1);
  EXPECT_NE(Utf8(got.destinationDescription).find("Target Disk"), std::string::npos);
}

// OK is enabled only for a source and a destination that are different listed disks inside the
// tables.
TEST_F(DuplicatePagesTest, QuickDuplicateOkNeedsTwoDifferentListedDisks) {
  // Fills the row tables once; each case then sets the disk indexes directly.
  CDuplicateSrc warmup;
  RunPage(warmup, platform::ui::Script().expect_dialog(246).click(2));
  struct Case {
    const char* what;
    int32_t source, destination;
    bool hook;
    bool ok;
    size_t sourceLines, destinationLines;
  } cases[] = {
      {"no destination", 0, -1, true, false, 3, 0},
      {"no source", -1, 2, true, false, 0, 3},
      {"source is the destination", 2, 2, true, false, 3, 3},
      {"index past the listed disks", 0, 14, true, false, 3, 0},
      {"index past the table", 40, 1, true, false, 0, 3},
      {"no clone page linked: OK only closes", 0, 2, false, true, 3, 3},
  };
  // CloneSettings and cloneRun are reset for each case, so the checks below see only this run.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DiskContext.systemDisk = PhysicalDiskNumber{c.source};
    DiskContext.destinationDisk = ListedDiskIndex{c.destination};
    CloneSettings = CloneSettingsRecord{};
    cloneRun = CloneRun{};
    Probe<CDuplicate> page;
    platform::ui::Script script;
    script.expect_dialog(245);
    // A refused OK is also tried with Enter, which must leave page 245 open; 4 then closes it with
    // IDCANCEL.
    if (c.ok) {
      script.expect_enabled(1).click(1);
    } else {
      script.expect_disabled(1).key("enter").expect_dialog(245).click(4);
    }
    Run run = RunConfirmation(page, script, c.hook);
    ASSERT_EQ(run.failure, "");
    EXPECT_EQ(run.result, c.ok ? IDOK : IDCANCEL);
    EXPECT_EQ(page.atInit.sourceLines.size(), c.sourceLines);
    EXPECT_EQ(page.atInit.destinationLines.size(), c.destinationLines);
    // The clone page never runs: invalid cases stop at the page, and the last case links no clone
    // page.
    EXPECT_EQ(cloneRun.calls, 0);
    // OK writes the quick duplicate settings even when no page follows; a refused OK leaves them
    // at their reset values.
    EXPECT_EQ(CloneSettings.basicDuplication, c.ok ? 1 : 0);
    EXPECT_EQ(CloneSettings.sourceDisk.value, c.ok ? c.source : -1);
  }
}

// All three pages are shown in English and then in Japanese, and every shown text must be a
// looked-up string, not an IDS_ key.
TEST_F(DuplicatePagesTest, EveryPageTextComesFromTheLanguageFileInBothLanguages) {
  DiskContext.systemDisk = PhysicalDiskNumber{0};
  DiskContext.destinationDisk = ListedDiskIndex{1};
  std::vector<std::string> english;
  // English runs first, so its texts become the reference the Japanese run is compared with.
  for (const char* language : {"English", "Japanese"}) {
    SCOPED_TRACE(language);
    UseLanguage(language);
    // The Japanese run is under WinPE, whose titles are 3 units taller.
    ShellState.winPEMode = std::string(language) == "Japanese";
    Probe<CDuplicateSrc> source;
    ASSERT_EQ(RunPage(source, platform::ui::Script().expect_dialog(246).tick(1027, 0).click(1079)).failure, "");
    Probe<CDuplicateDest> destination;
    ASSERT_EQ(RunPage(destination, platform::ui::Script().expect_dialog(247).tick(1027, 1).click(1079)).failure, "");
    Probe<CDuplicate> duplicate;
    ASSERT_EQ(RunPage(duplicate, platform::ui::Script().expect_dialog(245).click(4)).failure, "");
    std::vector<std::string> shown;
    for (const Shown* s : {&source.atInit, &destination.atInit, &duplicate.atInit}) {
      shown.push_back(s->caption);
      shown.insert(shown.end(), s->texts.begin(), s->texts.end());
      shown.insert(shown.end(), s->headings.begin(), s->headings.end());
      // Only the first two columns per row are taken, since size texts are the same in either
      // language.
      for (const ListRow& row : s->rows) shown.insert(shown.end(), row.texts.begin(), row.texts.begin() + 2);
    }
    // A text still holding "IDS_" would be a key shown in place of its string.
    for (const std::string& text : shown) {
      EXPECT_EQ(text.find("IDS_"), std::string::npos) << text;
    }
    for (const Shown* s : {&source.atInit, &destination.atInit, &duplicate.atInit}) {
      EXPECT_EQ(s->titleFont.lfHeight, ShellState.winPEMode ? 18 : 15);
      EXPECT_EQ(s->titleFont.lfWeight, 700);
      EXPECT_EQ(s->textFont.lfHeight, 13);
      EXPECT_EQ(s->textFont.lfWeight, 400);
    }
    // Disk rows still start with the four characters the selection looks for.
    EXPECT_EQ(source.atInit.rows[0].texts[0], Utf8(LookupString(u"IDS_Drive")) + "0 ");
    EXPECT_EQ(destination.atInit.rows[0].texts[0], Utf8(LookupString(u"IDS_Drive")) + "0 ");
    // Both runs must show the same number of texts, and the caption and first control text must
    // differ between the languages.
    if (english.empty()) {
      english = shown;
    } else {
      ASSERT_EQ(shown.size(), english.size());
      EXPECT_NE(shown[0], english[0]);
      EXPECT_NE(shown[1], english[1]);
    }
  }
}

// The row tables hold 26 rows: disk 0's row and 25 of its partitions; partitions past that, and
// disk 1, are not listed.
TEST_F(DuplicatePagesTest, SourceListStopsAtTheEndOfTheRowTables) {
  // 30 logical partitions of 1 MiB on the first disk of a new machine: the
  // list and its tables end at row 26, and the disk after it gets no row.
  SimulatedPc many;
  // A separate simulated PC, so the fixture's three disks play no part.
  many.AddDisk(DiskSpec{.number = 0, .sizeBytes = 64ull << 20, .product = "Many Parts"});
  // An extended partition of type 0x0F holds the logical partitions.
  std::vector<Part> parts = {{.start = 2048, .count = 40 * 2048, .mbrType = 0x0F}};
  // Each logical partition is 1024 sectors and starts 2048 sectors after the one before, so the
  // 25th starts at 4096 plus 24 times 2048, which is 53,248.
  for (uint64_t i = 0; i < 30; ++i)
    parts.push_back({.start = 4096 + i * 2048, .count = 1024, .mbrType = 0x83, .logical = true});
  many.WriteMbr(0, parts);
  many.AddDisk(DiskSpec{.number = 1, .sizeBytes = 32ull << 20, .product = "Late Disk"});
  many.Boot();
  Probe<CDuplicateSrc> page;
  Run run = RunPage(page, platform::ui::Script().expect_dialog(246).tick(1027, 25).tick(1027, 0).click(1079));
  ASSERT_EQ(run.failure, "");
  EXPECT_EQ(run.result, IDOK);
  // Row 25, the last partition row, is ticked and its tick refused, then disk 0 is ticked and Next
  // chosen.
  ASSERT_EQ(page.atInit.rows.size(), 26u);
  EXPECT_EQ(DiskListRows.rowCount, 26);
  EXPECT_EQ(DiskListRows.rowKind[0], -1);
  // Every row after the disk's own row is a partition row.
  for (int r = 1; r < 26; ++r) EXPECT_EQ(DiskListRows.rowKind[r], 0) << r;
  EXPECT_EQ(DiskListRows.rowStart[1], 4096u);
  EXPECT_EQ(DiskListRows.rowStart[25], 4096u + 24 * 2048);
  // Disk 1's model text appears in no row.
  for (const ListRow& row : page.atInit.rows) EXPECT_EQ(row.texts[1].find("Late Disk"), std::string::npos);
  EXPECT_EQ(DiskContext.systemDisk.value, 0);
}

}  // namespace
