// The create-partition wizard: size and kind (CCreatePart4, dialog 236),
// file system and format option (CCreatePart41, 242), and the summary with
// the Create button (CcreatePart42, 243). Each page's Next or Back ends it and
// asks the wizard's runner for the neighbouring page, so the wizard returns
// when the whole chain has ended. The wizard changes no disk: it leaves its
// choices in PartitionManagerState, with createConfirmed set by Create.
//
// The size pages (this wizard's first page and the resize page) share the
// slider, the size edit and Apply: SizeChooser.
#pragma once

#include <cstdint>

#include "mainapp/partition/page_header.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialog.h"
#include "program_support/wizard_runner.h"

// Shows the new length `sectors` of the item under the cursor on the
// manager's bar: the item takes the length, later partitions move by the
// difference, and the free space behind gives it up (or takes it). Also sets
// newSizeSectors. The map is rebuilt from the disk when the command ends.
void PreviewNewLength(int64_t sectors);

// The slider, size edit (MB) and Apply of a size page; bounds minSectors to
// maxSectors. Slider positions are sectors, or MB when the bound does not
// fit a slider position.
class SizeChooser {
 public:
  SizeChooser(CDialog& page, int slider, int edit, int apply) : page_(page), slider_(slider), edit_(edit), apply_(apply) {}
  // Range, bound texts (into the two labels) and the starting size in sectors.
  void Set(int minLabel, int maxLabel, int64_t startSectors);
  // Apply: the typed MB within the bounds, else the crossed bound, and then
  // a message names the size taken and the bounds. False when the size
  // taken is not the one typed.
  bool TakeTypedSize();
  // Before the page goes on: a typed size the page has not taken yet (the
  // field differs from the size held) is taken as Apply takes it. False
  // when it had to change, so the page stays for the user to see it.
  bool TakePendingSize();
  // Slider released: the position through the bar preview into the edit.
  void TakeSliderPosition();
  void EnableApply(bool on);

 private:
  void ShowEdit();
  int64_t scale() const;
  CDialog& page_;
  int slider_, edit_, apply_;
};

class CCreatePart4 : public CDialog, public WizardPage {
 public:
  static constexpr UINT IDD = 236;
  static constexpr int kNext = 1161;
  static constexpr int kApply = 1133;
  static constexpr int kNewSize = 1136;
  static constexpr int kSlider = 1060;
  static constexpr int kPrimary = 1031;
  static constexpr int kExtended = 1032;
  static constexpr int kGroup = 1002;
  static constexpr int kInstruction = 1178;
  static constexpr int kDiskLabel = 1083;
  static constexpr int kDisk = 1084;
  static constexpr int kMinLabel = 1142;
  static constexpr int kMaxLabel = 1143;
  static constexpr int kNewSizeLabel = 1140;
  explicit CCreatePart4(CWnd* parent = nullptr);
  BOOL OnInitDialog() override;
  void OnNext();
  void OnApply();
  void OnSizeEdited();
  void OnSliderReleased(NMHDR* header, LRESULT* result);
  // The slider's keys end each move with TB_ENDTRACK: the size follows it
  // as after a drag.
  LRESULT OnSliderScrolled(WPARAM code, LPARAM slider);
  void OnKindClicked();

 private:
  PartitionPageHeader header_;
  SizeChooser size_{*this, 1060, 1136, 1133};
  DECLARE_MESSAGE_MAP()
};

class CCreatePart41 : public CDialog, public WizardPage {
 public:
  static constexpr UINT IDD = 242;
  static constexpr int kNext = 1161;
  static constexpr int kBack = 1163;
  static constexpr int kFileSystemCombo = 1030;
  static constexpr int kDoNotFormat = 1031;
  static constexpr int kQuickFormat = 1032;
  static constexpr int kFullFormat = 1033;
  static constexpr int kGroup = 1013;
  static constexpr int kFileSystemLabel = 1139;
  explicit CCreatePart41(CWnd* parent = nullptr);
  BOOL OnInitDialog() override;
  void OnNext();
  void OnBack();
  void OnFileSystemChanged();
  void OnFormatClicked();

 private:
  void RefreshFileSystems();
  PartitionPageHeader header_;
  DECLARE_MESSAGE_MAP()
};

class CcreatePart42 : public CDialog, public WizardPage {
 public:
  static constexpr UINT IDD = 243;
  static constexpr int kCreate = 1161;
  static constexpr int kSummaryText = 1013;
  static constexpr int kSummary = 1027;
  explicit CcreatePart42(CWnd* parent = nullptr);
  BOOL OnInitDialog() override;
  void OnCreate();
  void OnBack();

 private:
  PartitionPageHeader header_;
  DECLARE_MESSAGE_MAP()
};

// Runs the wizard from its first page; returns when its last page has ended.
void RunCreatePartitionWizard();

// The fewest clusters a FAT32 volume has; fewer make it FAT16.
constexpr uint32_t kFat32MinimumClusters = 65525;
// Whether a partition of `sizeMb` on a disk of `sectorBytes` sectors holds
// a FAT32 volume: at least 65525 clusters of one sector (about 33 MB on
// 512-byte sectors, 257 MB on 4096-byte ones).
bool Fat32Fits(int64_t sizeMb, uint32_t sectorBytes);

// The file systems offered for a size in MB on the selected disk: "NTFS";
// "FAT32" below 32768 MB when it fits (Fat32Fits); "FAT" below 4096 MB. Fills
// the combo box and selects the first entry that begins with `name` (not
// case-sensitive; an empty name selects "NTFS").
void FillFileSystemList(CComboBox& list, int64_t sizeMb, const CString& name);
