// Fennick's application and its agreement (741), build (965) and final (1322)
// pages; the deployment-kit page (964) is in kit_page.h. Each page ends its
// own modal loop and asks the wizard runner for its neighbour.
#pragma once

#include "pebuilder/fennick_frame.h"
#include "program_support/job_report.h"

class CFennickApp : public CWinApp {
 public:
  CFennickApp();
  BOOL InitInstance() override;
};

// Loads the face bitmaps and font heights and runs the agreement page; true.
bool RunAgreementPage();

// The agreement page's choice; it outlives the page.
extern bool AgreementAccepted;
// Flags of the build page.
extern bool BuildStarted;
extern bool IsoReady;

class CLicense : public CFennickPage {
 public:
  static constexpr UINT IDD = 741;
  static constexpr int kAccept = 1011;
  static constexpr int kDecline = 1012;
  static constexpr int kWelcome = 1033;
  static constexpr int kAgreement = 1013;
  explicit CLicense(CWnd* parent = nullptr);
  BOOL OnInitDialog() override;
  void DoDataExchange(CDataExchange* dx) override;
  BOOL PreTranslateMessage(MSG* msg) override;
  void OnAccept();
  void OnDecline();
  void OnNext();
  void OnBack();
  void OnCancelButton();

 private:
  DECLARE_MESSAGE_MAP()
};

class CCreateIso : public CFennickPage, public JobReport {
 public:
  static constexpr UINT IDD = 965;
  static constexpr int kStart = 1640;
  static constexpr int kSkip = 1653;
  static constexpr int kElapsedLabel = 1639;
  static constexpr int kElapsed = 1133;
  static constexpr int kResult = 1652;
  static constexpr int kDescription = 1033;
  static constexpr int kProgress = 1018;
  static constexpr int kAccept = 1011;
  static constexpr int kDecline = 1012;
  explicit CCreateIso(CWnd* parent = nullptr);
  BOOL OnInitDialog() override;
  void DoDataExchange(CDataExchange* dx) override;
  BOOL PreTranslateMessage(MSG* msg) override;
  void OnStart();
  void OnNextAction();
  void OnBack();
  void OnSkip();
  void OnCancelButton();
  // The build's report: the bar 1018 (repainted at once), the elapsed time
  // in 1133, and the page's messages.
  void SetProgressPos(int32_t position) override;
  void ShowElapsed(int64_t seconds) override;
  void Serve() override;

 private:
  CProgressCtrl progress_;
  DECLARE_MESSAGE_MAP()
};

class CMsgBox1 : public CFennickPage {
 public:
  static constexpr UINT IDD = 1322;
  static constexpr int kMessage = 1651;
  static constexpr int kStatus = 1642;
  static constexpr int kYes = 1004;
  static constexpr int kNo = 1005;
  explicit CMsgBox1(CWnd* parent = nullptr);
  BOOL OnInitDialog() override;
  void DoDataExchange(CDataExchange* dx) override;
  BOOL PreTranslateMessage(MSG* msg) override;
  void OnYes();
  void OnNo();
  void OnCancel() override {}  // Escape does nothing here

 private:
  CFont messageFont_;
  DECLARE_MESSAGE_MAP()
};
