/*
 * Keeps each page's run function and route in a map keyed by dialog id, and follows a route by
 * running the target page modally from inside the ended page's handler.
 */
#include "program_support/wizard_runner.h"

#include <utility>

void WizardRunner::Push(UINT id, PageRun run, WizardRoute route) { pages_[id] = Page{std::move(run), route}; }

INT_PTR WizardRunner::Run(UINT id, CWnd* parent) {
  auto page = pages_.find(id);
  if (page == pages_.end()) return -1;
  // A page pushed again while it runs replaces the entry: run a copy.
  const PageRun run = page->second.run;
  return run(*this, parent);
}

void WizardRunner::Next(UINT from, CWnd* parent) {
  if (auto page = pages_.find(from); page != pages_.end()) GoTo(page->second.route.next, parent);
}

void WizardRunner::Back(UINT from, CWnd* parent) {
  if (auto page = pages_.find(from); page != pages_.end()) GoTo(page->second.route.back, parent);
}

void WizardRunner::StartOver(UINT from, CWnd* parent) {
  if (auto page = pages_.find(from); page != pages_.end()) GoTo(page->second.route.startOver, parent);
}

void WizardRunner::GoTo(UINT id, CWnd* parent) {
  // An id of 0 ends the wizard, and an id the map lacks makes Run return -1 without showing
  // anything.
  if (id != 0) Run(id, parent);
}
