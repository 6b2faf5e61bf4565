// The clone summary page CMirrorProgressSummary (dialog 138): what was
// copied, how long it took and how it went; its one visible button gives
// the destination the source's disk signature and leads to the shut-down
// prompt, so that the machine can boot from the new disk.
#pragma once

#include "mainapp/page_parts/page_parts.h"
#include "platform/ui/dialog.h"
#include "platform/ui/gdi.h"

// Set by the destination page when it prepared an unformatted destination.
extern uint8_t rawDestinationPrepared;

class CMirrorProgressSummary : public CDialog {
 public:
  static constexpr UINT IDD = 138;
  explicit CMirrorProgressSummary(CWnd* parent = nullptr);
  BOOL OnInitDialog() override;

  // The line that counts what the copy left out, its button, which lists
  // them, and the line that says the offline repair could not run.
  static constexpr int kNotCopiedLine = 1036;
  static constexpr int kNotCopiedList = 1037;
  static constexpr int kRepairLine = 1038;
  static constexpr int kFinish = 1026;
  static constexpr int kRestart = 1000;
  static constexpr int kHelp = 1034;
  static constexpr int kSummaryGroup = 1001;
  static constexpr int kSourceLabel = 1013;
  static constexpr int kSource = 1020;
  static constexpr int kDestinationLabel = 1014;
  static constexpr int kDestination = 1021;
  static constexpr int kTypeLabel = 1019;
  static constexpr int kType = 1025;
  static constexpr int kSizingLabel = 1027;
  static constexpr int kSizing = 1028;
  static constexpr int kScanLabel = 1016;
  static constexpr int kScan = 1023;
  static constexpr int kVerifyLabel = 1029;
  static constexpr int kVerify = 1030;
  static constexpr int kResultLabel = 1017;
  static constexpr int kResult = 1024;
  static constexpr int kCopiedLabel = 1031;
  static constexpr int kCopied = 1032;
  static constexpr int kTimeLabel = 1015;
  static constexpr int kTime = 1022;
  static constexpr int kWriteErrors = 1033;
  static constexpr int kRestartHint = 1018;

  void OnSummaryRestart();
  void OnSummaryFinish();
  void OnSummaryHelp();
  void OnNotCopiedList();

 protected:
  void OnFocusSummary();

  PageHeaderFonts header_fonts_;

  DECLARE_MESSAGE_MAP()
};
