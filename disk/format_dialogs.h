// The dialogs around the volume formatter's worker (disk/volume_formatter.h):
// the progress dialog CCFormat ("Formatting Partition", dialog 216), which
// starts the worker by itself once shown and polls its percent, and the
// question dialog CFormatDisk (dialog 206).
#pragma once

#include "disk/volume_formatter.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialog.h"

class CCFormat : public CDialog {
 public:
  static constexpr UINT IDD = 216;
  // Its icon: the partition manager command's menu icon (the partition
  // manager holds this equal to its command id).
  static constexpr UINT kIconId = 32776;
  explicit CCFormat(CWnd* parent = nullptr);
  // Clears ShellState.ProgressBar when it still points at this dialog's bar.
  ~CCFormat() override;
  BOOL OnInitDialog() override;
  // The worker's handle value, or 0 when no worker was started.
  HANDLE RunFormatWithProgress(FormatRequestRecord* request);

 protected:
  // The same dialog under another template id (a program's own copy).
  CCFormat(UINT dialogId, CWnd* parent) : CDialog(dialogId, parent) {}
  void DoDataExchange(CDataExchange* dx) override;
  void OnStart();
  void OnCancel() override;
  void OnTimer(UINT_PTR id);
  CProgressCtrl progress_;
  bool cancelled_ = false;  // the user ended the wait: no failure to report
  DECLARE_MESSAGE_MAP()
};

class CFormatDisk : public CDialog {
 public:
  static constexpr UINT IDD = 206;
  explicit CFormatDisk(CWnd* parent = nullptr);
  BOOL OnInitDialog() override;

 protected:
  void OnFormatNow();
  void OnCancel() override;
  DECLARE_MESSAGE_MAP()
};
