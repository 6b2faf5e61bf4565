// CClone1: the copy page of the file and folder migration (dialog 248). It
// lists the chosen items with their sizes; Start copies them into the
// destination (RunMigrationCopy) and ends with a message that tells how the
// run went and which files could not be copied. Back returns to the source
// page with its ticks; Cancel asks first and stops a running copy.
#pragma once

#include "mainapp/page_parts/page_parts.h"
#include "platform/ui/dialog.h"

// Items of the copy page that show the run's report.
constexpr int kMigrationCurrentFile = 1188;
constexpr int kMigrationProgressBar = 1025;
constexpr int kMigrationElapsed = 1186;
constexpr int kMigrationRemaining = 1105;
constexpr int kMigrationPercent = 1113;
constexpr int kMigrationCopied = 1035;
constexpr int kMigrationFree = 1037;
constexpr int kMigrationActivity = 1117;

class CClone1 : public CDialog {
 public:
  static constexpr UINT IDD = 248;
  static constexpr int kStart = 1011;
  static constexpr int kBack = 4;
  static constexpr int kItems = 1027;
  static constexpr int kConfirmGroup = 1190;
  static constexpr int kSourceGroup = 1099;
  static constexpr int kDestinationGroup = 1100;
  static constexpr int kProgressGroup = 1185;
  static constexpr int kConfirmText = 1012;
  static constexpr int kElapsedLabel = 1102;
  static constexpr int kRemainingLabel = 1104;
  static constexpr int kCopiedLabel = 1034;
  static constexpr int kAvailableLabel = 1036;
  static constexpr int kAvailable = 1037;
  static constexpr int kCopied = 1035;
  static constexpr int kTotalSize = 1033;
  static constexpr int kDestinationPath = 1187;

  explicit CClone1(CWnd* parent = nullptr);
  BOOL OnInitDialog() override;
  void OnCancel() override;
  void RunFileMigration();
  void OnMigrationCancel();
  void OnMigrationBack();

 private:
  PageHeaderFonts fonts_;
  DECLARE_MESSAGE_MAP()
};

// The end message of a run: the outcome's text, then the items that could
// not be copied, then what the destination does not keep of those it holds.
CString MigrationEndMessage();
// Its icon: information when every file was copied (also with what the
// destination does not keep of them), an error when none was or the run
// failed, a warning else.
UINT MigrationEndIcon();
