// The mirror progress page CMirrorProgress (dialog 137): a confirmation and
// progress page that copies one partition onto another sector for sector in
// blocks of 1008 units, shows the copied amount, the elapsed and remaining
// time, then fixes the destination's table entry, makes it active when the
// source was, and opens the summary page. It copies the partitions chosen on
// the clone pages (the same range as the clone's partition copy, see
// partition_range_copy.h).
#pragma once

#include <cstdint>

#include "mainapp/page_parts/page_parts.h"
#include "program_support/wizard_runner.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialog.h"
#include "platform/ui/gdi.h"
#include "resources/menu_commands.h"

class CMirrorProgress : public CDialog, public WizardPage {
 public:
  static constexpr UINT IDD = 137;
  static constexpr UINT kPageIcon = shell::kCmdDuplicate;  // its command's menu icon
  static constexpr int kBlockUnits = 1008;
  static constexpr int kStart = 1011;
  static constexpr int kBack = 4;
  static constexpr int kProgressBar = 1025;
  static constexpr int kCopyingLabel = 1023;
  static constexpr int kCopied = 1024;
  static constexpr int kRemaining = 1021;
  static constexpr int kElapsed = 1022;
  static constexpr int kTotal = 1033;
  static constexpr int kConfirmGroup = 1001;
  static constexpr int kProgressGroup = 1002;
  static constexpr int kConfirmText = 1012;
  static constexpr int kSourceLabel = 1099;
  static constexpr int kDestinationLabel = 1100;
  static constexpr int kTypeLabel = 1027;
  static constexpr int kSizingLabel = 1034;
  static constexpr int kScanLabel = 1060;
  static constexpr int kChangeSidLabel = 1030;
  static constexpr int kRemainingLabel = 1019;
  static constexpr int kElapsedLabel = 1020;
  static constexpr int kTotalLabel = 1032;
  static constexpr int kSource = 1017;
  static constexpr int kDestination = 1018;
  static constexpr int kType = 1028;
  static constexpr int kSizing = 1035;
  static constexpr int kScan = 1029;
  static constexpr int kChangeSid = 1031;

  explicit CMirrorProgress(CWnd* parent = nullptr);
  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnInitDialog() override;
  void OnStart();
  void OnMirrorCancel();
  void OnBack();
  void OnFocusSummary();

  // The block copy: true when it ran to its end (also after a cancel, which
  // leaves cloneAborted set); false when nothing could be copied.
  bool CopyBlocks();

 private:
  CProgressCtrl progress_;
  HICON icon_ = nullptr;
  PageHeaderFonts header_fonts_;
  uint64_t total_ = 0;
  DECLARE_MESSAGE_MAP()
};
