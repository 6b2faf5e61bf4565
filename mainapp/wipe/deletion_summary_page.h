// The last page of the secure deletion (dialog 152): what was deleted, how,
// with which result and error count, which sectors still hold their old data
// (a run whose writes failed is "Completed with errors", never
// "Completed"), and a dump of the target's first sector after the deletion;
// it builds the deletion report, which Save Report writes as a UTF-16LE text
// file (byte order mark, CR LF line ends).
#pragma once

#include "mainapp/page_parts/page_parts.h"
#include "platform/core/cstring.h"
#include "platform/ui/dialog.h"
#include "platform/ui/gdi.h"

// The report of the last summary, rebuilt from empty whenever one opens.
extern CString DeleteReportText;

// Builds DeleteReportText from the run's state: 17 lines ending in CR LF,
// and after the error line the sectors still holding old data when a write
// failed or the run stopped early.
void BuildDeletionReport();
// Writes FF FE and DeleteReportText to `path` (created anew); false when the
// file cannot be created or written.
bool SaveDeletionReport(const CString& path);

class CDeleteProgressSummary : public CDialog {
 public:
  static constexpr UINT IDD = 152;
  static constexpr int kSave = 1067;
  static constexpr int kView = 1027;
  static constexpr int kFinish = 1026;
  static constexpr int kSnapshot = 1050;
  static constexpr int kOldDataLabel = 1074;
  static constexpr int kOldData = 1075;
  static constexpr int kSubtitle = 1004;
  static constexpr int kReportGroup = 1001;
  static constexpr int kStartLabel = 1059;
  static constexpr int kStartTime = 1060;
  static constexpr int kSoftwareLabel = 1061;
  static constexpr int kSoftware = 1062;
  static constexpr int kConfigurationHeading = 1072;
  static constexpr int kTargetLabel = 1068;
  static constexpr int kTarget = 1069;
  static constexpr int kSizeLabel = 1031;
  static constexpr int kSize = 1032;
  static constexpr int kMethodLabel = 1033;
  static constexpr int kMethod = 1034;
  static constexpr int kResultHeading = 1073;
  static constexpr int kResultLabel = 1035;
  static constexpr int kResult = 1070;
  static constexpr int kErrorsLabel = 1037;
  static constexpr int kErrors = 1038;
  static constexpr int kSnapshotLabel = 1039;

  explicit CDeleteProgressSummary(CWnd* parent = nullptr);
  BOOL OnInitDialog() override;
  void OnOK() override {}
  void OnSave();
  void OnView();
  void OnFinish();

 private:
  PageHeaderFonts fonts_;
  CFont underline_;
  CFont dump_;
  DECLARE_MESSAGE_MAP()
};
