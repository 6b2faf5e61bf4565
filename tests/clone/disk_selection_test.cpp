// GetListSelection on a real list control filled the way the source page
// fills its disk list: disk rows "Disk N " with the model text, partition
// rows "  Partition" with "(X:)  TYPE" or a letter-free text, and the
// DiskListRows entries that tie each row to its disk. The listed disks are
// a 512-byte disk, a 4096-byte disk (multiplier 8) and a disk behind a gap in
// the physical numbering, so every division by the multiplier shows.
#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "disk/disk_context.h"
#include "mainapp/records/disk_list_images.h"
#include "mainapp/records/disk_selection.h"
#include "platform/core/text.h"
#include "platform/ui/controls.h"
#include "platform/ui/gdi.h"
#include "platform/ui/winuser.h"
#include "program_support/language_table.h"

namespace {

// One list row as Fill loads it: column0 goes to the item text, column1 to the second column, and
// kind, start and length go to the DiskListRows entry for the same row index. In StandardRows a
// disk row's kind is minus its listed disk number (Disk 0 is listed 1, so -1), and a partition
// row's kind is the index of its disk row. Start and length are in 512-byte units.
struct Row {
  std::u16string column0;
  std::u16string column1;
  int32_t kind;  // DiskListRows.rowKind
  uint64_t start = 0;
  uint64_t length = 0;
};

// Converts the record's WCHAR text to UTF-8 so expectations can be plain string literals.
std::string Text(const WCHAR* s) { return platform::to_utf8(std::u16string(s)); }

// Rows as the source page lists them for the three disks below.
std::vector<Row> StandardRows() {
  return {
      {u"Disk 0 ", u"ACME Test Disk", -1},
      {u"  Partition", u"(C:)  NTFS", 0, 2048, 1000000},
      {u"  Partition", u"(D:)  FAT32", 0, 1002048, 500000},
      {u"Disk 1 ", u"Big 4K Disk", -2},
      {u"  Partition", u"(E:)  NTFS", 3, 2048, 80000},
      {u"  Partition", u"Special ( FAT16)", 3, 82048, 16000},
      {u"Disk 3 ", u"Third Disk", -3},
  };
}

class GetListSelectionTest : public ::testing::Test {
 protected:
  // The language table maps IDS_Drive to "Disk ", and that prefix is what marks a row as a disk
  // row. Resetting every listedToPhysical entry to -1 makes any listed number that AddDisk does
  // not set read as having no disk. The -7 values are sentinels that show whether GetListSelection
  // wrote tickedCount or partitionDiskNumber.
  void SetUp() override {
    LanguageTable.strings = {u"IDS_Drive", u"Disk "};
    LanguageTable.languageLineCount = 1;
    for (int n = 1; n <= kMaxListedDisks; ++n) DiskContext.listedToPhysical[n] = -1;
    AddDisk(1, 0, 1, 2000000, u"ACME Test Disk");
    AddDisk(2, 1, 8, 8000000, u"Big 4K Disk");
    AddDisk(3, 3, 1, 4000000, u"Third Disk");
    tickedCount = -7;
    partitionDiskNumber = PhysicalDiskNumber{-7};
    RECT rect{0, 0, 500, 400};
    // A report-style list with checkboxes is needed because GetListSelection reads each row's tick
    // and text through the real control.
    ASSERT_TRUE(list_.Create(u"SysListView32", u"", WS_POPUP | LVS_REPORT, rect, nullptr, 1027));
    list_.SetExtendedStyle(LVS_EX_GRIDLINES | LVS_EX_CHECKBOXES);
    for (int c = 0; c < 4; ++c) list_.InsertColumn(c, u"", LVCFMT_LEFT, 100);
  }
  void TearDown() override {
    list_.DestroyWindow();
  }
  // The size is kept per listed number, but the multiplier is kept per physical number. So a
  // listed disk reaches its multiplier through listedToPhysical. For example, listed 2 goes to
  // physical 1, whose multiplier is 8.
  static void AddDisk(int listed, int physical, int multiplier, uint64_t size, const char16_t* model) {
    DiskContext.diskCount = std::max(DiskContext.diskCount, listed);
    DiskContext.listedToPhysical[listed] = physical;
    DiskContext.sectorMultiplier[physical] = multiplier;
    DiskContext.listedDiskSize[listed] = size;
    DiskContext.listedModel[listed] = model;
  }
  // Rows from kMaxListRows on are still shown in the control but get no DiskListRows entry, and
  // rowCount stops at kMaxListRows. The out-of-table test depends on this.
  void Fill(const std::vector<Row>& rows) {
    list_.DeleteAllItems();
    for (size_t i = 0; i < rows.size(); ++i) {
      const int r = static_cast<int>(i);
      list_.InsertItem(r, rows[i].column0.c_str());
      list_.SetItemText(r, 1, rows[i].column1.c_str());
      if (r < kMaxListRows) {
        DiskListRows.rowKind[r] = rows[i].kind;
        DiskListRows.rowStart[r] = rows[i].start;
        DiskListRows.rowLength[r] = rows[i].length;
      }
    }
    DiskListRows.rowCount = static_cast<int32_t>(std::min<size_t>(rows.size(), kMaxListRows));
  }
  void Tick(std::initializer_list<int> rows) {
    // The row number is streamed so that a failed SetCheck names the row.
    for (int r : rows) ASSERT_TRUE(list_.SetCheck(r, TRUE)) << r;
  }
  CListCtrl list_;
};

// The record is filled with arbitrary values and compared byte for byte. This shows that an empty
// selection writes nothing but tickedCount, which becomes 0. partitionDiskNumber keeps its -7
// sentinel.
TEST_F(GetListSelectionTest, NothingTickedLeavesTheRecordAsItWas) {
  Fill(StandardRows());
  DiskSelection.diskNumber = PhysicalDiskNumber{42};
  DiskSelection.kind = 3;
  DiskSelection.driveLetter = u'Q';
  DiskSelection.sectorCount = 99;
  const DiskSelectionRecord before = DiskSelection;
  EXPECT_EQ(GetListSelection(list_, -1), 1);
  EXPECT_EQ(tickedCount, 0);
  EXPECT_EQ(std::memcmp(&before, &DiskSelection, sizeof before), 0);
  EXPECT_EQ(partitionDiskNumber.value, -7);
}

// The sector count is the listed size divided by the physical disk's multiplier: 8000000 / 8 =
// 1000000 for row 3. Row 6 has kind -3, which is listed 3 and physical 3, so the skipped physical
// number 2 cannot be confused with a list position.
TEST_F(GetListSelectionTest, WholeDiskChoicesUseTheListedDiskAndItsNativeSectors) {
  struct Case {
    const char* what;
    int row;
    bool forced;  // passed as forcedRow instead of ticked
    int32_t disk;
    const char* model;
    uint64_t sectors;
  } cases[] = {
      {"512-byte disk", 0, false, 0, "ACME Test Disk", 2000000},
      {"4096-byte disk counts native sectors", 3, false, 1, "Big 4K Disk", 1000000},
      {"disk behind a numbering gap", 6, false, 3, "Third Disk", 4000000},
      {"forced row counts without its tick", 3, true, 1, "Big 4K Disk", 1000000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fill(StandardRows());
    DiskSelection = DiskSelectionRecord{};
    // A nonzero start sector proves that a whole-disk choice resets it to 0.
    DiskSelection.startSector = 777;
    if (!c.forced) Tick({c.row});
    EXPECT_EQ(GetListSelection(list_, c.forced ? c.row : -1), 1);
    EXPECT_EQ(tickedCount, 1);
    EXPECT_EQ(DiskSelection.kind, kSelectionWholeDisk);
    EXPECT_EQ(DiskSelection.diskNumber.value, c.disk);
    EXPECT_EQ(Text(DiskSelection.model), c.model);
    EXPECT_EQ(DiskSelection.startSector, 0u);
    EXPECT_EQ(DiskSelection.sectorCount, c.sectors);
  }
}

// Row 4 is rewritten per case. Its kind decides which disk row, and so which multiplier, applies.
// With kind 3, the chain is row 3, then kind -2, then listed 2, then physical 1, then multiplier
// 8, so 2048 / 8 = 256 and 1000000 / 8 = 125000. The letter is the character before the colon, or
// a blank when there is none. The cases expect FAT only where the text begins with it. "Special (
// FAT16)" still gives NTFS.
TEST_F(GetListSelectionTest, PartitionRowsTakeLetterFileSystemAndExtentFromTheirDisk) {
  struct Case {
    const char* what;
    std::u16string column1;
    int32_t kind;  // row of its disk: 0 (512-byte) or 3 (4096-byte)
    char letter;
    const char* fileSystem;
    int counted;
    int32_t diskOfPartition;
    uint64_t start, count;
  } cases[] = {
      {"lettered NTFS row", u"(C:)  NTFS", 0, 'C', "NTFS", 1, 0, 2048, 1000000},
      {"FAT32 at the start", u"FAT32  (F:)", 0, 'F', "FAT32", 1, 0, 2048, 1000000},
      {"FAT but not FAT32", u"FAT16 (G:)", 0, 'G', "FAT", 1, 0, 2048, 1000000},
      {"FAT alone", u"FAT", 0, ' ', "FAT", 1, 0, 2048, 1000000},
      {"no colon gives a blank letter", u"Special ( FAT16)", 3, ' ', "NTFS", 1, 1, 256, 125000},
      {"colon first: no letter before it", u":odd", 3, ' ', "NTFS", 1, 1, 256, 125000},
      {"RAW is taken but not counted", u"RAW (H:)", 3, 'H', "RAW", 0, 1, 256, 125000},
      {"4096-byte disk divides by 8", u"(E:)  NTFS", 3, 'E', "NTFS", 1, 1, 256, 125000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Row> rows = StandardRows();
    rows[4] = {u"  Partition", c.column1, c.kind, 2048, 1000000};
    Fill(rows);
    DiskSelection = DiskSelectionRecord{};
    // A disk number of 5 shows whether a partition choice touches the disk number.
    DiskSelection.diskNumber = PhysicalDiskNumber{5};
    Tick({4});
    EXPECT_EQ(GetListSelection(list_, -1), 1);
    EXPECT_EQ(tickedCount, c.counted);
    EXPECT_EQ(DiskSelection.kind, kSelectionPartition);
    EXPECT_EQ(DiskSelection.driveLetter, static_cast<WCHAR>(c.letter));
    EXPECT_EQ(Text(DiskSelection.fileSystemName), c.fileSystem);
    EXPECT_EQ(partitionDiskNumber.value, c.diskOfPartition);
    EXPECT_EQ(DiskSelection.startSector, c.start);
    EXPECT_EQ(DiskSelection.sectorCount, c.count);
    // A partition choice never writes the disk number.
    EXPECT_EQ(DiskSelection.diskNumber.value, 5);
  }
}

// Rows are taken top to bottom, and each ticked row is counted. The first ticked disk row fills
// the record and stops the scan. If no disk row is ticked, the last ticked partition row fills the
// record. For {1, 3}, rows 1 and 3 are counted, and disk row 3 gives physical disk 1.
TEST_F(GetListSelectionTest, DiskRowEndsTheScanAndTheLastPartitionRowWinsOtherwise) {
  struct Case {
    const char* what;
    std::initializer_list<int> ticked;
    int counted;
    int32_t kind;
    char letter;      // partition choices
    int32_t disk;     // whole-disk choices: diskNumber
  } cases[] = {
      {"disk row above a partition of another disk", {0, 4}, 1, kSelectionWholeDisk, 0, 0},
      {"partition above a later disk row: both counted, disk wins", {1, 3}, 2, kSelectionWholeDisk, 'C', 1},
      {"only partition rows: the last fills, all counted", {1, 2, 4}, 3, kSelectionPartition, 'E', 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fill(StandardRows());
    DiskSelection = DiskSelectionRecord{};
    Tick(c.ticked);
    EXPECT_EQ(GetListSelection(list_, -1), 1);
    EXPECT_EQ(tickedCount, c.counted);
    EXPECT_EQ(DiskSelection.kind, c.kind);
    if (c.kind == kSelectionWholeDisk) {
      EXPECT_EQ(DiskSelection.diskNumber.value, c.disk);
    } else {
      EXPECT_EQ(DiskSelection.driveLetter, static_cast<WCHAR>(c.letter));
      EXPECT_EQ(DiskSelection.diskNumber.value, 0);  // its start value, never written by a partition row
      EXPECT_EQ(partitionDiskNumber.value, 1);
    }
  }
}

// The model is prefilled with '#' so the test can see that GetListSelection writes the terminator
// at index 31 itself, rather than relying on zeroed memory.
TEST_F(GetListSelectionTest, ALongModelIsCutTo31CharactersAndTerminated) {
  DiskContext.listedModel[1] = u"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  Fill(StandardRows());
  std::fill(std::begin(DiskSelection.model), std::end(DiskSelection.model), u'#');
  Tick({0});
  GetListSelection(list_, -1);
  EXPECT_EQ(Text(DiskSelection.model), "ABCDEFGHIJKLMNOPQRSTUVWXYZ01234");
  EXPECT_EQ(DiskSelection.model[31], 0);
}

// Rows 27 and 29 are ticked and row 28 is forced. None of them has a table entry, so nothing is
// counted and the record stays byte-identical.
TEST_F(GetListSelectionTest, RowsBeyondTheTablesAndBrokenLinksAreNeverFollowed) {
  // 30 rows: disk row 0 and 29 partition rows. Rows 26 to 29 have no table
  // entry; the list shows them, the selection does not read them.
  std::vector<Row> rows = {{u"Disk 0 ", u"ACME Test Disk", -1}};
  for (int i = 1; i < 30; ++i) rows.push_back({u"  Partition", u"(C:)  NTFS", 0, uint64_t(i) * 4096, 2048});
  Fill(rows);
  Tick({27, 29});
  const DiskSelectionRecord before = DiskSelection;
  EXPECT_EQ(GetListSelection(list_, 28), 1);
  EXPECT_EQ(tickedCount, 0);
  EXPECT_EQ(std::memcmp(&before, &DiskSelection, sizeof before), 0);

  // Each case breaks one link in the chain from row kind to listed disk to physical disk. The
  // cases cover a partition kind that is out of range, negative, or points at a partition row, and
  // a disk kind whose listed number is past the table or maps to -1. In every case nothing is
  // counted and kind stays 0.
  struct Case {
    const char* what;
    int32_t diskRowKind;       // rowKind of row 0
    int32_t partitionRowKind;  // rowKind of row 1
    int tick;
  } cases[] = {
      {"partition row pointing past the tables", -1, 400, 1},
      {"partition row pointing at a negative row", -1, -300, 1},
      {"partition row pointing at another partition row", -1, 1, 1},
      {"disk row of a listed number past the table", -16, 0, 0},
      {"disk row of a listed number without a disk", -9, 0, 0},
      {"partition of a disk row of a number without a disk", -9, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fill({{u"Disk 0 ", u"ACME Test Disk", c.diskRowKind}, {u"  Partition", u"(C:)  NTFS", c.partitionRowKind, 2048, 4096}});
    // Both rows are unticked first so that only the row under test is ticked.
    list_.SetCheck(0, FALSE);
    list_.SetCheck(1, FALSE);
    Tick({c.tick});
    DiskSelection = DiskSelectionRecord{};
    EXPECT_EQ(GetListSelection(list_, -1), 1);
    EXPECT_EQ(tickedCount, 0);
    EXPECT_EQ(DiskSelection.kind, 0);
  }
}

// Once the prefix is the Japanese one, "Disk 0 " is a partition row of row 0. Row 0 has kind -2,
// which is physical 1 with multiplier 8, so the start is 2048 / 8 = 256. After row 0 is ticked as
// well, that disk row comes first and ends the scan. The count is then 1, and the size gives
// 8000000 / 8 = 1000000.
TEST_F(GetListSelectionTest, JapaneseDiskRowsAreRecognisedByTheirOwnPrefix) {
  LanguageTable.strings = {u"IDS_Drive", u"ディスク "};
  Fill({{u"ディスク 1 ", u"Big 4K Disk", -2}, {u"Disk 0 ", u"(C:)  NTFS", 0, 2048, 800}});
  // "Disk 0 " is no disk row in Japanese: it counts as a partition of row 0's disk.
  Tick({1});
  GetListSelection(list_, -1);
  EXPECT_EQ(tickedCount, 1);
  EXPECT_EQ(DiskSelection.kind, kSelectionPartition);
  EXPECT_EQ(partitionDiskNumber.value, 1);
  EXPECT_EQ(DiskSelection.startSector, 256u);
  Tick({0});
  GetListSelection(list_, -1);
  EXPECT_EQ(tickedCount, 1);
  EXPECT_EQ(DiskSelection.kind, kSelectionWholeDisk);
  EXPECT_EQ(DiskSelection.diskNumber.value, 1);
  EXPECT_EQ(DiskSelection.sectorCount, 1000000u);
}

// CreateDiskListImages also stores its result in DiskListImages, and a second call replaces it.
TEST(DiskListImagesTest, FourImagesWhateverLoadsAndANewListReplacesTheOld) {
  // No bitmap resources are linked here: every image is the blank stand-in,
  // and the numbering of the four images still holds.
  CImageList* first = CreateDiskListImages();
  ASSERT_EQ(first, DiskListImages);
  EXPECT_EQ(first->GetImageCount(), 4);
  const QImage* blank = platform::ui::ImageListImage(first->GetSafeHandle(), kImageDisabledPartitionRow);
  ASSERT_NE(blank, nullptr);
  EXPECT_EQ(blank->size(), QSize(16, 16));
  // The alpha byte is masked off so only the colour is compared; the test expects white at the
  // centre pixel.
  EXPECT_EQ(blank->pixel(8, 8) & 0xFFFFFF, 0xFFFFFFu);
  CImageList* second = CreateDiskListImages();
  EXPECT_EQ(second, DiskListImages);
  EXPECT_EQ(second->GetImageCount(), 4);
}

}  // namespace
