/*
 * Connects the clone wizard to the program: it registers the Duplicate and One Click Copy main
 * commands, lays out the wizard's page graph, and runs the quick duplicate and the stand-alone
 * clone page. Each page is pushed into a WizardRunner with the page IDs its Next and Back lead to,
 * and Run starts the graph at a given page. The clone page is pushed with its own runner function,
 * so that a missing partition plan can be made before the page opens.
 */
#include "mainapp/clone/clone_commands.h"

#include "mainapp/clone/clone_page.h"
#include "mainapp/clone/clone_page_report.h"
#include "mainapp/clone/clone_summary_page.h"
#include "mainapp/clone/destination_page.h"
#include "mainapp/clone/duplicate_destination_page.h"
#include "mainapp/clone/duplicate_page.h"
#include "mainapp/clone/duplicate_source_page.h"
#include "mainapp/clone/mirror_page.h"
#include "mainapp/clone_engine/layout_writer.h"
#include "mainapp/clone/one_click_copy.h"
#include "mainapp/clone/options_page.h"
#include "mainapp/clone_engine/plan_application.h"
#include "mainapp/clone/source_page.h"
#include "mainapp/records/clone_settings.h"
#include "mainapp/shell/main_commands.h"
#include "mainapp/shell/main_dialog.h"

namespace {

// The quick duplicate chooses a basic whole-disk copy with automatic sizing
// but makes no plan; the clone page needs one, so when none is there the
// planner lays out the destination first (and says so when it is too small).
INT_PTR RunClonePageWithPlan(WizardRunner& wizard, CWnd* parent) {
  ClonePageReport report(parent);
  // Only a basic whole-disk copy with no planned partitions needs a plan. If ApplyDestinationPlan
  // fails, the page is never shown and the wizard gets IDCANCEL.
  if (CloneSettings.basicDuplication && !CloneSettings.partitionMode && PlannedPartitionCount() == 0 &&
      !ApplyDestinationPlan(&report))
    return IDCANCEL;
  CClone page(parent);
  page.set_wizard(&wizard);
  return page.DoModal();
}

void RunOneClickCopy(CDrummetDlg& dialog) { OnOneClickCopy(&dialog); }

// Duplicate: the clone wizard from its source page.
void RunWizard(CDrummetDlg&) { RunCloneWizard(nullptr); }

}  // namespace

void PushCloneWizardPages(WizardRunner& wizard) {
  wizard.Push<CMirrorSource>({.next = CMirrorDestination::IDD});
  wizard.Push<CMirrorDestination>({.next = COption::IDD, .back = CMirrorSource::IDD});
  wizard.Push<COption>({.next = CClone::IDD, .back = CMirrorDestination::IDD});
  wizard.Push(CClone::IDD, &RunClonePageWithPlan, {.next = CMirrorProgressSummary::IDD, .back = COption::IDD});
  wizard.Push<CDuplicate>({.next = CClone::IDD});
  wizard.Push<CMirrorProgress>({.next = CMirrorProgressSummary::IDD, .back = CMirrorDestination::IDD});
  wizard.Push<CMirrorProgressSummary>();
}

INT_PTR RunClonePageModal(CWnd* parent) {
  WizardRunner wizard;
  wizard.Push<CClone>({.next = CMirrorProgressSummary::IDD});
  wizard.Push<CMirrorProgressSummary>();
  return wizard.Run(CClone::IDD, parent);
}

void RegisterCloneCommands() {
  // Each command is registered only when no command with that id exists, so repeated calls still
  // leave one entry each.
  if (!shell::FindMainCommand(shell::kCmdDuplicate))
    shell::RegisterMainCommand({shell::kCmdDuplicate, "Duplicate: the clone wizard", &RunWizard});
  if (!shell::FindMainCommand(shell::kCmdOneClick))
    shell::RegisterMainCommand({shell::kCmdOneClick, "One Click Copy", &RunOneClickCopy});
}

void RunQuickDuplicate() {
  WizardRunner wizard;
  PushCloneWizardPages(wizard);
  RunQuickDuplicate(wizard);
}

void RunQuickDuplicate(WizardRunner& wizard) {
  CDuplicateSrc source;
  // Cancelling either page ends here; the wizard starts at the confirmation page only after both
  // pages return IDOK.
  if (source.DoModal() != IDOK) return;
  CDuplicateDest destination;
  if (destination.DoModal() != IDOK) return;
  wizard.Run(CDuplicate::IDD, nullptr);
}
