// The stand-alone bad-sector scan, a wizard of three modal pages: the target
// page CScanNewDiskPartition (dialog 154), where the user ticks one disk or
// one lettered partition; the clone's scan page CBadSectorScanSummary
// (dialog 155), which reads it; and the result page CScanSummary (dialog
// 193). The main dialog's kCmdScan runs them from the target page.
#pragma once

#include <cstdint>

#include "mainapp/page_parts/page_parts.h"
#include "program_support/wizard_runner.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialog.h"
#include "resources/menu_commands.h"

class CScanNewDiskPartition : public CDialog, public WizardPage {
 public:
  static constexpr UINT IDD = 154;
  static constexpr UINT kPageIcon = shell::kCmdScan;  // its command's menu icon
  static constexpr int kList = 1028;
  static constexpr int kNext = 1039;
  static constexpr int kBack = 4;
  static constexpr int kRunExplorer = 1179;
  static constexpr int kInstruction = 1002;

  explicit CScanNewDiskPartition(CWnd* parent = nullptr);
  BOOL OnInitDialog() override;
  void OnOK() override;
  void OnNext();
  void OnRunExplorer();
  // A tick on a row of the boot medium is refused.
  void OnItemChanging(NMHDR* header, LRESULT* result);
  void OnItemChanged(NMHDR* header, LRESULT* result);
  void OnFocusHeading();

 private:
  CListCtrl* List();
  HICON icon_ = nullptr;
  PageHeaderFonts fonts_;
  bool ready_ = false;
  bool own_change_ = true;
  DECLARE_MESSAGE_MAP()
};

class CScanSummary : public CDialog {
 public:
  static constexpr UINT IDD = 193;
  static constexpr UINT kPageIcon = shell::kCmdScan;  // its command's menu icon
  static constexpr int kScanned = 1020;
  static constexpr int kResult = 1114;
  static constexpr int kSize = 1032;
  static constexpr int kTime = 1022;
  static constexpr int kFinish = 1026;
  static constexpr int kRestart = 1000;
  static constexpr int kScannedLabel = 1013;
  static constexpr int kTimeLabel = 1015;
  static constexpr int kResultLabel = 1113;
  static constexpr int kSizeLabel = 1031;

  explicit CScanSummary(CWnd* parent = nullptr);
  BOOL OnInitDialog() override;
  void OnFinish();
  void OnFocusHeading();

 private:
  HICON icon_ = nullptr;
  PageHeaderFonts fonts_;
  DECLARE_MESSAGE_MAP()
};

// The ticked row of the scan target list: its letter for Run Explorer
// (upper case; -1 for a disk row or nothing ticked) and its description.
extern int32_t ExplorerLetter;
extern CString ListSelectionText;

// The stand-alone scan's pages on `wizard`: the target page, whose Next
// leads to the scan page; the scan page, whose Back leads to the target page
// and whose end of a finished scan to the result page; and the result page.
void PushScanPages(WizardRunner& wizard);

// Registers kCmdScan, which runs the scan's pages from the target page.
void RegisterScanCommands();
