/*
 * Builds the parts that the disk wizard pages share: the header fonts and texts, a check-box disk
 * list with its columns, decoding of check-box change notifications, and FillDiskListRows.
 * FillDiskListRows first rebuilds the disk and letter tables, then inserts disk rows and partition
 * rows, recording each row in DiskListRows so that the tick code can later map a list row back to
 * its disk, start and length. A disk row stores -n, where n is its listed number. A partition row
 * stores the index of its disk row.
 */
#include "mainapp/page_parts/page_parts.h"

#include <algorithm>

#include "disk/disk_context.h"
#include "disk/disk_tables.h"
#include "disk/listed_disks.h"
#include "disk/partition_list.h"
#include "disk/volume_space.h"
#include "mainapp/records/disk_list_images.h"
#include "platform/fs/file_api.h"
#include "platform/ui/dialog.h"
#include "program_support/language_table.h"
#include "program_support/number_text.h"
#include "program_support/shell_state.h"

namespace {

using page_header::kSubtitle;
using page_header::kTitle;

// Uses the same "(X:)  " prefix as TypeDetails, so code that reads the letter just before the
// colon in column 1 still finds it on an unformatted row.
CString UnformattedDetails(WCHAR letter) {
  CString details(u"(");
  details += letter;
  details += u":)  ";
  details += LookupString(u"IDS_Unformatted");
  return details;
}

}  // namespace

// The fonts are held in `fonts` rather than in locals because a control keeps using the font
// handle passed to SetFont, so the CFont objects must live as long as the page.
void SetPageHeaderFonts(CDialog& page, PageHeaderFonts& fonts) {
  const int title_height = ShellState.titleFontHeight + (ShellState.winPEMode ? 3 : 0);
  fonts.title.CreateFont(title_height, 0, 0, 0, 700, 0, 0, 0, 0, 0, 0, 0, 0, u"Verdana");
  fonts.text.CreateFont(ShellState.textFontHeight, 0, 0, 0, 400, 0, 0, 0, 0, 0, 0, 0, 0, u"Verdana");
  if (CWnd* title = page.GetDlgItem(kTitle)) title->SetFont(&fonts.title, TRUE);
  if (CWnd* subtitle = page.GetDlgItem(kSubtitle)) subtitle->SetFont(&fonts.text, TRUE);
}

void ApplyPageHeader(CDialog& page, PageHeaderFonts& fonts, const char16_t* key) {
  SetPageHeaderFonts(page, fonts);
  const CString caption = LookupString(key);
  page.SetWindowText(caption);
  page.SetDlgItemText(kTitle, caption);
  page.SetDlgItemText(kSubtitle, caption);
}

// Returns null both when no control has `listId` and when the control is not a CListCtrl.
// `columns` is capped at 4, the size of kColumns, and a value of zero or less inserts no column.
CListCtrl* PrepareDiskList(CDialog& page, int columns, int listId) {
  auto* list = dynamic_cast<CListCtrl*>(page.GetDlgItem(listId));
  if (!list) return nullptr;
  struct Column {
    const char16_t* key;
    int width;
    int format;
  };
  static const Column kColumns[] = {{u"IDS_LogList1", 130, LVCFMT_LEFT},
                                    {u"IDS_ModelPartition", 180, LVCFMT_LEFT},
                                    {u"IDS_totalsize1", 80, LVCFMT_RIGHT},
                                    {u"IDS_UsedSpace", 80, LVCFMT_RIGHT}};
  list->SetExtendedStyle(LVS_EX_CHECKBOXES);
  list->SetImageList(CreateDiskListImages(), LVSIL_SMALL);
  for (int c = 0; c < columns && c < 4; ++c)
    list->InsertColumn(c, LookupString(kColumns[c].key), kColumns[c].format, kColumns[c].width);
  return list;
}

CheckBoxChange CheckBoxChangeOf(const NMHDR* header) {
  const auto* change = reinterpret_cast<const NMLISTVIEW*>(header);
  // Only notifications whose state image bits actually changed count. The state image index sits
  // in bits 12 to 15, and index 2 is the ticked box. For example, a new state of 0x2000 gives 2
  // and is Ticking, while 0x1000 gives 1 and is Unticking.
  if (!(change->uChanged & LVIF_STATE)) return CheckBoxChange::None;
  if (!((change->uNewState ^ change->uOldState) & LVIS_STATEIMAGEMASK)) return CheckBoxChange::None;
  return ((change->uNewState & LVIS_STATEIMAGEMASK) >> 12) == 2 ? CheckBoxChange::Ticking
                                                                  : CheckBoxChange::Unticking;
}

// A `row` of -1 clears every row.
void UntickOtherRows(CListCtrl& list, int row) {
  for (int i = 0; i < list.GetItemCount(); ++i)
    if (i != row && list.GetCheck(i)) list.SetCheck(i, FALSE);
}

CString DiskRowText(PhysicalDiskNumber physical) {
  CString text = LookupString(u"IDS_Drive");
  text += IntToText(physical.value);
  text += u" ";
  return text;
}

// "Disk 0 " trims to "Disk 0" and "Disk 0:" trims to "Disk 0"; both then get ": " appended.
CString RowHeading(const CListCtrl& list, int row) {
  CString name = list.GetItemText(row, 0);
  name.TrimRight();
  name.TrimRight(u':');
  return name + u": ";
}

CString TypeDetails(WCHAR letter, const PartitionEntry& p) {
  CString details(u"(");
  details += letter;
  details += u":)  ";
  details += PartitionTypeName(p.type);
  return details;
}

int FillDiskListRows(CListCtrl& list, CString (*letteredDetails)(WCHAR letter, const PartitionEntry& partition),
                     const DiskListFill& fill) {
  // The tables must be rebuilt before any row is made, because ListedPhysicalDisk, listedModel and
  // FindLetterByOffset all read them. DiskListRows is also reset so that no entry survives from an
  // earlier fill.
  DiskContext.diskCount = ReadDiskCount();
  EnumerateDisks();
  MapLettersToDisks();
  ListLetterVolumes();
  DiskListRows = DiskListRowsRecord{};

  const CString partitionText = CString(u"  ") + LookupString(u"IDS_Partition");
  int r = 0;
  // `n` is the 1-based listed number. The loop also stops once the row tables are full.
  const int32_t last = std::min(DiskContext.diskCount, kMaxListedDisks);
  for (int32_t n = 1; n <= last && r < kMaxListRows; ++n) {
    const PhysicalDiskNumber physical = ListedPhysicalDisk(ListedDiskIndex{n - 1});
    CString model = DiskContext.listedModel[n];
    // Trim modifies the local copy, so the model column shows the trimmed text.
    if (physical.is_none() || (!fill.everyDisk && model.Trim().IsEmpty())) continue;
    const int diskRow = r++;
    // ListedIndexOfRow maps -n back to index n-1. For example, n = 2 is stored as -2 and read back
    // as 1.
    DiskListRows.rowKind[diskRow] = -n;
    list.InsertItem(diskRow, DiskRowText(physical), kImageDiskRow);
    list.SetItemText(diskRow, 1, model);
    list.SetItemText(diskRow, 2, FormatSectorCount(DiskContext.listedDiskSize[n]));

    int32_t count = 0;
    // Partitions are read only for a disk with a nonzero size. A negative (failed) read counts as
    // zero partitions. partitionsPerDisk keeps the count that was read, even when some of those
    // partitions get no row.
    if (DiskContext.listedDiskSize[n] != 0) count = ReadPartitionList(sharedPartitionBuffer, physical);
    if (count < 0) count = 0;
    DiskListRows.partitionsPerDisk[n] = count;
    uint64_t used = 0;
    for (int32_t k = 0; k < std::min(count, kMaxPartitions) && r < kMaxListRows; ++k) {
      const PartitionEntry& p = sharedPartitionBuffer[k];
      const int32_t found = FindLetterByOffset(p.start, physical);
      // A positive result is taken as the letter's character; any other result means the partition
      // has no letter.
      const WCHAR letter = found > 0 ? static_cast<WCHAR>(found) : 0;
      if (!letter && fill.letteredOnly) continue;
      const int row = r++;
      DiskListRows.rowKind[row] = diskRow;
      DiskListRows.rowStart[row] = p.start;
      DiskListRows.rowLength[row] = p.length;
      DiskListRows.rowEbrSector[row] = p.ebrSector;
      DiskListRows.rowSlot[row] = p.slot;
      list.InsertItem(row, partitionText, kImagePartitionRow);
      list.SetItemText(row, 2, FormatSectorCount(p.length));
      // An unformatted volume shows no used space and adds nothing to its disk's total.
      if (letter && fill.markUnformatted && !VolumeHasFileSystem(letter)) {
        list.SetItemText(row, 1, UnformattedDetails(letter));
        list.SetItemText(row, 3, CString());
      } else if (letter) {
        list.SetItemText(row, 1, letteredDetails(letter, p));
        const uint64_t partUsed = GetVolumeUsedSectors(letter);
        used += partUsed;
        list.SetItemText(row, 3, FormatSectorCount(partUsed));
      } else {
        CString details = LookupString(u"IDS_SpecialPertition");
        details += u" ( ";
        details += PartitionTypeName(p.type);
        details += u")";
        list.SetItemText(row, 1, details);
      }
    }
    // The disk's used total sums only its lettered volumes that have a file system.
    if (fill.diskUsedColumn) list.SetItemText(diskRow, 3, FormatSectorCount(used));
  }
  // rowCount is written last. The tick functions bound every index by it, so rows inserted beyond
  // it are never read.
  DiskListRows.rowCount = r;
  return r;
}
