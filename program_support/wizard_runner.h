// The runner of a wizard: its pages and the route between them. The command
// that starts a wizard pushes its pages, each under its dialog id with the
// way to run it and where its Next and Back lead, and runs the first. A
// page's Next or Back handler ends the page and asks the runner for its Next
// or Back page, which the runner then shows, from within that handler: the
// ended page stays, hidden, until the pages after it have ended, and its
// DoModal returns last. A Next or Back that leads nowhere ends the wizard
// (Finish, Cancel, Back from the first page), and a page that refuses Next
// neither ends nor asks, and stays. So no page names another's class: a page
// of a folder above (the stand-alone scan's result page after the clone's
// scan page) is pushed there, by the command that starts that wizard.
#pragma once

#include <functional>
#include <map>

#include "platform/core/types.h"

class CWnd;

// Where a page's Next and Back lead: a page id, or 0 when the button ends the
// wizard. A page that can send the user back to the wizard's start (a write
// stopped on the last page) leads there by startOver.
struct WizardRoute {
  UINT next = 0;
  UINT back = 0;
  UINT startOver = 0;
};

class WizardRunner {
 public:
  // Runs the page modally over `parent`, as a page of `wizard`, and returns
  // its dialog result.
  using PageRun = std::function<INT_PTR(WizardRunner& wizard, CWnd* parent)>;

  // Adds the page `id` with its run and route; a page pushed again is
  // replaced (a test puts a recorder in a page's place).
  void Push(UINT id, PageRun run, WizardRoute route = {});
  // The page class Page (dialog id Page::IDD), built over the parent, told
  // its wizard (when it is a WizardPage) and run modally.
  template <class Page>
  void Push(WizardRoute route = {}) {
    Push(
        Page::IDD,
        [](WizardRunner& wizard, CWnd* parent) -> INT_PTR {
          Page page(parent);
          if constexpr (requires { page.set_wizard(&wizard); }) page.set_wizard(&wizard);
          return page.DoModal();
        },
        route);
  }
  bool Has(UINT id) const { return pages_.count(id) != 0; }

  // Shows the page `id` over `parent` and returns its dialog result; -1,
  // with nothing shown, when the wizard has no page `id`.
  INT_PTR Run(UINT id, CWnd* parent);

  // From the Next or Back handler of the page `from`, once it has ended
  // itself: shows the page its route leads to, over `parent`. A route to
  // nothing, or to a page the wizard lacks, shows nothing.
  void Next(UINT from, CWnd* parent);
  void Back(UINT from, CWnd* parent);
  void StartOver(UINT from, CWnd* parent);

 private:
  struct Page {
    PageRun run;
    WizardRoute route;
  };
  void GoTo(UINT id, CWnd* parent);

  std::map<UINT, Page> pages_;
};

// What a page of a wizard carries: its runner (none when the page was opened
// on its own, and then its Next and Back only end it). A page class derives
// from it beside CDialog and calls GoNext / GoBack after EndDialog.
class WizardPage {
 public:
  explicit WizardPage(UINT id) : id_(id) {}
  void set_wizard(WizardRunner* wizard) { wizard_ = wizard; }
  WizardRunner* wizard() const { return wizard_; }

 protected:
  void GoNext(CWnd* parent) {
    if (wizard_) wizard_->Next(id_, parent);
  }
  void GoBack(CWnd* parent) {
    if (wizard_) wizard_->Back(id_, parent);
  }
  void GoStartOver(CWnd* parent) {
    if (wizard_) wizard_->StartOver(id_, parent);
  }

 private:
  UINT id_;
  WizardRunner* wizard_ = nullptr;
};
