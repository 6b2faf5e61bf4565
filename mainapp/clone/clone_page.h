// The clone page CClone (dialog 191, "Clone"): the last page of the clone
// wizard. It shows what is about to happen (duplication type, sizing, the
// two options, source and destination as text and as two drawn disk bars);
// its Start runs the whole clone inside the page (the copy engine's RunClone,
// reporting through the page's ClonePageReport: the status line, the
// progress bar, the copied amount and the elapsed time, and its questions as
// message boxes), then ends the page and goes on to its Next page (the
// summary page).
#pragma once

#include <cstdint>

#include "disk/disk_context.h"
#include "mainapp/page_parts/page_parts.h"
#include "program_support/wizard_runner.h"
#include "platform/core/cstring.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialog.h"
#include "platform/ui/gdi.h"

// The bad-sector pre-scan of the clone's destination (the whole destination
// disk, or the destination partition in partition mode), run in the scan
// page's automatic mode. False when there is no destination to scan.
bool RunPreCloneScan();

class CClone : public CDialog, public WizardPage {
 public:
  static constexpr UINT IDD = 191;
  static constexpr UINT_PTR kAutoStartTimer = 1224;

  explicit CClone(CWnd* parent = nullptr);
  ~CClone() override;
  BOOL OnInitDialog() override;
  void DoDataExchange(CDataExchange* dx) override;
  // Makes the page's bar the shared one the copy stages move (the pre-scan
  // page borrows the shared bar while it runs).
  void TakeProgressBar();

  // The Start button: the whole clone, then the Next page.
  void OnStart();

 protected:
  // How every started run ends, finished or stopped: the run is over, the
  // page lets go of the copy's progress and of the source's shadow copy,
  // closes, and its Next page (the summary) follows.
  void EndRun();
  void OnPaint();
  void OnBack();
  void OnCloneCancel();
  void OnTimer(UINT_PTR id);
  void OnFocusSummary();
  void OnCancel() override;

  // Draws one disk bar into `dc` over `area` from `items`, outlining
  // segment `chosen` (every segment when it is -1).
  void DrawBar(CDC& dc, const RECT& area, const DiskMapItem* items, int32_t count, bool destination, int32_t chosen);

  PageHeaderFonts header_fonts_;
  CProgressCtrl progress_;
  RECT sourceBar_{};
  RECT destinationBar_{};
  DiskMapItem sourceMap_[kMaxDiskMapItems] = {};
  DiskMapItem destinationMap_[kMaxDiskMapItems] = {};
  int32_t sourceCount_ = 0;
  int32_t destinationCount_ = 0;
  int32_t sourceChosen_ = -1;       // the copied partitions' segments; -1: the whole disk
  int32_t destinationChosen_ = -1;

  DECLARE_MESSAGE_MAP()
};
