// The file and folder dialogs on the screen. The model's pickers have no
// controls of their own (the headless driver answers them with `choose`);
// the view gives them a panel of its own widgets, whose choice goes to the
// model as `choose` does, so the program's checks and prompts run.
//
// File dialogs list the simulated PC above a name field that holds a name
// (selected, so typing replaces it); a name relative to the folder shown
// (a bare name, "images\win.iso", "..\x.iso") is in that folder, a full
// path stands as typed, a folder's path opens that folder. The OK and
// Cancel buttons read as the program set them. Folder
// dialogs show the program's instruction above a tree of the PC's folders;
// moving in the tree moves the dialog's selection, which the program hears.
// The keys of a picker stay in it: Enter chooses, Escape cancels, and
// nothing reaches the window beneath.
#include "platform/ui/qt/mirror_parts.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStyle>
#include <QTreeWidget>

#include "platform/core/ascii_case.h"
#include "platform/ui/message_box.h"
#include "platform/ui/qt/folder_listing.h"

namespace platform::ui::qt {

namespace {

constexpr int kPathRole = Qt::UserRole;
constexpr int kFolderRole = Qt::UserRole + 1;  // file lists: a folder; folder trees: its folders listed

std::u16string u16(const QString& t) {
  return std::u16string(reinterpret_cast<const char16_t*>(t.utf16()), static_cast<size_t>(t.size()));
}

// A folder's subfolders under its item, once; an item whose folder holds
// none loses its expand mark.
void load_subfolders(QTreeWidgetItem* item) {
  if (!item || item->data(0, kFolderRole).toBool()) return;
  item->setData(0, kFolderRole, true);
  const std::u16string path = u16(item->data(0, kPathRole).toString());
  QStyle* style = item->treeWidget() ? item->treeWidget()->style() : QApplication::style();
  for (const ListedEntry& entry : ListFolder(path, u"").entries) {
    if (!entry.folder) continue;
    auto* child = new QTreeWidgetItem(item, QStringList{qs(entry.name)});
    child->setIcon(0, style->standardIcon(QStyle::SP_DirIcon));
    child->setData(0, kPathRole, qs(ChildPath(path, entry.name)));
    child->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
  }
  if (item->childCount() == 0) item->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicatorWhenChildless);
}

bool same_path(const std::u16string& a, const std::u16string& b) {
  auto trimmed = [](std::u16string s) {
    while (s.size() > 3 && (s.back() == u'\\' || s.back() == u'/')) s.pop_back();
    return s;
  };
  return platform::AsciiCompareNoCase(trimmed(a), trimmed(b)) == 0;
}

}  // namespace

void WidgetMirror::make_picker_panel(Entry& e, Window& w, QWidget* client) {
  auto* panel = new QWidget(client);
  panel->setProperty(kViewOwnProperty, true);
  RECT cr = w.client_rect();
  panel->setGeometry(0, 0, cr.right, cr.bottom);
  auto* status = new QLabel(panel);
  status->setGeometry(12, 12, std::max<int>(cr.right - 24, 10), 40);
  status->setWordWrap(true);
  auto* path = new QLineEdit(panel);
  path->setGeometry(12, 60, std::max<int>(cr.right - 24, 10), 24);
  // The buttons' texts as the program set them (its language).
  const PickerState* state = PickerFor(w.handle);
  auto* ok = new QPushButton(state ? qs(state->ok_text) : QStringLiteral("OK"), panel);
  auto* cancel = new QPushButton(state ? qs(state->cancel_text) : QStringLiteral("Cancel"), panel);
  ok->setGeometry(std::max<int>(cr.right - 182, 0), std::max<int>(cr.bottom - 36, 90), 80, 26);
  cancel->setGeometry(std::max<int>(cr.right - 92, 0), std::max<int>(cr.bottom - 36, 90), 80, 26);
  ok->setDefault(true);
  HWND self = w.handle;
  connect(ok, &QPushButton::clicked, this, [this, self, path] {
    auto it = entries_.find(self);
    if (it == entries_.end() || !FindWindowModel(self)) return;
    Entry& entry = *it->second;
    std::u16string chosen = u16(path->text());
    if (entry.folder_tree) {
      // An empty field chooses the folder selected in the tree.
      if (chosen.empty()) chosen = entry.picker_selection;
      ChooseInPicker(self, chosen);
      return;
    }
    // A name relative to the folder shown is in that folder.
    chosen = ResolveInFolder(entry.browse_folder, chosen);
    const auto& seam = shell_seam();
    if (!chosen.empty() && seam.is_folder && seam.is_folder(chosen)) {
      // A folder's name opens the folder, as in the list.
      entry.browse_folder = chosen;
      fill_browser(entry);
      path->clear();
      return;
    }
    ChooseInPicker(self, chosen);
  });
  connect(path, &QLineEdit::returnPressed, ok, &QPushButton::click);
  connect(cancel, &QPushButton::clicked, this, [this, self] {
    defer(self, [self] {
      if (FindWindowModel(self)) EndPickerOrBox(self, IDCANCEL);
    });
  });
  e.picker_path = path;
  e.picker_ok = ok;
  e.picker_status = status;
  if (w.role == DialogRole::FileOpen || w.role == DialogRole::FileSave) {
    make_browser(e, w, panel);
    path->setFocus();
  } else {
    make_folder_tree(e, w, panel);
    e.folder_tree->setFocus();
  }
}

void WidgetMirror::make_browser(Entry& e, Window& w, QWidget* panel) {
  PickerState* picker = PickerFor(w.handle);
  RECT cr = w.client_rect();
  int width = std::max<int>(cr.right - 24, 10);
  int bottom = std::max<int>(cr.bottom, 200);
  auto* label = new QLabel(panel);
  label->setGeometry(12, 12, width, 20);
  auto* list = new QListWidget(panel);
  list->setGeometry(12, 36, width, bottom - 36 - 118);
  auto* filter = new QComboBox(panel);
  filter->setGeometry(12, bottom - 74, width, 26);
  e.picker_path->setGeometry(12, bottom - 110, width, 26);
  e.picker_status->hide();
  HWND self = w.handle;
  if (picker) {
    for (const auto& [name, pattern] : picker->filters) filter->addItem(qs(name), qs(pattern));
    if (picker->filter_index < picker->filters.size()) filter->setCurrentIndex(static_cast<int>(picker->filter_index));
    std::u16string folder = picker->folder;
    if (folder.size() == 2 && folder[1] == u':') folder += u'\\';
    e.browse_folder = folder;
  }
  e.browse_label = label;
  e.browse_list = list;
  e.browse_filter = filter;
  connect(filter, &QComboBox::currentIndexChanged, this, [this, self] {
    auto it = entries_.find(self);
    if (it != entries_.end()) fill_browser(*it->second);
  });
  connect(list, &QListWidget::itemClicked, this, [this, self](QListWidgetItem* item) {
    auto it = entries_.find(self);
    if (it == entries_.end() || !item || item->data(kFolderRole).toBool()) return;
    it->second->picker_path->setText(item->data(kPathRole).toString());
  });
  // A double click, or Enter on an item: a folder opens, a file is chosen.
  connect(list, &QAbstractItemView::activated, this, [this, self](const QModelIndex& index) {
    auto it = entries_.find(self);
    if (it == entries_.end()) return;
    Entry& entry = *it->second;
    QListWidgetItem* item = entry.browse_list ? entry.browse_list->item(index.row()) : nullptr;
    if (!item) return;
    std::u16string path = u16(item->data(kPathRole).toString());
    if (item->data(kFolderRole).toBool()) {
      entry.browse_folder = path;
      fill_browser(entry);
    } else {
      entry.picker_path->setText(qs(path));
      if (FindWindowModel(self)) ChooseInPicker(self, path);
    }
  });
  fill_browser(e);
}

void WidgetMirror::fill_browser(Entry& e) {
  if (!e.browse_list || !e.browse_label) return;
  QListWidget* list = e.browse_list;
  std::u16string patterns;
  if (e.browse_filter && e.browse_filter->currentIndex() >= 0) patterns = u16(e.browse_filter->currentData().toString());
  FolderListing listing = ListFolder(e.browse_folder, patterns);
  list->clear();
  QStyle* style = list->style();
  auto add = [&](const QString& text, const std::u16string& path, bool folder) {
    auto* item = new QListWidgetItem(style->standardIcon(folder ? QStyle::SP_DirIcon : QStyle::SP_FileIcon), text, list);
    item->setData(kPathRole, qs(path));
    item->setData(kFolderRole, folder);
  };
  if (!e.browse_folder.empty()) add(QStringLiteral(".."), ParentFolder(e.browse_folder), true);
  for (const ListedEntry& entry : listing.entries) {
    std::u16string path = e.browse_folder.empty() ? entry.name + u"\\" : ChildPath(e.browse_folder, entry.name);
    add(qs(entry.name), path, entry.folder);
  }
  QString where = e.browse_folder.empty() ? QStringLiteral("Computer") : qs(e.browse_folder);
  e.browse_label->setText(listing.error.empty() ? where : qs(listing.error));
}

void WidgetMirror::make_folder_tree(Entry& e, Window& w, QWidget* panel) {
  RECT cr = w.client_rect();
  const int width = std::max<int>(cr.right - 24, 10);
  const int bottom = std::max<int>(cr.bottom, 240);
  auto* instruction = new QLabel(panel);
  instruction->setGeometry(12, 10, width, 40);
  instruction->setWordWrap(true);
  instruction->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  auto* tree = new QTreeWidget(panel);
  tree->setHeaderHidden(true);
  tree->setColumnCount(1);
  tree->setGeometry(12, 54, width, bottom - 54 - 118);
  e.picker_path->setGeometry(12, bottom - 108, width, 26);
  e.picker_status->setGeometry(12, bottom - 76, width, 34);
  QStyle* style = tree->style();
  for (const ListedEntry& drive : ListFolder(u"", u"").entries) {
    auto* item = new QTreeWidgetItem(tree, QStringList{qs(drive.name)});
    item->setIcon(0, style->standardIcon(QStyle::SP_DriveHDIcon));
    item->setData(0, kPathRole, qs(drive.name + u"\\"));
    item->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
  }
  HWND self = w.handle;
  connect(tree, &QTreeWidget::itemExpanded, this, [](QTreeWidgetItem* item) { load_subfolders(item); });
  connect(tree, &QTreeWidget::currentItemChanged, this, [this, self](QTreeWidgetItem* item) {
    auto it = entries_.find(self);
    if (it == entries_.end() || !item) return;
    Entry& entry = *it->second;
    const std::u16string path = u16(item->data(0, kPathRole).toString());
    entry.picker_selection = path;
    entry.picker_path->setText(qs(path));
    defer(self, [self, path] {
      if (FindWindowModel(self)) MoveFolderSelection(self, path);
    });
  });
  e.picker_instruction = instruction;
  e.folder_tree = tree;
}

void WidgetMirror::reveal_folder(Entry& e, const std::u16string& path) {
  QTreeWidget* tree = e.folder_tree;
  if (!tree || path.size() < 2 || path[1] != u':') return;
  QSignalBlocker block(tree);
  QTreeWidgetItem* at = nullptr;
  for (int i = 0; i < tree->topLevelItemCount() && !at; ++i)
    if (same_path(u16(tree->topLevelItem(i)->data(0, kPathRole).toString()), path.substr(0, 2) + u"\\"))
      at = tree->topLevelItem(i);
  // Down the path's folders, each listed and unfolded on the way.
  size_t from = 3;
  while (at && from < path.size()) {
    size_t end = path.find_first_of(u"\\/", from);
    if (end == std::u16string::npos) end = path.size();
    const std::u16string name = path.substr(from, end - from);
    from = end + 1;
    if (name.empty()) continue;
    load_subfolders(at);
    at->setExpanded(true);
    QTreeWidgetItem* next = nullptr;
    for (int i = 0; i < at->childCount() && !next; ++i)
      if (platform::AsciiCompareNoCase(u16(at->child(i)->text(0)), name) == 0) next = at->child(i);
    at = next;
  }
  if (at) {
    tree->setCurrentItem(at);
    tree->scrollToItem(at);
  }
}

void WidgetMirror::update_picker(Entry& e, Window& w) {
  PickerState* picker = PickerFor(w.handle);
  if (!picker) return;
  // The program moves the selection, sets the status and enables OK.
  if (picker->selection != e.picker_selection) {
    e.picker_selection = picker->selection;
    e.picker_path->setText(qs(picker->selection));
    e.picker_path->selectAll();
    reveal_folder(e, picker->selection);
  }
  e.picker_status->setText(qs(picker->status));
  if (w.role == DialogRole::FolderBrowse) e.picker_status->setVisible(picker->shows_status);
  if (e.picker_instruction && e.picker_instruction->text() != qs(picker->instruction))
    e.picker_instruction->setText(qs(picker->instruction));
  e.picker_ok->setEnabled(picker->ok_enabled);
}

bool WidgetMirror::picker_key(Entry& e, Window& w, QEvent* event) {
  if (event->type() != QEvent::KeyPress) return true;
  const int key = static_cast<QKeyEvent*>(event)->key();
  HWND self = w.handle;
  if (key == Qt::Key_Escape) {
    defer(self, [self] {
      if (FindWindowModel(self)) EndPickerOrBox(self, IDCANCEL);
    });
  } else if (key == Qt::Key_Return || key == Qt::Key_Enter) {
    // What the focused widget did not take itself: a focused button is
    // pressed, the folder tree's selection chosen.
    QWidget* focus = QApplication::focusWidget();
    if (auto* button = qobject_cast<QPushButton*>(focus); button && button->isEnabled())
      button->click();
    else if (focus && focus == e.folder_tree.data() && e.picker_ok && e.picker_ok->isEnabled())
      e.picker_ok->click();
  }
  return true;
}

}  // namespace platform::ui::qt
