// The deployment-kit page CSelectIso (dialog 964): finds the installed kit,
// or downloads its disc image with pause and resume, extracts it and runs
// its installer package through msiexec; Browse points the page at a kit
// folder instead.
#pragma once

#include <cstdint>

#include "pebuilder/fennick_frame.h"
#include "pebuilder/kit_download.h"

// 0 idle, 1 downloading, 2 paused, -1 kit present.
extern int DownloadState;
extern bool KitInstalledThisRun;
extern bool BackFromBuildPage;
extern CString DefaultKitFolder;
extern int WinPeBitness;

class CSelectIso : public CFennickPage, public JobReport {
 public:
  static constexpr UINT IDD = 964;
  explicit CSelectIso(CWnd* parent = nullptr);
  BOOL OnInitDialog() override;
  void DoDataExchange(CDataExchange* dx) override;
  BOOL PreTranslateMessage(MSG* msg) override;
  void OnNext();
  void OnBack();
  void OnBrowse();
  void OnDownloadButton();
  void OnCancelButton();
  void OnCancel() override;
  void OnRadio(UINT id);

  // The download's and the extraction's report: the bar 1018, the status
  // line 1642 (repainted over the background when asked), the page's
  // messages, its Pause (the download's IsCancelled) and its message boxes.
  void SetProgressRange(int32_t high) override;
  void SetProgressPos(int32_t position) override;
  void ShowStatus(const CString& text) override;
  void Repaint(JobRepaint how) override;
  void Serve() override;
  bool IsCancelled() override;
  JobAnswer Ask(const JobQuestion& question) override;

 private:
  void DetectInstalledKit();
  void UpdateDownloadButton();
  void SetStatus(const CString& text);
  bool InstallKit();

  CEdit folder_;
  CProgressCtrl progress_;
  DECLARE_MESSAGE_MAP()
};

void SetBuildDefaults();
