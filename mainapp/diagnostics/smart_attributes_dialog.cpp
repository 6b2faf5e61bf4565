/*
 * Two dialogs, each reading through its own SmartReader. CDiag fills a property list of the
 * clone's source disk when it opens, and fills the attribute table on OK or Refresh; diag1 shows
 * only the table and fills it on Refresh. FillAttributeTable walks the listed disks by physical
 * number, reads each one, and writes heading, model, serial and cache rows, then a row for each
 * attribute that is both reported and catalogued. IdentifyText cuts wide-character fields out of a
 * drive's identify data.
 */
#include "mainapp/diagnostics/smart_attributes_dialog.h"

#include <algorithm>

#include "disk/disk_context.h"
#include "disk/disk_tables.h"
#include "disk/listed_disks.h"
#include "mainapp/diagnostics/disk_health_page.h"
#include "mainapp/diagnostics/drive_properties.h"
#include "mainapp/records/clone_settings.h"
#include "mainapp/records/disk_selection.h"
#include "platform/core/little_endian.h"
#include "platform/ui/message_map.h"
#include "program_support/language_table.h"
#include "program_support/number_text.h"

// IDOK reaches OnRefresh through this entry and through the OnOK override alike.
BEGIN_MESSAGE_MAP(CDiag, CDialog)
  ON_BN_CLICKED(IDOK, &CDiag::OnRefresh)
END_MESSAGE_MAP()

namespace {

// Reads at most length / 2 wide characters from the identify data at byte offset and stops at the
// first zero: offset 54 and length 40 give up to 20 characters.
CString IdentifyText(const SmartDriveRecord& record, int offset, int length) {
  const auto* text = reinterpret_cast<const WCHAR*>(record.identifyData + offset);
  int n = 0;
  while (n < length / 2 && text[n] != 0) ++n;
  return CString(text, n);
}

}  // namespace

CDiag::CDiag(CWnd* parent) : CDialog(IDD, parent) {}

BOOL CDiag::OnInitDialog() {
  CDialog::OnInitDialog();
  if (auto* list = dynamic_cast<CListCtrl*>(GetDlgItem(kProperties)))
    PrepareDrivePropertyList(*list, {130, 130, 130, 130});
  if (auto* list = dynamic_cast<CListCtrl*>(GetDlgItem(kAttributes))) {
    list->SetExtendedStyle(LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT | LVS_EX_FLATSB);
    InsertAttributeColumns(*list);
  }
  SetDlgItemText(kStatus, LookupString(u"IDS_HealthReading"));
  SetDlgItemText(kSmartStatus, u"");
  // Only the property list is filled when the dialog opens; the attribute table waits for
  // OnRefresh.
  FillPropertyList();
  return TRUE;
}

void CDiag::FillPropertyList() {
  auto* list = dynamic_cast<CListCtrl*>(GetDlgItem(kProperties));
  if (!list) return;
  // The disk count, enumeration, letter mapping and letter volumes are refreshed in this order
  // before the lookups below, so the listed index, size and used space describe the disks present
  // now.
  DiskContext.diskCount = ReadDiskCount();
  EnumerateDisks();
  MapLettersToDisks();
  ListLetterVolumes();
  PhysicalDiskNumber d = ListedPhysicalDisk(CloneSettings.sourceDisk);
  // When no source disk maps to a physical number, the list falls back to physical disk 0.
  if (d.is_none()) d = PhysicalDiskNumber{0};
  const ListedDiskIndex listed = ListedIndexOfPhysical(d);
  const DriveReading drive(reader_, d);
  const SmartDriveRecord& record = drive.record();
  // The model row holds the listed model as its value and the identify model in the range column;
  // temperature is the only row added after the shared rows.
  ShowDriveProperties(*list, drive,
                      {{u"IDS_HealthType", ListedBusName(listed), {}},
                       {u"IDS_HealthModel", ListedModel(listed), IdentifyText(record, 54, 40)},
                       {u"IDS_HealthSerial", IdentifyText(record, 20, 20), {}},
                       {u"IDS_HealthUniqueDeviceId", IdentifyText(record, 14, 6), {}}},
                      ListedSize(listed), SumUsedSpaceOfDisk(d),
                      {u"IDS_HealthRunningDays", drive.current(kSmartPowerOnHours), drive.worst(kSmartPowerOnHours)},
                      {{u"IDS_HealthTemperature", drive.current(kSmartTemperature), drive.worst(kSmartTemperature)}});
}

void CDiag::OnRefresh() {
  // The status text is shown while the table fills and emptied once it is done.
  SetDlgItemText(kStatus, LookupString(u"IDS_HealthReading"));
  if (auto* list = dynamic_cast<CListCtrl*>(GetDlgItem(kAttributes))) FillAttributeTable(*list, reader_);
  SetDlgItemText(kStatus, u"");
}

void InsertAttributeColumns(CListCtrl& list) {
  CRect client;
  list.GetClientRect(&client);
  // Fractions of the client width that sum to 1: a 600-pixel list gives 60, 240, 60, 60, 120 and
  // 60.
  const double widths[] = {0.1, 0.4, 0.1, 0.1, 0.2, 0.1};
  const char16_t* names[] = {u"AttibId", u"Name", u"Value", u"Worst", u"RAW", u"Threshold"};
  for (int c = 0; c < 6; ++c) list.InsertColumn(c, names[c], LVCFMT_LEFT, static_cast<int>(widths[c] * client.Width()));
}

void FillAttributeTable(CListCtrl& list, SmartReader& reader) {
  list.DeleteAllItems();
  int row = 0;
  // Each call appends one row with `first` in column 0 and `text` in `column`; a column of 0
  // writes nothing more, which gives the blank separator row. The SetItemText(row - 1, ...) calls
  // below fill in the row just added.
  auto add = [&](const CString& first, int column, const CString& text) {
    list.InsertItem(row, first);
    if (column > 0) list.SetItemText(row, column, text);
    ++row;
  };
  // Every listed disk by its physical number (not by a drive letter's place).
  for (int32_t n = 1; n <= std::min(DiskContext.diskCount, kMaxListedDisks); ++n) {
    const int32_t d = DiskContext.listedToPhysical[n];
    // Numbers outside the reader's drive range are skipped without a heading.
    if (d < 0 || d >= kSmartDriveCount) continue;
    // The heading, model, serial and cache rows are written whatever the read returns; attribute
    // rows only when r is positive.
    const int r = reader.ReadDrive(static_cast<BYTE>(d));
    const SmartDriveRecord& record = reader.GetDriveRecord(d);
    CString heading;
    heading.Format(u">>>>>>>>>>>>>>>  Drive %d  <<<<<<<<<<<<<<<<", static_cast<int>(d));
    add(CString(), 1, heading);
    add(CString(), 1, u"Model");
    list.SetItemText(row - 1, 4, IdentifyText(record, 54, 40));
    add(CString(), 1, u"Serial");
    list.SetItemText(row - 1, 4, IdentifyText(record, 20, 20));
    CString cache;
    // Two little-endian 16-bit words of the identify data, at bytes 42 and 40, shown as "first
    // (second)".
    cache.Format(u"%d (%d)", int{platform::ReadLe16(record.identifyData + 42)},
                 int{platform::ReadLe16(record.identifyData + 40)});
    add(CString(), 1, u"Cache / Buffer");
    list.SetItemText(row - 1, 4, cache);
    // Ids 0 to 254 in ascending order; a reported critical attribute with id 5 gets "005 (CR)" in
    // column 0.
    for (int id = 0; r > 0 && id <= 254; ++id) {
      const SmartAttribute* a = reader.FindAttribute(d, id);
      const SmartCatalogueEntry* entry = reader.FindCatalogueEntry(static_cast<BYTE>(id));
      if (!a || !entry) continue;
      CString first;
      first.Format(entry->critical ? u"%03d (CR)" : u"%03d", id);
      add(first, 1, entry->name);
      list.SetItemText(row - 1, 2, IntToText(a->current));
      list.SetItemText(row - 1, 3, IntToText(a->worst));
      list.SetItemText(row - 1, 4, Int64ToText(a->rawValue));
      list.SetItemText(row - 1, 5, IntToText(a->threshold));
    }
    // One blank row separates each disk from the next.
    add(CString(), 0, CString());
  }
}

BEGIN_MESSAGE_MAP(diag1, CDialog)
  ON_BN_CLICKED(kRefresh, &diag1::OnRefresh)
  ON_BN_CLICKED(kExit, &diag1::OnExit)
END_MESSAGE_MAP()

diag1::diag1(CWnd* parent) : CDialog(IDD, parent) {}

BOOL diag1::OnInitDialog() {
  CDialog::OnInitDialog();
  if (auto* list = dynamic_cast<CListCtrl*>(GetDlgItem(kAttributes))) {
    list->DeleteAllItems();
    list->SetExtendedStyle(list->GetExtendedStyle() | LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT | LVS_EX_FLATSB);
    // DeleteColumn(0) fails once no column is left, so this strips any existing columns and the
    // six are never added twice.
    while (list->DeleteColumn(0)) {
    }
    InsertAttributeColumns(*list);
  }
  return TRUE;
}

// The table is filled when the user asks for it: reading every disk's pages
// takes a while, and the dialog opens without them.
void diag1::OnRefresh() {
  if (auto* list = dynamic_cast<CListCtrl*>(GetDlgItem(kAttributes))) FillAttributeTable(*list, reader_);
}
