/*
 * Reads a line-based test script into checked steps and plays them back against the in-process
 * window model: each step posts mouse, key or menu input, answers a message box or picker, or
 * checks a control's state. Script::parse splits each line into words and validates them against
 * the verb table from FindVerb, while the Script builders append steps to the same list unchecked.
 * HeadlessSession switches the clock to virtual time and installs the driver as loop backend, so
 * idle message loops call wait, peek_idle and peek_may_act, which run the step at next_ through
 * step_once and run_step. A step ends in one of four ways: Done advances next_; Failed makes fail
 * throw; Waiting lets virtual time move towards the next timer until wait_budget_ms passes; Again
 * runs it once more at once. next_, waiting_since_, wait_started_, tree_tick_ and
 * progress_below_step_ carry a step's progress across these idle calls.
 */
#include "platform/ui/headless_driver.h"

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>

#include "platform/core/clock.h"
#include "platform/core/text.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialog_keys.h"
#include "platform/ui/dialog_trace.h"
#include "platform/ui/menu.h"
#include "platform/ui/menu_picture.h"
#include "platform/ui/message_box.h"
#include "platform/ui/render.h"
#include "platform/ui/time_source.h"
#include "platform/ui/window.h"

namespace platform::ui {

namespace {

// Reads an optional '-' and then decimal digits, or hex digits after 0x or 0X, into out; anything
// else, including spaces or a '+', gives false. For example "-0x1F" sets neg, switches to base 16
// and gives -31. out is written only on success, so callers that ignore the result keep their
// preset value.
bool parse_int(const std::string& s, long long& out) {
  // Twelve characters at most keep v * base + d far inside long long, even for 0x followed by ten
  // hex digits.
  if (s.empty() || s.size() > 12) return false;
  size_t i = 0;
  bool neg = false;
  if (s[0] == '-') {
    neg = true;
    i = 1;
  }
  int base = 10;
  // The prefix counts only when a digit follows it, so "0x" alone stays decimal and fails on its
  // 'x'.
  if (s.size() > i + 2 && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  // A lone "-" leaves no digits to read.
  if (i >= s.size()) return false;
  long long v = 0;
  for (; i < s.size(); ++i) {
    int d;
    char c = s[i];
    if (c >= '0' && c <= '9') d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return false;
    v = v * base + d;
  }
  out = neg ? -v : v;
  return true;
}

std::string utf8(const std::u16string& s) { return platform::to_utf8(s); }

// Picks the window the user would be facing: the window of the newest modal loop whose handle
// still has a model, searching from the innermost loop outwards, else the first visible top-level
// window of this thread in TopLevelWindows order; null when neither exists.
Window* innermost(UiThread& t) {
  for (auto it = t.loops.rbegin(); it != t.loops.rend(); ++it)
    if (Window* w = (*it)->handle ? FindWindowModel((*it)->handle) : nullptr) return w;
  for (Window* w : TopLevelWindows())
    if (w->thread == &t && w->visible()) return w;
  return nullptr;
}

// Looks among a window's direct children before descending, so a direct child wins over a deeper
// control with the same id; the search stops sixteen levels below root and returns null for a null
// root.
Window* find_in(Window* root, int id, int depth) {
  if (!root || depth > 16) return nullptr;
  for (Window* c : root->children)
    if (c->id == id) return c;
  for (Window* c : root->children)
    if (Window* f = find_in(c, id, depth + 1)) return f;
  return nullptr;
}

// The innermost window is searched first, so an id repeated across windows resolves to the window
// in front; only then is each visible top-level window tried in turn.
Window* find_control(UiThread& t, int id) {
  if (Window* f = find_in(innermost(t), id, 0)) return f;
  for (Window* w : TopLevelWindows())
    if (w->visible())
      if (Window* f = find_in(w, id, 0)) return f;
  return nullptr;
}

// Walks from the control up through its parents while each is a child, ending at the first window
// that is not one, so a control in a hidden or disabled dialog counts as unusable even when it is
// itself enabled and visible.
bool usable(Window* w) {
  for (Window* p = w; p; p = p->is_child() ? p->parent : nullptr)
    if (!p->enabled() || !p->visible()) return false;
  return true;
}


// Halves the right and bottom of the client rectangle: a client rectangle of 0,0 to 100,30 gives
// the point (50, 15).
POINT centre(Window* w) {
  RECT c = w->client_rect();
  return {c.right / 2, c.bottom / 2};
}

// Mouse input at a point of `w`: it goes where the mouse lands there (a
// plain static passes it to the window beneath), after that window chose
// the cursor.
void post_mouse(Window* w, POINT at, std::initializer_list<std::pair<UINT, WPARAM>> messages) {
  // The landing window is found once, so every message of the sequence, down and up alike, goes to
  // the same window even if a handler changes what lies at the point.
  MouseHit hit = MouseLanding(*w, at);
  for (auto [message, keys] : messages) {
    HWND target = hit.window->handle;
    SetCursorFor(*hit.window, message);
    if (!FindWindowModel(target)) return;  // the handler closed it
    PostMouseInput(hit, message, keys);
  }
}

// The button-down message carries its own button flag plus the modifiers, the button-up only the
// modifiers, because the button is no longer held then.
void post_click(Window* w, POINT at, bool right, WPARAM modifiers = 0) {
  if (right)
    post_mouse(w, at, {{WM_RBUTTONDOWN, MK_RBUTTON | modifiers}, {WM_RBUTTONUP, modifiers}});
  else
    post_mouse(w, at, {{WM_LBUTTONDOWN, MK_LBUTTON | modifiers}, {WM_LBUTTONUP, modifiers}});
}

// Returns 0 for an unknown name, which check_answer takes as a rejection; the ids are the message
// box button results.
int answer_id(const std::string& name) {
  static const std::pair<const char*, int> table[] = {{"ok", IDOK},       {"cancel", IDCANCEL},
                                                      {"yes", IDYES},     {"no", IDNO},
                                                      {"retry", IDRETRY}, {"abort", IDABORT},
                                                      {"ignore", IDIGNORE}};
  for (auto& [n, id] : table)
    if (name == n) return id;
  return 0;
}

// A named key and the keys held with it (HeldKeys); 0 for other names.
UINT key_code(const std::string& name, unsigned* held = nullptr) {
  static const std::pair<const char*, UINT> table[] = {
      {"enter", VK_RETURN}, {"escape", VK_ESCAPE}, {"space", VK_SPACE}, {"tab", VK_TAB},
      {"f1", VK_F1},        {"left", VK_LEFT},     {"right", VK_RIGHT}, {"up", VK_UP},   {"down", VK_DOWN},
      {"home", VK_HOME},    {"end", VK_END},       {"pageup", VK_PRIOR}, {"pagedown", VK_NEXT},
      {"backspace", VK_BACK}, {"delete", VK_DELETE}, {"menu", VK_APPS}, {"a", 'A'}};
  // rest loses each recognised prefix while with gathers its flag: "ctrl+shift+left" loses "ctrl+"
  // on the first pass, "shift+" on the second, matches nothing on the third, and so returns
  // VK_LEFT with Shift and Control held. A repeated prefix such as "shift+shift+up" stays in rest
  // and matches no name, giving 0.
  std::string rest = name;
  unsigned with = kNoKeysHeld;
  // Shift and Ctrl, each at most once and in either order ("ctrl+shift+left").
  for (bool more = true; more;) {
    more = false;
    if (rest.compare(0, 6, "shift+") == 0 && !(with & kShiftHeld)) {
      with |= kShiftHeld;
      rest = rest.substr(6);
      more = true;
    } else if (rest.compare(0, 5, "ctrl+") == 0 && !(with & kControlHeld)) {
      with |= kControlHeld;
      rest = rest.substr(5);
      more = true;
    }
  }
  // Shift+F10 asks for the context menu as the Menu key does (the view sends it so).
  if (with == kShiftHeld && rest == "f10") {
    if (held) *held = kNoKeysHeld;
    return VK_APPS;
  }
  // A letter alone is typed (key_character); only Ctrl+A goes as a key.
  if (rest == "a" && with != kControlHeld) return 0;
  // *held is written only on a match, so a 0 result leaves the caller's value as it was.
  for (auto& [n, vk] : table)
    if (rest == n) {
      if (held) *held = with;
      return vk;
    }
  return 0;
}

// A letter or digit typed ("y"), or with Alt held ("alt+b"): 0 for other names.
char16_t key_character(const std::string& name, bool* alt) {
  *alt = name.size() == 5 && name.compare(0, 4, "alt+") == 0;
  // Alt counts only for "alt+" followed by exactly one character, so "alt+ab" is read whole and
  // rejected; *alt is written even when 0 is returned. The character keeps its case: "alt+B" sends
  // 'B'.
  const std::string rest = *alt ? name.substr(4) : name;
  if (rest.size() != 1 || !std::isalnum(static_cast<unsigned char>(rest[0]))) return 0;
  return static_cast<char16_t>(rest[0]);
}

// A row given as a number or as the text of its first column / item.
int list_row(Window* w, const std::string& arg) {
  // Any number is taken as an index, unchecked, even when a row's text is that number; otherwise
  // the first list view row whose first column, or list box item whose text, equals arg wins, and
  // -1 means no match.
  long long n;
  if (parse_int(arg, n)) return static_cast<int>(n);
  std::u16string text = platform::to_utf16(arg);
  if (auto* lv = dynamic_cast<ListViewModel*>(w->control.get())) {
    for (size_t i = 0; i < lv->rows.size(); ++i)
      if (!lv->rows[i].texts.empty() && lv->rows[i].texts[0] == text) return static_cast<int>(i);
  }
  if (auto* lb = dynamic_cast<ListBoxModel*>(w->control.get())) {
    for (size_t i = 0; i < lb->items.size(); ++i)
      if (lb->items[i].text == text) return static_cast<int>(i);
  }
  return -1;
}

// Follows the path one '/'-separated part at a time, taking the first child whose text equals the
// part exactly: for "Disks/C" it finds child "Disks" of the root, then "C" below it. A trailing
// slash is ignored, an empty part looks for an empty text, and after 64 parts the walk stops at
// the node reached.
TreeNode* tree_path(TreeViewModel& tv, const std::string& path) {
  TreeNode* at = &tv.root;
  std::string rest = path;
  int hops = 0;
  while (!rest.empty() && hops++ < 64) {
    size_t slash = rest.find('/');
    std::string part = rest.substr(0, slash);
    rest = slash == std::string::npos ? "" : rest.substr(slash + 1);
    std::u16string want = platform::to_utf16(part);
    TreeNode* next = nullptr;
    for (TreeNode* c : at->children)
      if (c->text == want) {
        next = c;
        break;
      }
    if (!next) return nullptr;
    at = next;
  }
  // The root is no item, so an empty path gives null.
  return at == &tv.root ? nullptr : at;
}

// ---- checks of a verb's words as the script is read ----

std::string needs_number(const std::vector<std::string>& a) {
  long long n;
  return parse_int(a[0], n) ? "" : "'" + a[0] + "' is not a number";
}

// For every kind a[1] is the id; the kinds with extra words are then checked one by one, and the
// rest must have the id alone. For example "expect progress 12 150" fails on the range check, and
// "expect enabled 12 x" on the last rule.
std::string check_expect(const std::vector<std::string>& a) {
  static const char* kinds[] = {"dialog",  "text",    "enabled", "disabled", "visible",
                                "hidden",  "checked", "state",   "progress", "rows"};
  bool known = false;
  for (const char* k : kinds) known = known || a[0] == k;
  if (!known) return "unknown expectation '" + a[0] + "'";
  long long n;
  if (!parse_int(a[1], n)) return "'" + a[1] + "' is not a number";
  if (a[0] == "text" && a.size() != 3) return "'expect text' needs an id and a quoted text";
  if (a[0] == "state" && (a.size() != 4 || !parse_int(a[3], n)))
    return "'expect state' needs an id, a tree path and a state image number";
  if (a[0] == "progress" && (a.size() != 3 || !parse_int(a[2], n) || n < 0 || n > 100))
    return "'expect progress' needs an id and a percentage from 0 to 100";
  if (a[0] == "rows" && (a.size() != 3 || !parse_int(a[2], n) || n < 0))
    return "'expect rows' needs an id and a row count";
  if (a[0] != "text" && a[0] != "checked" && a[0] != "state" && a[0] != "progress" && a[0] != "rows" &&
      a.size() != 2)
    return "'expect " + a[0] + "' takes one id";
  // The verb allows up to four words, so "checked" needs its own cap: the id alone for a check
  // box, or the id and a row or tree path.
  if (a[0] == "checked" && a.size() > 3) return "'expect checked' takes an id and a row";
  return "";
}

// A name is accepted when either reader knows it, the same test run_key makes when the step runs.
std::string check_key(const std::vector<std::string>& a) {
  bool alt = false;
  return key_code(a[0]) || key_character(a[0], &alt)
             ? ""
             : "unknown key '" + a[0] + "' (enter, escape, space, tab, f1, left, right, up, down, home, end, pageup, "
               "pagedown, backspace, delete, menu, any of these after shift+, ctrl+ or both, ctrl+a, a letter, "
               "alt+letter)";
}

std::string check_answer(const std::vector<std::string>& a) {
  return answer_id(a[0]) ? "" : "unknown answer '" + a[0] + "'";
}

std::string check_device(const std::vector<std::string>& a) {
  if (a[0] != "arrive" && a[0] != "remove") return "'device' takes arrive or remove";
  long long n;
  if (!parse_int(a[1], n) || n < 0) return "'" + a[1] + "' is not a disk number";
  return "";
}

std::string check_wait(const std::vector<std::string>& a) {
  long long n;
  return parse_int(a[0], n) && n >= 0 ? "" : "'" + a[0] + "' is not a time in milliseconds";
}

// Gives 0 when the word is no number; for kOnControl verbs needs_number has checked it at parse
// time, but steps added by Script builders skip that check.
int id_arg(const std::vector<std::string>& a, size_t i) {
  long long v = 0;
  parse_int(a[i], v);
  return static_cast<int>(v);
}

}  // namespace

// Each entry gives the verb's name, its fewest and most words after the verb, a check run at parse
// time, the member that runs it and its flags. kAction steps count as done before they run (see
// step_once); kOnControl steps get their first word resolved to a usable control by run_step;
// kPointMayHide lets a click at a point use a hidden control; kInMessageBox lets the step run
// while a message box is in front; kPassesTime marks a step that moves time itself. The table is
// static, so returned pointers stay valid.
const HeadlessDriver::Verb* HeadlessDriver::FindVerb(const std::string& name) {
  using D = HeadlessDriver;
  static const Verb kVerbs[] = {
      {"expect", 2, 4, check_expect, &D::run_expect, 0},
      {"click", 1, 4, needs_number, &D::run_click, kAction | kOnControl | kPointMayHide},
      {"dblclick", 1, 1, needs_number, &D::run_click, kAction | kOnControl},
      {"rclick", 1, 4, needs_number, &D::run_click, kAction | kOnControl | kPointMayHide},
      {"move", 1, 1, needs_number, &D::run_move, kAction | kOnControl},
      {"tick", 1, 2, needs_number, &D::run_tick, kAction | kOnControl},
      {"untick", 1, 2, needs_number, &D::run_tick, kAction | kOnControl},
      {"select", 2, 2, needs_number, &D::run_select, kAction | kOnControl},
      {"expand", 2, 2, needs_number, &D::run_expand, kAction | kOnControl},
      {"type", 2, 2, needs_number, &D::run_type, kAction | kOnControl},
      {"key", 1, 1, check_key, &D::run_key, kAction | kInMessageBox},
      {"menu", 1, 1, needs_number, &D::run_menu, kAction},
      {"answer", 1, 1, check_answer, &D::run_answer, kAction | kInMessageBox},
      {"choose", 1, 1, nullptr, &D::run_choose, kAction},
      {"wait", 1, 1, check_wait, &D::run_wait, kInMessageBox | kPassesTime},
      {"screenshot", 1, 1, nullptr, &D::run_screenshot, kAction | kInMessageBox},
      {"device", 2, 2, check_device, &D::run_device, kAction},
      {"fits", 0, 0, nullptr, &D::run_fits, 0},
      {"logoff", 0, 0, nullptr, &D::run_logoff, kAction},
  };
  for (const Verb& v : kVerbs)
    if (name == v.name) return &v;
  return nullptr;
}

std::string ScriptStep::describe() const {
  std::string s = verb;
  for (const auto& a : args) s += " " + a;
  if (line) s = "line " + std::to_string(line) + ": " + s;
  return s;
}

// Splits each line into words at spaces, tabs and carriage returns; '#' starts a comment only
// where a word would begin, so "a#b" stays one word, and a quoted text is one word that may hold
// spaces or be empty. The first error ends the parse with "file:line: what", but steps read before
// it stay in steps. Blank and comment-only lines are counted for line numbers and skipped.
ScriptParseResult Script::parse(const std::string& text, const std::string& file) {
  std::istringstream in(text);
  std::string line;
  int number = 0;
  auto error = [&](const std::string& what) {
    return ScriptParseResult{false, file + ":" + std::to_string(number) + ": " + what};
  };
  while (std::getline(in, line)) {
    ++number;
    std::vector<std::string> words;
    size_t i = 0;
    while (i < line.size()) {
      char c = line[i];
      if (c == ' ' || c == '\t' || c == '\r') {
        ++i;
        continue;
      }
      if (c == '#') break;
      if (c == '"') {
        std::string word;
        ++i;
        bool closed = false;
        while (i < line.size()) {
          char d = line[i++];
          if (d == '\\' && i < line.size() && (line[i] == '"' || line[i] == '\\')) {
            // Only \" and \\ are escapes: paths keep their backslashes.
            word += line[i++];
          } else if (d == '"') {
            closed = true;
            break;
          } else {
            word += d;
          }
        }
        if (!closed) return error("unterminated quoted text");
        words.push_back(word);
        continue;
      }
      size_t start = i;
      while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
      words.push_back(line.substr(start, i - start));
    }
    if (words.empty()) continue;
    std::string verb = words[0];
    const HeadlessDriver::Verb* shape = HeadlessDriver::FindVerb(verb);
    if (!shape) return error("unknown verb '" + verb + "'");
    std::vector<std::string> args(words.begin() + 1, words.end());
    // For example "click 1 2 3 4 5" fails with "'click' takes 1 to 4 arguments, got 5"; a verb
    // with equal bounds names one count.
    if (args.size() < shape->min_args || args.size() > shape->max_args)
      return error("'" + verb + "' takes " + std::to_string(shape->min_args) +
                   (shape->max_args != shape->min_args ? " to " + std::to_string(shape->max_args) : "") +
                   " arguments, got " + std::to_string(args.size()));
    // Verbs whose table entry has no check accept any words within the count.
    if (shape->check)
      if (std::string wrong = shape->check(args); !wrong.empty()) return error(wrong);
    steps.push_back(ScriptStep{verb, args, number});
  }
  return {true, ""};
}

// The error_code overloads report trouble through ec instead of throwing, so a bad path ends in
// the messages below. Binary mode keeps carriage returns, which parse treats as spaces.
ScriptParseResult Script::load(const std::string& path) {
  // A folder opens as an empty stream: it would run as an empty script.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    return {false, path + (std::filesystem::exists(path, ec) ? ": not a file" : ": cannot open the script")};
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return {false, path + ": cannot open the script"};
  std::stringstream buffer;
  buffer << in.rdbuf();
  return parse(buffer.str(), path);
}

Script& Script::add(std::string verb, std::vector<std::string> args) {
  steps.push_back(ScriptStep{std::move(verb), std::move(args), 0});
  return *this;
}
Script& Script::expect_dialog(int id) { return add("expect", {"dialog", std::to_string(id)}); }
Script& Script::expect_text(int id, const std::string& t) { return add("expect", {"text", std::to_string(id), t}); }
Script& Script::expect_enabled(int id) { return add("expect", {"enabled", std::to_string(id)}); }
Script& Script::expect_disabled(int id) { return add("expect", {"disabled", std::to_string(id)}); }
Script& Script::expect_visible(int id) { return add("expect", {"visible", std::to_string(id)}); }
Script& Script::expect_hidden(int id) { return add("expect", {"hidden", std::to_string(id)}); }
Script& Script::expect_state(int id, const std::string& path, int image) {
  return add("expect", {"state", std::to_string(id), path, std::to_string(image)});
}
Script& Script::expect_progress(int id, int percent) {
  return add("expect", {"progress", std::to_string(id), std::to_string(percent)});
}
// A negative row leaves the row out, which is the form for a check box.
Script& Script::expect_checked(int id, int row) {
  if (row < 0) return add("expect", {"checked", std::to_string(id)});
  return add("expect", {"checked", std::to_string(id), std::to_string(row)});
}
Script& Script::click(int id) { return add("click", {std::to_string(id)}); }
Script& Script::dblclick(int id) { return add("dblclick", {std::to_string(id)}); }
// Likewise a negative row gives a plain right click at the control's centre.
Script& Script::rclick(int id, int row) {
  if (row < 0) return add("rclick", {std::to_string(id)});
  return add("rclick", {std::to_string(id), std::to_string(row)});
}
// The point is in the control's client coordinates; "shift" goes last, where run_click looks for
// it.
Script& Script::click_at(int id, int x, int y, bool shift) {
  std::vector<std::string> a = {std::to_string(id), std::to_string(x), std::to_string(y)};
  if (shift) a.push_back("shift");
  return add("click", std::move(a));
}
Script& Script::rclick_at(int id, int x, int y, bool shift) {
  std::vector<std::string> a = {std::to_string(id), std::to_string(x), std::to_string(y)};
  if (shift) a.push_back("shift");
  return add("rclick", std::move(a));
}
Script& Script::shift_click(int id) { return add("click", {std::to_string(id), "shift"}); }
Script& Script::move(int id) { return add("move", {std::to_string(id)}); }
Script& Script::tick(int id, int row) { return add("tick", {std::to_string(id), std::to_string(row)}); }
Script& Script::tick_text(int id, const std::string& t) { return add("tick", {std::to_string(id), t}); }
Script& Script::untick(int id, int row) { return add("untick", {std::to_string(id), std::to_string(row)}); }
Script& Script::tick_path(int id, const std::string& p) { return add("tick", {std::to_string(id), p}); }
Script& Script::untick_path(int id, const std::string& p) { return add("untick", {std::to_string(id), p}); }
Script& Script::select(int id, int row) { return add("select", {std::to_string(id), std::to_string(row)}); }
Script& Script::select_text(int id, const std::string& t) { return add("select", {std::to_string(id), t}); }
Script& Script::expand(int id, const std::string& p) { return add("expand", {std::to_string(id), p}); }
Script& Script::type(int id, const std::string& t) { return add("type", {std::to_string(id), t}); }
Script& Script::key(const std::string& name) { return add("key", {name}); }
Script& Script::menu(int command) { return add("menu", {std::to_string(command)}); }
Script& Script::answer(const std::string& b) { return add("answer", {b}); }
Script& Script::choose(const std::string& p) { return add("choose", {p}); }
Script& Script::wait(uint64_t ms) { return add("wait", {std::to_string(ms)}); }
Script& Script::screenshot(const std::string& f) { return add("screenshot", {f}); }
Script& Script::fits() { return add("fits", {}); }
Script& Script::logoff() { return add("logoff", {}); }
Script& Script::device(bool arrive, int disk) { return add("device", {arrive ? "arrive" : "remove", std::to_string(disk)}); }

// ---- the driver ----

HeadlessDriver::HeadlessDriver(Script script, DriverOptions options)
    : script_(std::move(script)), options_(std::move(options)) {
  // Each window's answer to a log-off the script asked for goes to the log.
  SetEndSessionObserver([this](HWND window, LRESULT answer) {
    log(std::string("logoff ") + (answer ? "allowed" : "refused") + " by " + DescribeWindow(FindWindowModel(window)));
  });
}
// Removes the end-session observer, whose lambda holds this, so no answer is reported to a
// destroyed driver.
HeadlessDriver::~HeadlessDriver() { SetEndSessionObserver(nullptr); }

// Each line is kept in log_lines_ and written to options_.log, or to standard error when none is
// set, and flushed at once.
void HeadlessDriver::log(const std::string& line) {
  log_lines_.push_back(line);
  std::ostream& out = options_.log ? *options_.log : std::cerr;
  out << line << "\n";
  out.flush();
}

// next_ moves past the last step, so no step index remains to run; the exception then leaves
// through whichever loop called in.
void HeadlessDriver::fail(const std::string& message) {
  log("script failed: " + message);
  next_ = script_.steps.size();  // nothing more runs after a failure
  throw ScriptFailure(message);
}

// Lines come from ModalStartedLine; an empty line means nothing is logged for that loop.
void HeadlessDriver::modal_started(ModalLoop& loop) {
  if (std::string line = ModalStartedLine(loop); !line.empty()) log(line);
}

void HeadlessDriver::modal_ended(ModalLoop& loop) {
  if (std::string line = ModalEndedLine(loop); !line.empty()) log(line);
}

// Posted, not sent: each window handles the change when its own loop next pumps.
void BroadcastDeviceChange(UINT event, LPARAM data) {
  for (Window* w : TopLevelWindows()) PostMessageW(w->handle, WM_DEVICECHANGE, event, data);
}

// Checks run in a fixed order: the verb, a tree tick that opened a window, a message box in front,
// then the control for kOnControl verbs, before the verb's member runs. A missing control is
// Waiting, since it may still appear, while a disabled or hidden one fails at once.
HeadlessDriver::Outcome HeadlessDriver::run_step(const ScriptStep& s, bool may_wait, std::string& error) {
  const Verb* verb = FindVerb(s.verb);
  if (!verb) {
    error = "cannot run " + s.describe();
    return Outcome::Failed;
  }
  UiThread& t = CurrentUiThread();
  Window* top = innermost(t);
  // A tree tick whose click opened a window (a message box saying why not)
  // was answered by the program: the next steps deal with that window.
  if (tree_tick_.step == running_step_ && tree_tick_.clicks > 0 && (!top || top->handle != tree_tick_.top)) {
    tree_tick_ = TreeTickRun{};
    log(s.describe() + ": the click opened " + DescribeWindow(top));
    return Outcome::Done;
  }
  // An open message box or picker accepts only its own verbs.
  if (top && top->role == DialogRole::MessageBox && !(verb->flags & kInMessageBox)) {
    const MessageBoxInfo* box = MessageBoxFor(top->handle);
    error = "unexpected message box \"" + utf8(top->text) + "\": \"" + (box ? utf8(box->text) : "") +
            "\" while the script wanted: " + s.describe();
    return Outcome::Failed;
  }
  // run.control stays null unless the verb is kOnControl.
  StepRun run{s, t, top, nullptr, may_wait, error};
  if (verb->flags & kOnControl) {
    const auto& a = s.args;
    int id = id_arg(a, 0);
    Window* c = find_control(t, id);
    if (!c) {
      error = "no control " + std::to_string(id) + " in " + DescribeWindow(top);
      return Outcome::Waiting;
    }
    // A click at a point only takes its place from the control, which may be a
    // hidden frame marking a drawn area: the click lands on what lies there.
    const bool at_point = (verb->flags & kPointMayHide) && a.size() >= 3 && a[1] != "shift";
    if (!usable(c) && !(at_point && c->enabled())) {
      error = "control " + std::to_string(id) + " of " + DescribeWindow(top) + " is " +
              (c->showing() ? "disabled" : "hidden");
      return Outcome::Failed;
    }
    run.control = c;
  }
  // Dispatches through the member pointer in the verb's table entry.
  return (this->*verb->run)(run);
}

// Like the other checks, a failing expect returns Waiting, so wait lets time pass and it is tried
// again until the wait budget runs out. For "dialog" the window in front, or any visible and
// enabled top-level window, with that template id will do.
HeadlessDriver::Outcome HeadlessDriver::run_expect(StepRun& run) {
  UiThread& t = run.thread;
  Window* top = run.top;
  const auto& a = run.step.args;
  std::string& error = run.error;
  const std::string& kind = a[0];
  int id = id_arg(a, 1);
  if (kind == "dialog") {
    bool open = top && top->template_id == id && top->visible();
    if (!open)
      for (Window* w : TopLevelWindows())
        if (w->template_id == id && w->visible() && w->enabled()) open = true;
    if (open) return Outcome::Done;
    error = "dialog " + std::to_string(id) + " did not open; open: " + DescribeWindow(top);
    return Outcome::Waiting;
  }
  Window* c = find_control(t, id);
  if (!c) {
    error = "no control " + std::to_string(id) + " in " + DescribeWindow(top);
    return Outcome::Waiting;
  }
  bool holds = false;
  std::string actual;
  if (kind == "text") {
    // For a combo box with a current item in range, that item's text is compared instead of the
    // window text; with no current item (-1) the window text stays.
    std::u16string text = c->text;
    if (auto* combo = dynamic_cast<ComboBoxModel*>(c->control.get()))
      if (combo->current >= 0 && combo->current < static_cast<int>(combo->items.size()))
        text = combo->items[static_cast<size_t>(combo->current)].text;
    holds = text == platform::to_utf16(a[2]);
    actual = "text is \"" + utf8(text) + "\"";
  } else if (kind == "enabled" || kind == "disabled") {
    holds = c->enabled() == (kind == "enabled");
    actual = c->enabled() ? "enabled" : "disabled";
  } else if (kind == "visible" || kind == "hidden") {
    holds = c->showing() == (kind == "visible");
    actual = c->showing() ? "visible" : "hidden";
  } else if (kind == "checked") {
    // With a row word a list view row or tree item is judged by its state image, where 2 marks a
    // ticked box; without one only a button's check state counts. Any other control never holds,
    // and "not checked" is reported only on failure.
    if (a.size() == 3) {
      if (auto* lv = dynamic_cast<ListViewModel*>(c->control.get())) {
        int row = list_row(c, a[2]);
        holds = row >= 0 && row < static_cast<int>(lv->rows.size()) &&
                ((lv->rows[static_cast<size_t>(row)].state & LVIS_STATEIMAGEMASK) >> 12) == 2;
      } else if (auto* tv = dynamic_cast<TreeViewModel*>(c->control.get())) {
        TreeNode* node = tree_path(*tv, a[2]);
        holds = node && ((node->state & TVIS_STATEIMAGEMASK) >> 12) == 2;
      }
    } else if (auto* b = dynamic_cast<ButtonModel*>(c->control.get())) {
      holds = b->check == BST_CHECKED;
    }
    actual = "not checked";
  } else if (kind == "state") {
    // The image number sits in bits 12 to 15 of the state; a missing tree or item gives -1.
    auto* tv = dynamic_cast<TreeViewModel*>(c->control.get());
    TreeNode* node = tv ? tree_path(*tv, a[2]) : nullptr;
    long long n = -1;
    parse_int(a[3], n);
    const long long image = node ? static_cast<long long>((node->state & TVIS_STATEIMAGEMASK) >> 12) : -1;
    holds = image == n;
    actual = node ? "its state image is " + std::to_string(image) : "there is no item " + a[2];
  } else if (kind == "progress") {
    // Holds when the bar passes that share of its range: it stands at or
    // above it, having been seen below it while this step waited (at once
    // for 0). A bar left full by an earlier stage waits for the next.
    auto* bar = dynamic_cast<ProgressModel*>(c->control.get());
    long long percent = 0;
    parse_int(a[2], percent);
    if (bar) {
      // Example: low 0, high 200, pos 120 and 50 percent give 12000 >= 10000, so reached; at pos
      // 90, 9000 < 10000 records this step in progress_below_step_. An empty range (span 0) never
      // reaches any share. Since expect is no action, next_ still names this step while it waits.
      const long long span = static_cast<long long>(bar->high) - bar->low;
      const long long done = static_cast<long long>(bar->pos) - bar->low;
      const bool reached = span > 0 && done * 100 >= percent * span;
      if (!reached) progress_below_step_ = next_;
      holds = reached && (percent == 0 || progress_below_step_ == next_);
      actual = "it stands at " + std::to_string(span > 0 ? done * 100 / span : 0) + "%" +
               (reached ? ", not yet seen below" : "");
    } else {
      actual = "it is no progress bar";
    }
  } else if (kind == "rows") {
    long long want = 0;
    parse_int(a[2], want);
    // Only a list view can hold; any other control waits with "it is no list view" until the
    // budget ends.
    if (auto* lv = dynamic_cast<ListViewModel*>(c->control.get())) {
      holds = static_cast<long long>(lv->rows.size()) == want;
      actual = "it has " + std::to_string(lv->rows.size()) + " rows";
    } else {
      actual = "it is no list view";
    }
  }
  // The message names the expected text or row count; other kinds name only the kind.
  if (holds) return Outcome::Done;
  error = "control " + std::to_string(id) + " of " + DescribeWindow(top) + ": expected " + kind +
          (kind == "text" ? " \"" + a[2] + "\"" : kind == "rows" ? " " + a[2] : "") + ", but " + actual;
  return Outcome::Waiting;
}

// The first call fixes the end as now plus the milliseconds; later calls compare with it, and
// wait_started_ is cleared on Done so the next wait starts afresh. Example: at 1000 ms "wait 500"
// with a timer due at 1200 advances time to 1200 and returns Waiting; wait returns Retry so the
// timer can run, and a later call advances to 1500 and ends the step.
HeadlessDriver::Outcome HeadlessDriver::run_wait(StepRun& run) {
  UiThread& t = run.thread;
  const auto& a = run.step.args;
  bool may_wait = run.may_wait;
  long long n = 0;
  parse_int(a[0], n);
  uint64_t now = time_source().now_ms();
  if (!wait_started_) {
    wait_started_ = true;
    wait_until_ = now + static_cast<uint64_t>(n);
  }
  if (now >= wait_until_) {
    wait_started_ = false;
    return Outcome::Done;
  }
  // Without leave to wait the step only checks the clock.
  if (!may_wait) return Outcome::Waiting;
  uint64_t due = NextTimerDue(t);
  // Time moves to the earlier of the next timer and the end, so timers due inside the wait come
  // due one at a time; with no timer set (UINT64_MAX) it goes straight to the end.
  time_source().advance_to(std::min(due, wait_until_));
  if (time_source().now_ms() >= wait_until_) {
    wait_started_ = false;
    return Outcome::Done;
  }
  return Outcome::Waiting;
}

// A box's answer must be one of its buttons, or the step fails; a picker takes only OK and Cancel.
// With neither in front the step waits, since the box may still open.
HeadlessDriver::Outcome HeadlessDriver::run_answer(StepRun& run) {
  Window* top = run.top;
  const auto& a = run.step.args;
  std::string& error = run.error;
  int want = answer_id(a[0]);
  const MessageBoxInfo* box = top ? MessageBoxFor(top->handle) : nullptr;
  if (box) {
    if (std::find(box->buttons.begin(), box->buttons.end(), want) == box->buttons.end()) {
      error = "message box \"" + utf8(box->caption) + "\": \"" + utf8(box->text) + "\" has no " + a[0] + " button";
      return Outcome::Failed;
    }
    log("answer " + a[0]);
    EndPickerOrBox(top->handle, want);
    return Outcome::Done;
  }
  if (top && PickerFor(top->handle) && (want == IDCANCEL || want == IDOK)) {
    EndPickerOrBox(top->handle, want);
    return Outcome::Done;
  }
  error = "no message box to answer; open: " + DescribeWindow(top);
  return Outcome::Waiting;
}

// The path text is handed to the picker unchanged; without a picker in front the step waits for
// one.
HeadlessDriver::Outcome HeadlessDriver::run_choose(StepRun& run) {
  Window* top = run.top;
  const auto& a = run.step.args;
  std::string& error = run.error;
  if (top && PickerFor(top->handle)) {
    log("choose \"" + a[0] + "\"");
    ChooseInPicker(top->handle, platform::to_utf16(a[0]));
    return Outcome::Done;
  }
  error = "no file or folder dialog to choose in; open: " + DescribeWindow(top);
  return Outcome::Waiting;
}

// With pictures off the step is logged and counts as done, so scripts with screenshots still run;
// a path not starting with '/' is joined to screenshots_dir when that is set.
HeadlessDriver::Outcome HeadlessDriver::run_screenshot(StepRun& run) {
  Window* top = run.top;
  const auto& a = run.step.args;
  std::string& error = run.error;
  if (!top) {
    error = "no window to take a picture of";
    return Outcome::Failed;
  }
  std::string path = a[0];
  if (!options_.take_pictures) {
    log("screenshot " + path + " not taken (no pictures folder)");
    return Outcome::Done;
  }
  if (!options_.screenshots_dir.empty() && !path.empty() && path[0] != '/')
    path = options_.screenshots_dir + "/" + path;
  std::string why;
  if (!SaveWindowPicture(*top, path, &why)) {
    error = why;
    return Outcome::Failed;
  }
  log("screenshot " + path);
  return Outcome::Done;
}

namespace {
// The mnemonics that two or more shown controls of a window share (buttons,
// boxes and labels; labels marked SS_NOPREFIX have none): Alt with such a
// letter reaches only one of them at a time. Empty when each is unique.
std::string SharedMnemonics(const Window& top) {
  std::map<char16_t, std::vector<int>> owners;
  for (const Window* c : top.children) {
    if (!c->visible()) continue;
    if (c->kind != WindowKind::Button && c->kind != WindowKind::Static) continue;
    if (c->kind == WindowKind::Static && (c->style & SS_NOPREFIX)) continue;
    char16_t m = MnemonicOf(c->text);
    if (m == 0 || m == u' ') continue;
    if (m < 0x80) m = static_cast<char16_t>(std::toupper(static_cast<unsigned char>(m)));
    owners[m].push_back(c->id);
  }
  std::string out;
  for (const auto& [m, ids] : owners) {
    if (ids.size() < 2) continue;
    out += " '" + utf8(std::u16string(1, m)) + "' on controls";
    for (int id : ids) out += " " + std::to_string(id);
    out += ";";
  }
  return out;
}
}  // namespace

// Fails when the view cannot measure, when mnemonics are shared, or when any text is cut, checked
// in that order; each is a failure at once, never a wait.
HeadlessDriver::Outcome HeadlessDriver::run_fits(StepRun& run) {
  Window* top = run.top;
  std::string& error = run.error;
  if (!top) {
    error = "no window to measure";
    return Outcome::Failed;
  }
  std::vector<TextOverflow> cut;
  if (!FindTextOverflows(*top, &cut)) {
    error = "texts are measured in the widget view, which this run lacks";
    return Outcome::Failed;
  }
  if (std::string shared = SharedMnemonics(*top); !shared.empty()) {
    error = "mnemonics shared in " + DescribeWindow(top) + ":" + shared;
    return Outcome::Failed;
  }
  if (cut.empty()) {
    log("texts fit in " + DescribeWindow(top));
    return Outcome::Done;
  }
  error = "texts cut off in " + DescribeWindow(top) + ":";
  for (const TextOverflow& c : cut)
    error += " control " + std::to_string(c.id) + " needs " + std::to_string(c.needed) + " px, has " +
             std::to_string(c.available) + " (\"" + utf8(c.text) + "\");";
  return Outcome::Failed;
}

namespace {
// The log-off mark for the end-session query's lParam, as the platform sends it when a user logs
// off.
constexpr LPARAM kEndSessionLogOff = static_cast<LPARAM>(0x80000000u);
}  // namespace

// The query is posted to each top-level window and the step is done at once; each answer is logged
// later by the observer set in the constructor.
HeadlessDriver::Outcome HeadlessDriver::run_logoff(StepRun&) {
  log("logoff");
  for (Window* w : TopLevelWindows()) PostMessageW(w->handle, WM_QUERYENDSESSION, 0, kEndSessionLogOff);
  return Outcome::Done;
}

// A device_hook, when set, replaces the broadcast and may fail the step with its reason; without
// one each top-level window gets a device arrival or removal with no data.
HeadlessDriver::Outcome HeadlessDriver::run_device(StepRun& run) {
  const auto& a = run.step.args;
  std::string& error = run.error;
  long long n = 0;
  parse_int(a[1], n);
  bool arrive = a[0] == "arrive";
  log(std::string("device ") + (arrive ? "arrive " : "remove ") + std::to_string(n));
  if (options_.device_hook) {
    std::string why;
    if (!options_.device_hook(arrive, static_cast<int>(n), &why)) {
      error = "device " + a[0] + " " + a[1] + ": " + why;
      return Outcome::Failed;
    }
  } else {
    BroadcastDeviceChange(arrive ? DBT_DEVICEARRIVAL : DBT_DEVICEREMOVECOMPLETE, 0);
  }
  return Outcome::Done;
}

// The focused window takes the key, else the window in front; with neither the step fails. Names
// key_character accepts go as characters; the rest go as a key-down and key-up pair carrying the
// held keys.
HeadlessDriver::Outcome HeadlessDriver::run_key(StepRun& run) {
  UiThread& t = run.thread;
  Window* top = run.top;
  const auto& a = run.step.args;
  std::string& error = run.error;
  unsigned held = kNoKeysHeld;
  UINT vk = key_code(a[0], &held);
  HWND target = t.focus ? t.focus : (top ? top->handle : nullptr);
  if (!target) {
    error = "no window takes the key";
    return Outcome::Failed;
  }
  bool alt = false;
  if (char16_t c = key_character(a[0], &alt)) {
    // As the view sends them: the character, WM_SYSCHAR with Alt held.
    PostInputMessage(target, alt ? WM_SYSCHAR : WM_CHAR, c, 1);
    return Outcome::Done;
  }
  // Bit 0 of a Tab's lParam asks the dialog for Shift+Tab; a scripted
  // `key tab` moves forwards like the Tab key alone.
  LPARAM flags = vk == VK_TAB ? ((held & kShiftHeld) ? 1 : 0) : 1;
  PostInputMessage(target, WM_KEYDOWN, vk, flags, held);
  PostInputMessage(target, WM_KEYUP, vk, flags, held);
  return Outcome::Done;
}

// Two paths: with a popup menu tracked and in front (the standard popup menu class), the command
// is chosen there and the popup's modal loop is told to end; otherwise the command is looked up in
// the menus of the window in front, whose pop-up is initialised before the command is posted.
HeadlessDriver::Outcome HeadlessDriver::run_menu(StepRun& run) {
  Window* top = run.top;
  const auto& a = run.step.args;
  std::string& error = run.error;
  UINT command = static_cast<UINT>(id_arg(a, 0));
  if (TrackedMenu* tracked = CurrentTrackedMenu(); tracked && top && top->class_name == u"#32768") {
    Menu* m = FindMenu(tracked->menu);
    MenuItem* item = m ? m->find(command, MF_BYCOMMAND) : nullptr;
    if (!item) {
      error = "the popup menu has no item " + a[0];
      return Outcome::Failed;
    }
    if (item->flags & (MF_GRAYED | MF_DISABLED)) {
      error = "menu item " + a[0] + " is disabled";
      return Outcome::Failed;
    }
    tracked->chosen = command;
    // The popup window's user_data holds its modal loop; marking it ended closes the menu with the
    // chosen command.
    if (auto* loop = reinterpret_cast<ModalLoop*>(top->user_data)) loop->ended = true;
    return Outcome::Done;
  }
  if (!top) {
    error = "no window has menu item " + a[0];
    return Outcome::Failed;
  }
  HMENU popup = nullptr;
  // MenuOwningCommand gives 0 when no menu of the window has the command and 2 for the window
  // (system) menu, which selects WM_SYSCOMMAND below; popup receives the pop-up holding it.
  int where = MenuOwningCommand(*top, command, &popup);
  if (!where) {
    error = DescribeWindow(top) + " has no menu item " + a[0];
    return Outcome::Failed;
  }
  HWND h = top->handle;
  // Sent, not posted, so the program's handler enables or grays items before the check below; the
  // high word flags the window menu and the low word is position 0.
  SendMessageW(h, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(popup), MAKELONG(0, where == 2));
  // The pop-up opens: its owner-drawn and callback pictures are drawn.
  DrawPopupMenu(h, popup);
  Menu* m = FindMenu(popup);
  MenuItem* item = m ? m->find(command, MF_BYCOMMAND) : nullptr;
  // An item that vanished during initialisation is reported as disabled too.
  if (!item || (item->flags & (MF_GRAYED | MF_DISABLED))) {
    error = "menu item " + a[0] + " is disabled";
    return Outcome::Failed;
  }
  if (where == 2)
    PostMessageW(h, WM_SYSCOMMAND, command, 0);
  else
    PostMessageW(h, WM_COMMAND, command, 0);
  return Outcome::Done;
}

// Forms: "click ID", "click ID X Y", "rclick ID ROW" and "dblclick ID", with "shift" allowed last
// on click and rclick. Without a point or row the click lands at the control's centre.
HeadlessDriver::Outcome HeadlessDriver::run_click(StepRun& run) {
  Window* c = run.control;
  const auto& a = run.step.args;
  const ScriptStep& s = run.step;
  std::string& error = run.error;
  int id = id_arg(a, 0);
  POINT at = centre(c);
  // Optional words after the id: a point "X Y" of the control's client
  // area (or, for rclick, a list row), then "shift".
  std::vector<std::string> rest(a.begin() + 1, a.end());
  WPARAM modifiers = 0;
  if (!rest.empty() && rest.back() == "shift") {
    modifiers = MK_SHIFT;
    rest.pop_back();
  }
  // Example: for a client area 0,0 to 100,20, "click 5 100 10" fails since x must stay below
  // right, 100.
  if (rest.size() == 2) {
    long long x = 0, y = 0;
    if (!parse_int(rest[0], x) || !parse_int(rest[1], y)) {
      error = "bad point '" + rest[0] + " " + rest[1] + "'";
      return Outcome::Failed;
    }
    RECT r = c->client_rect();
    // A hidden control only places the point, which may lie beyond it.
    if (c->showing() && (x < r.left || y < r.top || x >= r.right || y >= r.bottom)) {
      error = "point " + rest[0] + "," + rest[1] + " lies outside control " + std::to_string(id);
      return Outcome::Failed;
    }
    at = {static_cast<LONG>(x), static_cast<LONG>(y)};
  } else if (rest.size() > 2 || (rest.size() == 1 && s.verb == "click")) {
    error = s.verb + " takes a point X Y" + (s.verb == "rclick" ? " or a ROW" : "") + ", then \"shift\"";
    return Outcome::Failed;
  } else if (s.verb == "rclick" && rest.size() == 1) {
    int row = list_row(c, rest[0]);
    if (auto* lv = dynamic_cast<ListViewModel*>(c->control.get())) {
      lv->ensure_visible(*c, row);  // scrolled to first, as a user does
      RECT r = lv->row_rect(*c, row);
      at = {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    }
  }
  if (s.verb == "dblclick") {
    // A double click is one WM_LBUTTONDBLCLK with no down or up around it, and it carries no
    // modifiers.
    post_mouse(c, at, {{WM_LBUTTONDBLCLK, MK_LBUTTON}});
  } else {
    post_click(c, at, s.verb == "rclick", modifiers);
  }
  return Outcome::Done;
}

// A single move to the control's centre, letting the window beneath pick its cursor and handle the
// move.
HeadlessDriver::Outcome HeadlessDriver::run_move(StepRun& run) {
  Window* c = run.control;
  post_mouse(c, centre(c), {{WM_MOUSEMOVE, 0}});
  return Outcome::Done;
}

// Each kind is clicked only when its state differs from the one wanted, so ticking a ticked box
// posts nothing. A list view row is clicked 5 pixels from the left of the client area, at the
// row's middle height.
HeadlessDriver::Outcome HeadlessDriver::run_tick(StepRun& run) {
  Window* c = run.control;
  const auto& a = run.step.args;
  const ScriptStep& s = run.step;
  std::string& error = run.error;
  bool want = s.verb == "tick";
  // Lists and trees need a row or path; for a button the id alone is enough.
  bool is_list = dynamic_cast<ListViewModel*>(c->control.get()) || dynamic_cast<TreeViewModel*>(c->control.get());
  if (is_list && a.size() < 2) {
    error = "'" + s.verb + "' on list " + a[0] + " needs a row";
    return Outcome::Failed;
  }
  if (auto* lv = dynamic_cast<ListViewModel*>(c->control.get())) {
    int row = list_row(c, a[1]);
    if (row < 0 || row >= static_cast<int>(lv->rows.size())) {
      error = "list " + a[0] + " has no row " + a[1];
      return Outcome::Failed;
    }
    bool checked = ((lv->rows[static_cast<size_t>(row)].state & LVIS_STATEIMAGEMASK) >> 12) == 2;
    if (checked != want) {
      lv->ensure_visible(*c, row);
      RECT r = lv->row_rect(*c, row);
      post_click(c, {5, (r.top + r.bottom) / 2}, false);
    }
    return Outcome::Done;
  }
  // Tree items take several calls: each returns Again after posting one click on the state icon,
  // and tree_tick_ remembers the step, the clicks posted, the image before the last click and the
  // window in front. NextTreeTick decides from these whether to click again, end, or fail.
  if (auto* tv = dynamic_cast<TreeViewModel*>(c->control.get())) {
    TreeNode* node = tree_path(*tv, a[1]);
    if (!node) {
      error = "tree " + a[0] + " has no item " + a[1];
      return Outcome::Failed;
    }
    // Each click is judged once it was handled: the step's own input, and
    // what its handlers posted, have left the queue.
    TreeTickRun& run_state = tree_tick_;
    // A new step starts its record afresh; running_step_ comes from step_once.
    if (run_state.step != running_step_) run_state = TreeTickRun{running_step_, 0, 0, nullptr};
    if (run_state.clicks > 0) {
      // The thread's mutex guards its input and posted queues, which other threads may fill.
      std::lock_guard lock(run.thread.mutex);
      if (!run.thread.input.empty() || !run.thread.posted.empty()) {
        error = "waiting for the click on the box to be handled";
        return Outcome::Again;
      }
    }
    const TreeTick next = NextTreeTick(*tv, *node, want, run_state.clicks, run_state.image_before, error);
    if (next != TreeTick::Click) {
      tree_tick_ = TreeTickRun{};
      if (next == TreeTick::Failed) error = "tree item " + a[1] + ": " + error;
      return next == TreeTick::Failed ? Outcome::Failed : Outcome::Done;
    }
    // Scrolled into view first, as a user scrolls to an item before clicking it.
    if (!tv->ensure_visible(*c, node)) {
      tree_tick_ = TreeTickRun{};
      error = "tree item " + a[1] + " is not shown (expand its parent first)";
      return Outcome::Failed;
    }
    RECT r = tv->state_icon_rect(*c, node);
    // The image before the click and the front window are saved for NextTreeTick and for
    // run_step's check that the click opened a window.
    run_state.image_before = (node->state & TVIS_STATEIMAGEMASK) >> 12;
    run_state.top = run.top ? run.top->handle : nullptr;
    ++run_state.clicks;
    post_click(c, {(r.left + r.right) / 2, (r.top + r.bottom) / 2}, false);
    // Again makes wait retry at once, and step_once puts next_ back on this tick step so the same
    // step runs again.
    return Outcome::Again;
  }
  if (auto* b = dynamic_cast<ButtonModel*>(c->control.get())) {
    if ((b->check == BST_CHECKED) != want) post_click(c, centre(c), false);
    return Outcome::Done;
  }
  error = "control " + a[0] + " has no check boxes";
  return Outcome::Failed;
}

HeadlessDriver::Outcome HeadlessDriver::run_select(StepRun& run) {
  Window* c = run.control;
  const auto& a = run.step.args;
  std::string& error = run.error;
  long long n = 0;
  if (auto* lv = dynamic_cast<ListViewModel*>(c->control.get())) {
    int row = list_row(c, a[1]);
    if (row < 0 || row >= static_cast<int>(lv->rows.size())) {
      error = "list " + a[0] + " has no row " + a[1];
      return Outcome::Failed;
    }
    lv->ensure_visible(*c, row);
    RECT r = lv->row_rect(*c, row);
    // The click goes 40 pixels in, or one pixel inside the right edge of a narrower row: a row
    // ending at 30 gets x 29.
    post_click(c, {std::min<LONG>(40, r.right - 1), (r.top + r.bottom) / 2}, false);
    return Outcome::Done;
  }
  if (auto* lb = dynamic_cast<ListBoxModel*>(c->control.get())) {
    int row = list_row(c, a[1]);
    if (row < 0 || row >= static_cast<int>(lb->items.size())) {
      error = "list " + a[0] + " has no item " + a[1];
      return Outcome::Failed;
    }
    // The selection is set directly rather than clicked, then the parent is told: CBN_SELCHANGE
    // for a combo box window, LBN_SELCHANGE otherwise.
    lb->current = row;
    NotifyWindowRepainted(*c);
    // The handle is kept because the notification's handler may destroy the control; the model is
    // looked up again before use.
    HWND handle = c->handle;
    NotifyParentCommand(*c, c->kind == WindowKind::ComboBox ? CBN_SELCHANGE : LBN_SELCHANGE);
    // A drop-down combo's field takes the picked text after the
    // notification, as on the platform (the handler still reads the old text).
    if (Window* still = FindWindowModel(handle)) lb->show_current(*still);
    return Outcome::Done;
  }
  if (auto* tv = dynamic_cast<TreeViewModel*>(c->control.get())) {
    TreeNode* node = tree_path(*tv, a[1]);
    if (!node) {
      error = "tree " + a[0] + " has no item " + a[1];
      return Outcome::Failed;
    }
    // Selected as by a mouse click, the cause TVC_BYMOUSE passed on to the tree.
    tv->select(*c, node, TVC_BYMOUSE);
    return Outcome::Done;
  }
  if (auto* sl = dynamic_cast<SliderModel*>(c->control.get())) {
    if (!parse_int(a[1], n)) {
      error = "'" + a[1] + "' is not a slider position";
      return Outcome::Failed;
    }
    // The slider is moved as by a drag to the raw position number.
    sl->drag_to(*c, static_cast<int>(n));
    return Outcome::Done;
  }
  error = "control " + a[0] + " has nothing to select";
  return Outcome::Failed;
}

// Only tree views can expand; any other control, or a path with no item, fails the step.
HeadlessDriver::Outcome HeadlessDriver::run_expand(StepRun& run) {
  Window* c = run.control;
  const auto& a = run.step.args;
  std::string& error = run.error;
  auto* tv = dynamic_cast<TreeViewModel*>(c->control.get());
  TreeNode* node = tv ? tree_path(*tv, a[1]) : nullptr;
  if (!node) {
    error = "tree " + a[0] + " has no item " + a[1];
    return Outcome::Failed;
  }
  tv->expand(*c, node, TVE_EXPAND, true);
  return Outcome::Done;
}

HeadlessDriver::Outcome HeadlessDriver::run_type(StepRun& run) {
  Window* c = run.control;
  const auto& a = run.step.args;
  std::string& error = run.error;
  // Edits and combo box windows take typing; others fail the step.
  if (!dynamic_cast<EditModel*>(c->control.get()) && c->kind != WindowKind::ComboBox) {
    error = "control " + a[0] + " takes no typing";
    return Outcome::Failed;
  }
  SetFocus(c->handle);
  // Focus moves first, then each UTF-16 unit is posted as its own WM_CHAR with a repeat count of
  // 1, so the text arrives as the loop pumps and a character outside the basic plane goes as two
  // units.
  for (char16_t ch : platform::to_utf16(a[1])) PostInputMessage(c->handle, WM_CHAR, ch, 1);
  return Outcome::Done;
}

namespace {
// Another thread may still post: a second message queue, or work in
// progress on the clock. Only then is waiting in real time worth it.
bool others_may_post() {
  // True when more than one UI thread exists or the clock counts threads at work.
  return UiThreadCount() > 1 || platform::Clock::instance().active_threads() > 0;
}
}  // namespace

// The idle hook for a loop with nothing to do. Done or Again retries at once, as does a step that
// moves time itself; a waiting step lets virtual time jump to timers due within the budget, then,
// when others may post, waits real time, and fails at the deadline with its last error. Example:
// budget 5000 ms, waiting since 10000, a timer at 12000: time moves to 12000 and the loop retries;
// with no timer left it jumps to 15000 and fails.
IdleResult HeadlessDriver::wait(UiThread& t) {
  if (!finished()) {
    Outcome o = step_once(true);
    if (o == Outcome::Done || o == Outcome::Again) return IdleResult::Retry;
    // step_once leaves next_ on a step that did not complete, so this names the waiting step.
    const ScriptStep& step = script_.steps[next_];
    const Verb* verb = FindVerb(step.verb);
    if (verb && (verb->flags & kPassesTime)) return IdleResult::Retry;
    // Waiting for something: let time pass up to the budget.
    uint64_t now = time_source().now_ms();
    // UINT64_MAX marks no wait in progress; step_once sets it back whenever a step advances, so
    // the budget counts from the first call of a step that waits.
    if (waiting_since_ == UINT64_MAX) waiting_since_ = now;
    uint64_t deadline = waiting_since_ + options_.wait_budget_ms;
    uint64_t due = NextTimerDue(t);
    if (due != UINT64_MAX && due <= deadline) {
      time_source().advance_to(due);
      return IdleResult::Retry;
    }
    // Nothing due in time: another thread may still post (a worker).
    if (others_may_post()) {
      // The predicate reads the queues under the thread mutex; the wait ends early when something
      // is posted, sent across threads, or a quit is posted.
      std::unique_lock lock(t.mutex);
      if (t.wake.wait_for(lock, std::chrono::milliseconds(options_.real_grace_ms), [&] {
            return !t.posted.empty() || !t.cross_sent.empty() || t.quit_posted;
          }))
        return IdleResult::Retry;
    }
    // Time is moved to the deadline before fail throws, so the clock reads as after the full
    // budget.
    time_source().advance_to(deadline);
    fail(step.describe() + ": " + last_error_ + " (waited " + std::to_string(options_.wait_budget_ms) + " ms)");
  }
  // The script is done (or absent): time runs on while timers are set.
  uint64_t due = NextTimerDue(t);
  if (due != UINT64_MAX) {
    time_source().advance_to(due);
    return IdleResult::Retry;
  }
  // With no timer and no other thread, nothing can arrive, so the loop is reported as stalled.
  if (!others_may_post()) return IdleResult::Stalled;
  std::unique_lock lock(t.mutex);
  bool woke = t.wake.wait_for(lock, std::chrono::milliseconds(options_.real_grace_ms), [&] {
    return !t.posted.empty() || !t.cross_sent.empty() || t.quit_posted;
  });
  // Stalled also when the real-time grace passes with nothing posted.
  return woke ? IdleResult::Retry : IdleResult::Stalled;
}

void HeadlessDriver::peek_idle(UiThread&) {
  // A message pump inside a long operation: run steps that act at once
  // (a Cancel click), never ones that need time to pass.
  if (finished()) return;
  const Verb* verb = FindVerb(script_.steps[next_].verb);
  if (verb && (verb->flags & kPassesTime)) return;
  // may_wait false, so a waiting step only checks its state and stays.
  step_once(false);
}

bool HeadlessDriver::peek_may_act(UiThread& thread) {
  // Checks (expect, fits) only look; an action step acts, but an answer
  // only to a message box or picker that is open.
  if (finished()) return false;
  const Verb* verb = FindVerb(script_.steps[next_].verb);
  // An unknown verb says yes, leaving run_step to report it; run_answer is recognised by its
  // member pointer below.
  if (!verb) return true;
  if (!(verb->flags & kAction) || (verb->flags & kPassesTime)) return false;
  if (verb->run != &HeadlessDriver::run_answer) return true;
  Window* top = innermost(thread);
  return top && (MessageBoxFor(top->handle) || PickerFor(top->handle));
}

// Example of the roll-back: "click 7" at index 4 with no control 7 yet sets next_ to 5, returns
// Waiting, and next_ goes back to 4. If a nested loop ran later steps meanwhile, next_ is no
// longer 5 and stays where they left it. Non-actions advance only on Done, and a Failed outcome
// throws through fail.
HeadlessDriver::Outcome HeadlessDriver::step_once(bool may_wait) {
  // Actions count as done before they run: their handlers may open dialogs
  // whose loops run the steps after them.
  size_t index = next_;
  ScriptStep step = script_.steps[index];
  const Verb* verb = FindVerb(step.verb);
  bool action = verb && (verb->flags & kAction);
  if (action) {
    ++next_;
    waiting_since_ = UINT64_MAX;
  }
  std::string error;
  // running_step_ lets run_tick and run_step tell a tree tick's later calls from a new step.
  running_step_ = index;
  Outcome o = run_step(step, may_wait, error);
  if (o == Outcome::Failed) fail(step.describe() + ": " + error);
  if (o == Outcome::Done) {
    if (!action) {
      ++next_;
      waiting_since_ = UINT64_MAX;
    }
  } else if (action && next_ == index + 1) {
    next_ = index;  // nothing happened yet; try again later
  }
  // last_error_ keeps this call's message, which wait puts into the failure when the budget runs
  // out.
  last_error_ = error;
  return o;
}

void HeadlessDriver::stalled(UiThread& t) {
  // An empty script gets its own message; fail throws, so the second call runs only for a
  // non-empty script.
  if (script_.steps.empty()) fail(DescribeWindow(innermost(t)) + " waits for input, and nothing can answer it");
  fail(std::string(finished() ? "the script ended" : "the script is stuck") + " while " +
       DescribeWindow(innermost(t)) + " waits for input");
}

// The driver is created first, then the clock is put in virtual mode and the driver installed as
// the loop backend, so loops consult it from then on.
HeadlessSession::HeadlessSession(Script script, DriverOptions options)
    : driver_(std::make_unique<HeadlessDriver>(std::move(script), std::move(options))) {
  // Headless runs use virtual time on the platform clock, shared with Sleep.
  platform::Clock::instance().set_mode(platform::Clock::Mode::Virtual);
  set_time_source(nullptr);
  set_loop_backend(driver_.get());
}

// The backend is removed in the destructor body, before driver_ is destroyed, so no loop calls
// into a freed driver.
HeadlessSession::~HeadlessSession() { set_loop_backend(nullptr); }

}  // namespace platform::ui
