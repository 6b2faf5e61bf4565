// The main dialog's entries into the secure deletion: kCmdDelete and the
// double-click on the Delete picture open the target page, kCmdViewer the
// disk and partition viewer, kCmdDiagnose the disk health page.
#pragma once

class WizardRunner;

// The secure deletion's pages in their order: target, method, progress,
// summary (Back on the target page ends the wizard).
void PushDeletionPages(WizardRunner& wizard);

// Adds the wipe's commands to the shell's command table; main() calls it
// before the main dialog runs.
void RegisterWipeCommands();
