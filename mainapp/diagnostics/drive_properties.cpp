/*
 * Reads a drive's S.M.A.R.T. data once through a shared SmartReader and turns it into the rows of
 * the four-column property list that the disk health page and the S.M.A.R.T. attributes dialog
 * both show. A DriveReading is built first, which runs the read. ShowDriveProperties then takes
 * the enabled state, version and current and worst values from it, merges in the caller's
 * identity, running and extra rows, and writes them into a list that PrepareDrivePropertyList has
 * given its columns.
 */
#include "mainapp/diagnostics/drive_properties.h"

#include <iterator>
#include <utility>
#include <vector>

#include "program_support/language_table.h"
#include "program_support/number_text.h"

// Members are initialised in declaration order, so ReadDrive runs before GetDriveRecord and the
// record reflects this read; the record is held by reference into the reader, which must outlive
// this object.
DriveReading::DriveReading(SmartReader& reader, PhysicalDiskNumber physical)
    : reader_(reader),
      physical_(physical.value),
      result_(physical.value < kSmartDriveCount ? reader.ReadDrive(static_cast<BYTE>(physical.value)) : 0),
      record_(reader.GetDriveRecord(physical.value)) {}

const SmartAttribute* DriveReading::Find(int id) const {
  return enabled() ? reader_.FindAttribute(physical_, id) : nullptr;
}

CString DriveReading::current(int id) const {
  const SmartAttribute* a = Find(id);
  return a ? IntToText(a->current) : CString();
}

CString DriveReading::worst(int id) const {
  const SmartAttribute* a = Find(id);
  return a ? IntToText(a->worst) : CString();
}

void PrepareDrivePropertyList(CListCtrl& list, const int (&widths)[4]) {
  list.DeleteAllItems();
  list.SetExtendedStyle(LVS_EX_GRIDLINES);
  const LPCWSTR keys[] = {u"IDS_HealthProperty", u"IDS_HealthValue", u"IDS_HealthRange", u"IDS_HealthRemarks"};
  for (int c = 0; c < 4; ++c) list.InsertColumn(c, LookupString(keys[c]), LVCFMT_LEFT, widths[c]);
}

void ShowDriveProperties(CListCtrl& list, const DriveReading& drive, std::initializer_list<DrivePropertyRow> identity,
                         uint64_t size, uint64_t used, const DrivePropertyRow& running,
                         std::initializer_list<DrivePropertyRow> more) {
  // The two S.M.A.R.T. rows always come first; the version text stays empty when the read did not
  // find S.M.A.R.T. enabled.
  std::vector<DrivePropertyRow> rows = {
      {u"IDS_HealthSmartEnabled", LookupString(drive.enabled() ? u"IDS_HealthDiagEnabled" : u"IDS_HealthDiagNotEnabled"),
       {}},
      {u"IDS_HealthSmartVersion", drive.enabled() ? SmartVersionText : CString(), {}},
  };
  rows.insert(rows.end(), identity.begin(), identity.end());
  // Sizes as size texts ("119.24 GB"), as the lines beside the list show them.
  const DrivePropertyRow space[] = {
      {u"IDS_HealthCapacity", FormatSectorCount(size), {}},
      {u"IDS_HealthUsedSpace", FormatSectorCount(used), {}},
      {u"IDS_HealthFreeSpace", FormatSectorCount(size > used ? size - used : 0), {}},
  };
  // Free space is clamped at zero: a size of 1000 sectors with 1200 used gives 0 rather than a
  // wrapped unsigned value.
  rows.insert(rows.end(), std::begin(space), std::end(space));
  rows.push_back(running);
  // Each of these rows puts the attribute's current value in the value column and its worst in the
  // range column; both are empty when the drive does not report the attribute.
  for (const auto& [key, id] : {std::pair{u"IDS_HealthReliability", kSmartOfflineUncorrectable},
                                {u"IDS_HealthPerformance", kSmartThroughput},
                                {u"IDS_HealthError", kSmartReadErrorRate}})
    rows.push_back({key, drive.current(id), drive.worst(id)});
  rows.insert(rows.end(), more.begin(), more.end());
  list.DeleteAllItems();
  // Row i of rows becomes list item i; only the property name is looked up in the page's language,
  // and no remarks text is written.
  for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
    list.InsertItem(i, LookupString(rows[i].property));
    list.SetItemText(i, 1, rows[i].value);
    list.SetItemText(i, 2, rows[i].range);
  }
}
