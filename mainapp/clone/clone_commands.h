// The clone subsystem's entry into the program: the program's main() calls
// RegisterCloneCommands before it runs, which lets Duplicate (and the
// Duplicate picture) run the clone wizard and One Click Copy run.
#pragma once

#include "platform/core/types.h"

class CWnd;
class WizardRunner;

void RegisterCloneCommands();

// The clone wizard's pages on `wizard`, each Next to the page after it and
// Back to the page before: the source page, the destination page, the
// options page and the clone page (planned first where the quick duplicate
// left no plan); the quick duplicate's confirmation, whose OK leads to the
// clone page; the mirror progress page, whose Back leads to the
// destination page; and the summary page, where the clone page and the
// mirror progress page lead.
void PushCloneWizardPages(WizardRunner& wizard);

// The clone page run modally over `parent` outside the clone wizard (One
// Click Copy, whose page has no Back), its Next leading to the summary page.
INT_PTR RunClonePageModal(CWnd* parent);

// The quick duplicate: its source and destination pages, then the
// confirmation, run by `wizard` (the clone wizard's pages when none is
// given), whose OK opens the clone page. No menu entry leads here; the wizard
// is what Duplicate runs.
void RunQuickDuplicate();
void RunQuickDuplicate(WizardRunner& wizard);
