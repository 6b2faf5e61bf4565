// Pellimor's wizard: the welcome page (dialog 102) with its About box (100),
// the destination page CThird (140) and the confirmation page CConfirm1
// (175), which runs the write sequence. Each page's Next or Back ends the
// page and asks the wizard's runner for its neighbour; every path ends the
// process.
#pragma once

#include "platform/ui/controls.h"
#include "platform/ui/dialog.h"
#include "platform/ui/gdi.h"
#include "program_support/job_report.h"
#include "program_support/window_position.h"
#include "program_support/wizard_runner.h"
#include "usbwriter/usb_write.h"

// The two header lines of the destination, confirmation and source pages.
namespace pellimor_header {
constexpr int kTitle = 1357;
constexpr int kSubtitle = 1359;
}  // namespace pellimor_header

// The wizard's pages in their order: welcome, destination, confirmation.
// Back leads to the page before; Cancel on the confirmation page once the
// write has stopped starts over at the welcome page.
void PushPellimorPages(WizardRunner& wizard);

class CPellimorApp : public CWinApp {
 public:
  CPellimorApp();
  BOOL InitInstance() override;
};

class CPellimorDlg : public CDialog, public WizardPage {
 public:
  static constexpr UINT IDD = 102;
  static constexpr UINT kAboutCommand = 16;
  static constexpr int kWelcome = 1003;
  static constexpr int kSubWelcome = 1004;
  static constexpr int kBody = 1005;
  static constexpr int kNext = 1007;
  explicit CPellimorDlg(CWnd* parent = nullptr);
  BOOL OnInitDialog() override;
  void OnNext();
  void OnCancel() override;
  void OnHelp();
  void OnTextFocus();
  void OnSysCommand(UINT id, LPARAM lparam);

 private:
  CFont titleFont_, textFont_;
  DECLARE_MESSAGE_MAP()
};

namespace pellimor {
class CAboutDlg : public CDialog {
 public:
  static constexpr UINT IDD = 100;
  static constexpr int kProductLine = 1006;
  static constexpr int kCopyright = 1002;
  CAboutDlg();
  BOOL OnInitDialog() override;
};
}  // namespace pellimor

// The program icon (128) as the page's big and small icon.
void SetPageIcon(CWnd* page);
// The heading lines of a page: 1357 bold, 1359 normal (both 15 high).
void SetHeadingFonts(CWnd* page, CFont* title, CFont* text);

// The text of a combo row of the USB disk list.
CString UsbDiskRowText(int disk);

class CThird : public CDialog, public WizardPage {
 public:
  static constexpr UINT IDD = 140;
  static constexpr int kUsbCombo = 1029;
  static constexpr int kFileSystemCombo = 1030;
  static constexpr int kInstruction = 1109;
  static constexpr int kDiskLabel = 1020;
  static constexpr int kFileSystemLabel = 1013;
  static constexpr int kSelectedLabel = 1012;
  static constexpr int kSelected = 1390;
  static constexpr int kBack = 1003;
  explicit CThird(CWnd* parent = nullptr);
  BOOL OnInitDialog() override;
  void DoDataExchange(CDataExchange* dx) override;
  void FillUsbDiskList();
  void OnSelectDisk();
  void OnOK() override;
  void OnBack();
  void OnCancel() override;
  BOOL OnDeviceChange(UINT event, DWORD_PTR data);
  void OnWindowPosChanged(WINDOWPOS* position);

 private:
  bool initialised_ = false;
  CComboBox disks_, fileSystems_;
  CFont titleFont_, textFont_;
  WindowPosition position_;
  DECLARE_MESSAGE_MAP()
};

// Rows of the USB combo after the first: the disk numbers.
struct UsbComboMapRecord {
  int count = 0;
  int disks[16] = {};
};
extern UsbComboMapRecord UsbComboMap;
extern CString SelectedDriveText;

class CConfirm1 : public CDialog, public WizardPage, public JobReport {
 public:
  static constexpr UINT IDD = 175;
  static constexpr int kStart = 4;
  static constexpr int kBack = 1004;
  static constexpr int kProgress = 1018;
  static constexpr int kSetupText = 1418;
  static constexpr int kLog = 1397;
  static constexpr int kInstruction = 1109;
  static constexpr int kConfirmLabel = 1016;
  static constexpr int kIsoDetails = 1015;
  static constexpr int kSourceLabel = 1327;
  static constexpr int kSource = 1138;
  static constexpr int kDestinationLabel = 1013;
  static constexpr int kDestination = 1454;
  static constexpr int kProgressLabel = 1014;
  static constexpr int kElapsedLabel = 1019;
  static constexpr int kElapsed = 1133;
  static constexpr int kRemainingLabel = 1017;
  static constexpr int kRemaining = 1131;
  explicit CConfirm1(CWnd* parent = nullptr);
  BOOL OnInitDialog() override;
  void DoDataExchange(CDataExchange* dx) override;
  void OnStartBurning();
  void OnCancelButton();
  void OnBack();
  void OnCancel() override { OnCancelButton(); }
  void OnTextFocus();

  // The write sequence's report: the bar 1018 with the elapsed (1133) and
  // remaining (1131) times, the busy text 1418, the log 1397, the Cancel
  // confirmed (CopyCancelRequested), and the sequence's messages and
  // questions (without owner; task-modal unless the question says not).
  void SetProgressRange(int32_t high) override;
  void SetProgressPos(int32_t position) override;
  void ShowBusy(bool busy) override;
  void AddLogLine(const CString& line) override;
  void Serve() override;
  void Repaint(JobRepaint how) override;
  bool IsCancelled() override;
  JobAnswer Ask(const JobQuestion& question) override;

 private:
  CString log_;
  bool burningActive_ = false;
  DWORD startTick_ = 0;
  DWORD pauseSpan_ = 0;
  CProgressCtrl progress_;
  CFont titleFont_, textFont_;
  DECLARE_MESSAGE_MAP()
};
