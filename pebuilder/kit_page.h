// The deployment-kit page CSelectIso (dialog 964): finds the installed kit,
// or downloads its disc image with pause and resume, extracts it and runs
// its installer package through msiexec; Browse points the page at a kit
// folder instead.
#pragma once

#include <cstdint>
#include <functional>

#include "pebuilder/fennick_frame.h"
#include "pebuilder/udf_image.h"

// The host of the kit vendor's download server (the simulated PC's
// machine.ini [network] section says where it goes).
inline constexpr const char16_t* kKitHost = u"download.kit-vendor.example";

// 0 idle, 1 downloading, 2 paused, -1 kit present.
extern int DownloadState;
extern CString KitDownloadUrl;
extern CString DownloadFolder;
extern CString DownloadFilePath;
extern int64_t DownloadTotal;
extern int64_t DownloadedBytes;
extern bool KitInstalledThisRun;
extern bool BackFromBuildPage;
extern CString DefaultKitFolder;
extern int WinPeBitness;

// How a download press ended.
enum class DownloadResult {
  kComplete,
  kPaused,
  kFileFailed,   // the image file under DownloadFolder could not be made or written
  kOffline,      // no connection, or the request failed
  kBadAnswer,    // a status other than 200/206, or a zero length
  kNoLength,     // an answer that does not say how long the image is
  kRedirects,    // sent on too many times, or to a place other than http
  kRedirectUnreachable,  // sent on to a server this computer cannot reach
  kNoResume,     // a resumed download answered with a part that does not continue the file
  kTruncated,    // the connection ended before the announced length
};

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

  // The extraction's report: the bar 1018 and the status line 1642.
  void SetProgressRange(int32_t high) override;
  void SetProgressPos(int32_t position) override;
  void ShowStatus(const CString& text) override;

 private:
  void DetectInstalledKit();
  void UpdateDownloadButton();
  void SetStatus(const CString& text);
  DownloadResult DownloadKitImage(bool fresh);
  // Runs `wait` (a call that waits for the server) on a thread of its own
  // while the page keeps answering, its messages served every 50 ms; a
  // Pause pressed meanwhile runs `give_up` once, which must end the wait
  // soon (it closes the request's handle).
  void AwaitServer(const std::function<void()>& wait, const std::function<void()>& give_up);
  bool ExtractKitImage();
  bool InstallKit();
  CString ProgressText() const;

  CEdit folder_;
  CProgressCtrl progress_;
  DECLARE_MESSAGE_MAP()
};

void SetBuildDefaults();
