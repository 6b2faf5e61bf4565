// The single-page dialogs of the partition manager: CCreatePart3 chooses a
// new, larger length for a partition followed by free space (dialog 235),
// CCreatePart5 the file system and quick format of a partition (237), and
// CCreatePart6 shows the properties of the disk and of the item under the
// cursor with a free/used pie (238). FormatSelectedPartition turns the chosen
// file system and the partition's size into a request for the format page.
#pragma once

#include <cstdint>

#include "mainapp/partition/create_wizard.h"
#include "mainapp/partition/page_header.h"
#include "platform/ui/dialog.h"
#include "platform/ui/gdi.h"

class CCreatePart3 : public CDialog {
 public:
  static constexpr UINT IDD = 235;
  static constexpr int kResize = 1007;
  static constexpr int kApply = 1133;
  static constexpr int kNewSize = 1136;
  static constexpr int kSlider = 1059;
  static constexpr int kGroup = 1013;
  static constexpr int kDriveLabel = 1083;
  static constexpr int kDrive = 1084;
  static constexpr int kMinLabel = 1134;
  static constexpr int kMaxLabel = 1135;
  static constexpr int kNewSizeLabel = 1140;
  explicit CCreatePart3(CWnd* parent = nullptr);
  BOOL OnInitDialog() override;
  void OnResize();
  void OnApply();
  void OnSizeEdited();
  void OnSliderReleased(NMHDR* header, LRESULT* result);
  // The slider's keys end each move with TB_ENDTRACK: the size follows it
  // as after a drag.
  LRESULT OnSliderScrolled(WPARAM code, LPARAM slider);

 private:
  PartitionPageHeader header_;
  SizeChooser size_{*this, 1059, 1136, 1133};
  DECLARE_MESSAGE_MAP()
};

class CCreatePart5 : public CDialog {
 public:
  static constexpr UINT IDD = 237;
  static constexpr int kFormat = 1007;
  static constexpr int kFileSystemCombo = 1030;
  static constexpr int kGroup = 1013;
  static constexpr int kDriveLabel = 1166;
  static constexpr int kDrive = 1165;
  static constexpr int kSizeLabel = 1157;
  static constexpr int kSize = 1168;
  static constexpr int kFileSystemLabel = 1139;
  static constexpr int kQuickFormat = 1167;
  explicit CCreatePart5(CWnd* parent = nullptr);
  BOOL OnInitDialog() override;
  void OnFormat();
  void OnFileSystemChanged();

 private:
  PartitionPageHeader header_;
  DECLARE_MESSAGE_MAP()
};

class CCreatePart6 : public CDialog {
 public:
  static constexpr UINT IDD = 238;
  static constexpr int kRedrawPie = 1000;
  static constexpr int kGroup = 1142;
  static constexpr int kDriveLabel = 1152;
  static constexpr int kDiskLabel = 1041;
  static constexpr int kSizeLabel = 1157;
  static constexpr int kModelLabel = 1042;
  static constexpr int kFileSystemLabel = 1155;
  static constexpr int kFreeLabel = 1158;
  static constexpr int kUsedLabel = 1084;
  static constexpr int kDiskNumber = 1154;
  static constexpr int kModel = 1156;
  static constexpr int kSize = 1017;
  static constexpr int kDrive = 1153;
  static constexpr int kFileSystem = 1082;
  static constexpr int kFree = 1159;
  static constexpr int kUsed = 1160;
  static constexpr int kFreeSwatch = 1161;  // the pie's colours beside the free and used lines
  static constexpr int kUsedSwatch = 1162;
  explicit CCreatePart6(CWnd* parent = nullptr);
  BOOL OnInitDialog() override;
  // The pie's angle in radians: 6.28 x free clusters / total clusters; 0 without figures.
  double PieAngle() const;
  // The pie's area (the group 1142) in client coordinates.
  const CRect& PieArea() const { return area_; }

 protected:
  void OnPaint();
  void OnRedrawPie();

 private:
  PartitionPageHeader header_;
  CRect area_;
  DECLARE_MESSAGE_MAP()
};

// Free-space figures of the volume CCreatePart6 shows last (GetDiskFreeSpaceW).
struct PartitionPropertiesRecord {
  int32_t letter = 0;
  DWORD sectorsPerCluster = 0;
  DWORD bytesPerSector = 0;
  DWORD freeClusters = 0;
  DWORD totalClusters = 0;
};
extern PartitionPropertiesRecord PartitionProperties;

// Formats the partition of `letter` with fileSystemName and formatOption:
// FAT below 4096 MB, FAT32 up to 32767 MB, NTFS from 32768 MB on, whatever
// was chosen (the size decides silently). Reports its own failures; false in
// every case.
bool FormatSelectedPartition(WCHAR letter, CWnd* owner);
// Runs the format page; the worker's handle value it left, 0 when none was started.
HANDLE RunFormatDialog();
