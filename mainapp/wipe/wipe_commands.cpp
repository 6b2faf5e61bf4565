/*
 * Builds the secure-deletion wizard and registers the main dialog's commands for it, the disk
 * viewer and the disk health page. Before opening its page, each command clears the row ticks it
 * shares with other pages (CloneSettings.checkedRow, ViewerCheckedRow), so the page starts with
 * nothing ticked.
 */
#include "mainapp/wipe/wipe_commands.h"

#include "mainapp/diagnostics/disk_health_page.h"
#include "mainapp/diagnostics/view_disk_partition_page.h"
#include "mainapp/records/clone_settings.h"
#include "mainapp/shell/main_commands.h"
#include "mainapp/wipe/deletion_progress_page.h"
#include "mainapp/wipe/deletion_summary_page.h"
#include "mainapp/wipe/select_disk_page.h"
#include "mainapp/wipe/select_method_page.h"
#include "program_support/wizard_runner.h"

void PushDeletionPages(WizardRunner& wizard) {
  // The .next and .back numbers chain the pages by dialog ID. The target page has no back entry,
  // and the summary page has neither.
  wizard.Push<CSelectDisk>({.next = CSelectDeleteMethod::IDD});
  wizard.Push<CSelectDeleteMethod>({.next = CDeletionProgress::IDD, .back = CSelectDisk::IDD});
  wizard.Push<CDeletionProgress>({.next = CDeleteProgressSummary::IDD, .back = CSelectDeleteMethod::IDD});
  wizard.Push<CDeleteProgressSummary>();
}

namespace {

void OpenDeletion(CDrummetDlg&) {
  // With no row ticked, the target page opens with View and Next disabled.
  CloneSettings.checkedRow = -1;
  WizardRunner wizard;
  PushDeletionPages(wizard);
  // The wizard always starts at the target page.
  wizard.Run(CSelectDisk::IDD, nullptr);
}

// The Delete picture also forgets the viewer page's tick.
void OpenDeletionFromPicture(CDrummetDlg& dialog) {
  ViewerCheckedRow = -1;
  OpenDeletion(dialog);
}

void OpenDiskViewer(CDrummetDlg&) {
  // The viewer clears the deletion's tick as well as its own.
  CloneSettings.checkedRow = -1;
  ViewerCheckedRow = -1;
  CViewDiskPartition page;
  page.DoModal();
}

// A new main dialog starts with no row ticked on the viewer page.
void ForgetViewerTick(CDrummetDlg&) { ViewerCheckedRow = -1; }

void OpenDiskHealth(CDrummetDlg&) {
  CDiskDiagnose page;
  page.DoModal();
}

}  // namespace

void RegisterWipeCommands() {
  // Each entry ties a shell command number to a description and the handler the main dialog calls.
  shell::RegisterMainCommand({shell::kCmdDelete, "secure deletion", &OpenDeletion});
  shell::RegisterMainCommand({shell::kCmdDeletePicture, "secure deletion (picture)", &OpenDeletionFromPicture});
  shell::RegisterMainCommand({shell::kCmdViewer, "disk and partition viewer", &OpenDiskViewer});
  shell::RegisterMainCommand({shell::kCmdDiagnose, "disk health", &OpenDiskHealth});
  shell::RegisterMainCommand({shell::kCmdMainDialogStart, "viewer tick forgotten", &ForgetViewerTick});
}
