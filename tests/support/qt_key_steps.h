// Driving real pages in the Qt view by keyboard from a test: keys go to the
// widget Qt has focused, as a display sends them, and the test's steps run
// one after another from the view's event loop while the pages run their
// own modal loops (under the view's loop backend), each after the model has
// handled what the step before sent. Header only: for tests that link Qt.
#pragma once

#include <QApplication>
#include <QObject>
#include <QTest>
#include <QTimer>
#include <functional>
#include <utility>
#include <vector>

#include "platform/ui/qt/widget_mirror.h"
#include "platform/ui/window.h"

namespace qt_key_steps {

// Sends a key to the widget Qt has focused (the window of `page` when none).
inline void Press(platform::ui::qt::WidgetMirror& mirror, HWND page, Qt::Key key,
                  Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QWidget* focus = QApplication::focusWidget();
  QTest::keyClick(focus ? focus : mirror.top_level_widget(page), key, modifiers);
}

// A step that returns false runs again 50 ms later; after 200 tries (10 s)
// the rest are dropped, and the test's checks find what was not reached.
class Steps {
 public:
  using Step = std::function<bool()>;
  void add(Step s) { steps_.push_back(std::move(s)); }
  // Runs when the steps are dropped, to end what they left open.
  void on_drop(std::function<void()> f) { on_drop_ = std::move(f); }
  void start() { QTimer::singleShot(0, &guard_, [this] { next(); }); }
  bool finished() const { return at_ >= steps_.size() && !dropped_; }
  // The step that was dropped (counted from 0), or -1.
  int dropped_at() const { return dropped_ ? dropped_step_ : -1; }

 private:
  void next() {
    if (at_ >= steps_.size()) return;
    if (steps_[at_]()) {
      ++at_;
      tries_ = 0;
    } else if (++tries_ > 200) {
      dropped_step_ = static_cast<int>(at_);
      at_ = steps_.size();
      dropped_ = true;
      if (on_drop_) on_drop_();
      return;
    }
    QTimer::singleShot(50, &guard_, [this] { next(); });
  }
  QObject guard_;  // its end cancels the steps still waiting
  std::vector<Step> steps_;
  std::function<void()> on_drop_;
  size_t at_ = 0;
  int tries_ = 0;
  bool dropped_ = false;
  int dropped_step_ = -1;
};

// A step: the active window, once it is a shown one other than `after` that
// holds control `id`, goes into `into`.
inline Steps::Step Opened(HWND& into, const HWND& after, int id) {
  return [&into, &after, id] {
    HWND active = ::GetActiveWindow();
    if (!active || active == after || !::GetDlgItem(active, id) || !::IsWindowVisible(active)) return false;
    into = active;
    return true;
  };
}

// A step: Tab, one press a try, until the model's focus is on control `id`.
inline Steps::Step TabTo(platform::ui::qt::WidgetMirror& mirror, const HWND& page, int id) {
  return [&mirror, &page, id] {
    if (::GetFocus() == ::GetDlgItem(page, id)) return true;
    Press(mirror, page, Qt::Key_Tab);
    return false;
  };
}

// A step: one key.
inline Steps::Step Key(platform::ui::qt::WidgetMirror& mirror, const HWND& page, Qt::Key key,
                       Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  return [&mirror, &page, key, modifiers] {
    Press(mirror, page, key, modifiers);
    return true;
  };
}

}  // namespace qt_key_steps
