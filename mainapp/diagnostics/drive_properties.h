// The property list of a drive that the disk health page and the S.M.A.R.T.
// attributes dialog both show: four columns (property, value, range,
// remarks) and a row per property, the rows both pages have in one order
// with the rows a page adds of its own in their places.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "disk/smart_reader.h"
#include "platform/core/cstring.h"
#include "platform/core/types.h"
#include "platform/ui/controls.h"
#include "program_support/disk_numbers.h"

// One read of a drive's S.M.A.R.T. data by its physical number. A number
// the reader holds no drive for is not read: it reads as not enabled.
class DriveReading {
 public:
  DriveReading(SmartReader& reader, PhysicalDiskNumber physical);
  // Whether the read found S.M.A.R.T. enabled and its values.
  bool enabled() const { return result_ > 0; }
  const SmartDriveRecord& record() const { return record_; }
  // The attribute `id` as the drive reports it; null when it does not, or
  // when the read failed.
  const SmartAttribute* Find(int id) const;
  // Its normalised current and worst values; empty for an attribute the
  // drive does not report.
  CString current(int id) const;
  CString worst(int id) const;

 private:
  SmartReader& reader_;
  int32_t physical_;
  int result_;
  const SmartDriveRecord& record_;
};

// A row of the list: the property's language key, its value and range.
struct DrivePropertyRow {
  LPCWSTR property;
  CString value, range;
};

// Empties the list and gives it grid lines and the four columns, of the
// widths given.
void PrepareDrivePropertyList(CListCtrl& list, const int (&widths)[4]);
// Replaces the list's rows: S.M.A.R.T. enabled and its version, the rows of
// `identity`, the capacity, used and free space (`size` and `used`, in
// 512-byte sectors), the running days (`running`), the reliability,
// performance and error values (current and worst), then the rows of `more`.
void ShowDriveProperties(CListCtrl& list, const DriveReading& drive, std::initializer_list<DrivePropertyRow> identity,
                         uint64_t size, uint64_t used, const DrivePropertyRow& running,
                         std::initializer_list<DrivePropertyRow> more = {});
