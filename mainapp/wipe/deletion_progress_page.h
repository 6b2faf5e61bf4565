// The third page of the secure deletion (dialog 151): shows the target and
// the method, and on Start Deletion (after a last warning) runs the whole
// deletion inside its handler: clears a whole disk's layout, locks a
// partition's volume, runs the overwrite engine, reads the target's first
// sector for the report and opens the summary page. Cancel while running
// asks and then stops the engine at the next chunk.
#pragma once

#include "mainapp/page_parts/page_parts.h"
#include "platform/ui/dialog.h"
#include "program_support/wizard_runner.h"

class CDeletionProgress : public CDialog, public WizardPage {
 public:
  static constexpr UINT IDD = 151;
  static constexpr int kStart = 1038;
  static constexpr int kBack = 4;
  static constexpr int kSubtitle = 1004;
  static constexpr int kConfirmGroup = 1001;
  static constexpr int kConfirmText = 1012;
  static constexpr int kTargetLabel = 1052;
  static constexpr int kTarget = 1053;
  static constexpr int kMethodLabel = 1054;
  static constexpr int kMethod = 1055;
  static constexpr int kProgressGroup = 1002;
  static constexpr int kCurrentLabel = 1065;
  static constexpr int kElapsedLabel = 1020;
  // What the run reports: the pass, the elapsed time, the bar.
  static constexpr int kPassText = 1066;
  static constexpr int kElapsedText = 1022;
  static constexpr int kProgressBar = 1025;

  explicit CDeletionProgress(CWnd* parent = nullptr);
  BOOL OnInitDialog() override;
  void OnOK() override {}
  void OnCancel() override;
  void OnBack();
  void StartDeletion();

 private:
  PageHeaderFonts fonts_;
  DECLARE_MESSAGE_MAP()
};
