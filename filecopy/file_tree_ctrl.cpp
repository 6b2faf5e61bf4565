/*
 * Shows the shell namespace from the Desktop down as a tree with tick boxes for choosing files and
 * folders. Each item carries a ShellItemRecord from the shell allocator holding its names, item
 * ids, a reference to its parent folder and counts of its listed children; a folder's children are
 * listed when it is first expanded. An item's tick is its state image, and SetItemState keeps
 * records, the tickedFiles and tickedFolders maps and neighbouring states in line by pushing a
 * change down to children and up to ancestors. Clicks and the space key go through ToggleItemCheck
 * and its relatives. RecountTicks then rederives listed folders bottom up and sets the shared tick
 * count that enables browseButton and nextButton. In folder mode (showFilesMode zero) no tick
 * state changes.
 */
#include "filecopy/file_tree_ctrl.h"

#include <algorithm>
#include <cstring>

#include "disk/volume_space.h"
#include "platform/core/ascii_case.h"
#include "platform/core/fresh_state.h"
#include "program_support/wait_cursor.h"
#include "filecopy/shell_folder_names.h"
#include "platform/fs/file_api.h"
#include "platform/core/clock.h"
#include "platform/fs/shell_folders.h"
#include "platform/ui/message_map.h"

FileTreeGlobalsRecord FileTreeGlobals;
DRUM_FRESH_STATE(FileTreeGlobals);

BEGIN_MESSAGE_MAP(CFileTreeCtrl, CTreeCtrl)
  ON_WM_CREATE()
  ON_WM_DESTROY()
  ON_WM_LBUTTONDOWN()
  ON_WM_KEYDOWN()
  ON_WM_RBUTTONDOWN()
  ON_NOTIFY_REFLECT(TVN_ITEMEXPANDING, &CFileTreeCtrl::OnItemExpanding)
  ON_NOTIFY_REFLECT(TVN_DELETEITEM, &CFileTreeCtrl::OnDeleteItem)
END_MESSAGE_MAP()

namespace {

constexpr int kNameBuffer = MAX_PATH;
// How long HasChildItems searches a folder before assuming it has children.
constexpr DWORD kChildSearchLimitMs = 500;

bool EndsWithNoCase(const CString& text, const char16_t* tail) {
  const int n = static_cast<int>(std::char_traits<char16_t>::length(tail));
  return text.GetLength() >= n && text.Right(n).CompareNoCase(tail) == 0;
}

bool IsAcceptedState(int state) {
  return state == kRecompute || (state >= 0 && state <= 9) || state == 12 || state == 14 || state == 15;
}

// Comparison for SortChildrenCB: folders before files, else the Desktop
// folder's order of the two absolute ids.
int CompareItems(LPARAM first, LPARAM second, LPARAM) {
  auto* a = reinterpret_cast<ShellItemRecord*>(first);
  auto* b = reinterpret_cast<ShellItemRecord*>(second);
  if (!a || !b) return 0;
  if (a->isFolder != b->isFolder) return a->isFolder ? -1 : 1;
  IShellFolder* desktop = FileTreeGlobals.desktopFolder;
  if (!desktop) return 0;
  const HRESULT r = desktop->CompareIDs(0, a->absoluteId, b->absoluteId);
  // CompareIDs puts its ordering in the low 16 bits of the HRESULT, read here as a signed value,
  // so a negative result sorts first before second.
  return static_cast<int16_t>(static_cast<uint16_t>(r & 0xFFFF));
}

// Sets *ok only when both the name lookup and its copy into the buffer succeed; callers must check
// it before trusting the returned text.
CString NameOf(IShellFolder* folder, PCUITEMID_CHILD child, SHGDNF flags, bool* ok) {
  STRRET ret{};
  WCHAR buffer[kNameBuffer] = {};
  *ok = SUCCEEDED(folder->GetDisplayNameOf(child, flags, &ret)) &&
        SUCCEEDED(StrRetToBufW(&ret, child, buffer, kNameBuffer));
  return CString(buffer);
}

// Index of the item's small icon in the system image list, or 0 when SHGetFileInfoW fills nothing
// into the zeroed info.
int IconOf(const ITEMIDLIST* absolute, bool open) {
  SHFILEINFOW info{};
  UINT flags = SHGFI_PIDL | SHGFI_SYSICONINDEX | SHGFI_SMALLICON;
  if (open) flags |= SHGFI_OPENICON;
  SHGetFileInfoW(reinterpret_cast<LPCWSTR>(absolute), 0, &info, sizeof(info), flags);
  return info.iIcon;
}

}  // namespace

// A folder counts as fully ticked in AllTicked, or in AllFiles when it has no subfolders, since
// then its files are all it holds; AllFiles with a null record is not full.
bool IsFullyTicked(int state, const ShellItemRecord* record) {
  return state == AllTicked || (state == AllFiles && record && record->subfolderCount == 0);
}

// Builds a folder state from its counts. Files give 3 when all are ticked, 2 when some are and 0
// when none are; with no files, the result is 3 when every subfolder is full. Any full or partial
// subfolder then adds 12 if all subfolders are full, else 4. For example, 4 of 4 files ticked and
// 1 of 2 subfolders full gives 3 | 4 = 7.
int Derive(const ShellItemRecord& r) {
  int state = 0;
  if (r.fileCount != 0)
    state = r.tickedFileCount == r.fileCount ? 3 : r.tickedFileCount != 0 ? 2 : 0;
  else
    state = r.fullSubfolders == r.subfolderCount ? 3 : 0;
  if (r.fullSubfolders != 0 || r.partialSubfolders != 0) state |= r.fullSubfolders == r.subfolderCount ? 12 : 4;
  return state;
}

CFileTreeCtrl::CFileTreeCtrl() {
  // The Desktop folder is shared by every control through FileTreeGlobals and fetched only when
  // none is held; OnDestroy releases it.
  if (!FileTreeGlobals.desktopFolder) SHGetDesktopFolder(&FileTreeGlobals.desktopFolder);
}

CFileTreeCtrl::~CFileTreeCtrl() {
  // The system image list belongs to the shell, so it is detached rather than destroyed with
  // systemImages.
  systemImages.Detach();
  if (allocator) allocator->Release();
}

// Accepts every name; InsertChildItems filters files with it, and HasChildItems filters what it
// finds on disk.
bool CFileTreeCtrl::AcceptItemName(CString) { return true; }

ShellItemRecord* CFileTreeCtrl::RecordOf(HTREEITEM item) const {
  // The item data is the record pointer stored as lParam at insertion; the Desktop root was
  // inserted without one, so it yields null.
  return item ? reinterpret_cast<ShellItemRecord*>(GetItemData(item)) : nullptr;
}

// ---- the tick maps ----

void CFileTreeCtrl::Store(std::vector<TickEntry>& map, HTREEITEM item, const CString& value) {
  // Each item has at most one entry, and a second Store for it replaces the value.
  for (TickEntry& e : map)
    if (e.item == item) {
      e.value = value;
      return;
    }
  map.push_back({item, value});
}

void CFileTreeCtrl::Remove(std::vector<TickEntry>& map, HTREEITEM item) {
  map.erase(std::remove_if(map.begin(), map.end(), [&](const TickEntry& e) { return e.item == item; }), map.end());
}

// Copies the map's values into out and sorts them. The sort is stable, so values that compare
// equal keep their map order, and a value that is a prefix of another sorts first. Folder values
// start with their mark letter, so 'A' folds to 'a' and sorts ahead of 'f' and 'F'; those two fold
// together and interleave by path.
int CFileTreeCtrl::SortedValues(const std::vector<TickEntry>& map, std::vector<CString>& out) {
  out.clear();
  for (const TickEntry& e : map) out.push_back(e.value);
  // Only A-Z fold; other characters compare by code.
  std::stable_sort(out.begin(), out.end(), [&](const CString& a, const CString& b) {
    const int n = std::min(a.GetLength(), b.GetLength());
    for (int i = 0; i < n; ++i) {
      const char16_t x = platform::AsciiLower(a[i]), y = platform::AsciiLower(b[i]);
      if (x != y) return x < y;
    }
    return a.GetLength() < b.GetLength();
  });
  return static_cast<int>(out.size());
}

int CFileTreeCtrl::GetCheckedFilePaths(std::vector<CString>& paths) const { return SortedValues(tickedFiles, paths); }
int CFileTreeCtrl::GetCheckedFolderPaths(std::vector<CString>& paths) const {
  return SortedValues(tickedFolders, paths);
}

// ---- the owner's buttons ----

void CFileTreeCtrl::TickCountUp() {
  ++FileTreeGlobals.tickCount;
  if (FileTreeGlobals.tickCount == 0) return;
  if (browseButton) browseButton->EnableWindow(TRUE);
  FileTreeGlobals.browseEnabled = 1;
  // Next also needs destinationChosen, while Browse needs only a tick.
  if (FileTreeGlobals.destinationChosen) {
    if (nextButton) nextButton->EnableWindow(TRUE);
    FileTreeGlobals.nextEnabled = 1;
  }
}

void CFileTreeCtrl::DisableOwnerButtons() {
  if (browseButton) browseButton->EnableWindow(FALSE);
  if (nextButton) nextButton->EnableWindow(FALSE);
  FileTreeGlobals.browseEnabled = 0;
  FileTreeGlobals.nextEnabled = 0;
}

void CFileTreeCtrl::TickCountDown() {
  // The count never goes below zero, and reaching zero turns both buttons off.
  if (FileTreeGlobals.tickCount > 0) --FileTreeGlobals.tickCount;
  if (FileTreeGlobals.tickCount == 0) DisableOwnerButtons();
}

void CFileTreeCtrl::RecountTicks() {
  // Without a window there are no items to count.
  if (!m_hWnd) return;
  // Every folder's state against its listed children, bottom up, then the
  // number of items that hold a tick.
  int32_t ticked = 0;
  struct Frame {
    HTREEITEM item;
    bool childrenDone;
  };
  std::vector<Frame> stack;
  for (HTREEITEM top = GetChildItem(TVI_ROOT); top; top = GetNextSiblingItem(top)) stack.push_back({top, false});
  // Each item is visited twice, once to push its children and once to settle it, so 2 x count + 2
  // steps bound the loop.
  const size_t limit = static_cast<size_t>(GetCount()) * 2 + 2;
  size_t steps = 0;
  while (!stack.empty() && steps++ < limit) {
    Frame& f = stack.back();
    if (!f.childrenDone) {
      // childrenDone is set and the item copied before any push, because push_back can reallocate
      // the stack and leave f dangling.
      f.childrenDone = true;
      const HTREEITEM item = f.item;
      for (HTREEITEM c = GetChildItem(item); c; c = GetNextSiblingItem(c)) stack.push_back({c, false});
      continue;
    }
    const HTREEITEM item = f.item;
    stack.pop_back();
    ShellItemRecord* rec = nullptr;
    // Children were settled earlier in this pass, so their states are final when the parent counts
    // them.
    int state = GetItemState(item, &rec);
    // Only folders whose children were listed (fileCount not -1) are recounted; an unlisted folder
    // keeps its own state.
    if (FileTreeGlobals.showFilesMode && rec && rec->isFolder && rec->fileCount != -1) {
      rec->fileCount = rec->tickedFileCount = rec->fullSubfolders = rec->partialSubfolders = 0;
      rec->subfolderCount = 0;
      for (HTREEITEM c = GetChildItem(item); c; c = GetNextSiblingItem(c)) {
        ShellItemRecord* crec = nullptr;
        const int cs = GetItemState(c, &crec);
        // Empty and boxless children count toward nothing.
        if (!crec || cs == Empty || cs == NoBox) continue;
        if (crec->isFolder) {
          ++rec->subfolderCount;
          if (IsFullyTicked(cs, crec))
            ++rec->fullSubfolders;
          else if (cs != Unticked)
            ++rec->partialSubfolders;
        } else {
          ++rec->fileCount;
          if (cs == FileTicked) ++rec->tickedFileCount;
        }
      }
      // A folder left with nothing countable becomes Empty. Mode 0 sets only this item, since its
      // parent is settled later in this same pass.
      const int derived = rec->fileCount == 0 && rec->subfolderCount == 0 ? Empty : Derive(*rec);
      if (derived != state) {
        SetItemState(item, derived, 0);
        state = derived;
      }
    }
    // An item holds a tick in any state except Unticked, Empty, NoBox or a negative one.
    if (state != Unticked && state != Empty && state != NoBox && state >= 0) ++ticked;
  }
  FileTreeGlobals.tickCount = ticked;
  if (ticked == 0) {
    DisableOwnerButtons();
  } else {
    // Stepping back one and calling TickCountUp restores the count while rerunning its button
    // enabling. For example, 5 ticked gives 4, then 5 again with the buttons on.
    --FileTreeGlobals.tickCount;
    TickCountUp();
  }
}

// ---- filling ----

bool CFileTreeCtrl::PopulateTree() {
  // The restore variant always works in folder mode.
  if (restoreVariant) FileTreeGlobals.showFilesMode = 0;
  // Detaching before the new Attach keeps systemImages from destroying the shell's list.
  if (systemImages.GetSafeHandle()) systemImages.Detach();
  SHFILEINFOW info{};
  // With SHGFI_SYSICONINDEX, SHGetFileInfoW returns the system image list itself rather than data
  // about the path.
  auto list = reinterpret_cast<HIMAGELIST>(
      SHGetFileInfoW(u"C:\\", 0, &info, sizeof(info), SHGFI_SYSICONINDEX | SHGFI_SMALLICON));
  if (!list) {
    lastError = u"Cannot retrieve the Handle of SystemImageList!";
    return false;
  }
  systemImages.Attach(list);
  SetImageList(&systemImages, TVSIL_NORMAL);

  stateImages.DeleteImageList();
  // Boxes are 16 by 15 pixels with white as the transparent colour; which strip is loaded depends
  // on the mode.
  stateImages.Create(16, 15, ILC_COLOR24 | ILC_MASK, 16, 1);
  CBitmap strip;
  if (strip.LoadBitmap(FileTreeGlobals.showFilesMode ? kFileModeStateBitmap : kFolderModeStateBitmap))
    stateImages.Add(&strip, RGB(255, 255, 255));
  SetImageList(&stateImages, TVSIL_STATE);
  // What a script's tick and untick aim for: the boxes that show a tick.
  platform::ui::SetTreeTickImages(m_hWnd, {AllFiles, FileTicked, AllTicked}, {0, 1});

  // Records and their strings come from this allocator, so without it nothing is listed.
  if (!allocator && FAILED(SHGetMalloc(&allocator))) return false;
  // Item labels are kept read-only.
  if (GetStyle() & TVS_EDITLABELS) ModifyStyle(TVS_EDITLABELS, 0);
  DeleteAllItems();

  // The Desktop's id serves only for the root's name and icons and is freed again below.
  SHGetSpecialFolderLocation(nullptr, CSIDL_DESKTOP, &FileTreeGlobals.desktopId);
  SHGetFileInfoW(reinterpret_cast<LPCWSTR>(FileTreeGlobals.desktopId), 0, &info, sizeof(info),
                 SHGFI_PIDL | SHGFI_DISPLAYNAME);
  TVINSERTSTRUCTW in{};
  in.hParent = TVI_ROOT;
  in.hInsertAfter = TVI_LAST;
  in.item.mask = TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE;
  in.item.pszText = info.szDisplayName;
  in.item.iImage = IconOf(FileTreeGlobals.desktopId, false);
  in.item.iSelectedImage = IconOf(FileTreeGlobals.desktopId, true);
  rootItem = InsertItem(&in);

  SetWaitCursor();
  // Desktop children are relative to the Desktop, so their ids already serve as absolute ones and
  // no parent id is passed.
  if (FileTreeGlobals.desktopFolder) InsertChildItems(FileTreeGlobals.desktopFolder, nullptr, rootItem);
  RestoreCursor();
  // The root gets no box; SetItemState ignores this call in folder mode.
  SetItemState(rootItem, NoBox, 0);
  Expand(rootItem, TVE_EXPAND);
  ILFree(FileTreeGlobals.desktopId);
  FileTreeGlobals.desktopId = nullptr;
  return true;
}

bool CFileTreeCtrl::InsertChildItems(IShellFolder* folder, const ITEMIDLIST* parentAbsoluteId,
                                     HTREEITEM parentItem) {
  if (!allocator && FAILED(SHGetMalloc(&allocator))) return false;
  if (!folder) return false;
  ShellItemRecord* parent = RecordOf(parentItem);
  // Outside the restore variant, a .zip file, which the shell can present as a folder, is not
  // opened.
  if (!restoreVariant && parent && parent->path && EndsWithNoCase(CString(parent->path), u".zip")) return false;
  const bool fileMode = FileTreeGlobals.showFilesMode != 0;
  IEnumIDList* children = nullptr;
  // Folder mode lists folders only; file mode also lists files and hidden items.
  const SHCONTF what = fileMode ? (SHCONTF_FOLDERS | SHCONTF_NONFOLDERS | SHCONTF_INCLUDEHIDDEN) : SHCONTF_FOLDERS;
  if (FAILED(folder->EnumObjects(m_hWnd, what, &children)) || !children) return false;

  // The root and any folder listed before are being listed again, so their existing children's
  // spare fields are cleared and the final recompute uses mode 3.
  const bool relist = parentItem == rootItem || (parent && parent->fileCount != -1);
  if (relist)
    for (HTREEITEM c = GetChildItem(parentItem); c; c = GetNextSiblingItem(c))
      if (ShellItemRecord* r = RecordOf(c)) r->spare = 0;
  // The parent's counts are rebuilt from zero as children are added; this also marks it listed,
  // since fileCount is no longer -1.
  if (parent)
    parent->subfolderCount = parent->fileCount = parent->tickedFileCount = parent->fullSubfolders =
        parent->partialSubfolders = 0;

  bool accepted = false;
  bool reachedEnd = true;
  for (;;) {
    PITEMID_CHILD child = nullptr;
    ULONG fetched = 0;
    // Children are fetched one at a time; the end of the list or a failed fetch ends the loop
    // normally.
    if (children->Next(1, &child, &fetched) != S_OK || fetched != 1 || !child) break;
    bool okName = false, okPath = false;
    const CString name = NameOf(folder, child, SHGDN_NORMAL, &okName);
    const CString path = NameOf(folder, child, SHGDN_FORPARSING, &okPath);
    FileTreeGlobals.lastDisplayName = name;
    // A child without both names stops the listing early, and the parent is then neither sorted
    // nor given a state.
    if (!okName || !okPath) {
      ILFree(child);
      reachedEnd = false;
      break;
    }
    // The restore variant does not require file-system items, so SFGAO_FILESYSTEM is asked only
    // outside it.
    const SFGAOF asked =
        restoreVariant ? SFGAO_FOLDER | SFGAO_HASSUBFOLDER : SFGAO_FOLDER | SFGAO_FILESYSTEM | SFGAO_HASSUBFOLDER;
    SFGAOF attributes = asked;
    PCUITEMID_CHILD one[] = {child};
    if (FAILED(folder->GetAttributesOf(1, one, &attributes))) attributes = 0;
    // Masking keeps only the asked bits, so an item holding none of them is dropped below.
    attributes &= asked;
    // Skipped here are shortcuts (.lnk, compared case-sensitively), items with none of the asked
    // attributes and, outside the restore variant, names with a double backslash after the first
    // character.
    const bool link = path.GetLength() >= 4 && path.Right(4) == CString(u".lnk");
    const bool networkName = !restoreVariant && name.Find(u"\\\\", 1) >= 1;
    if (link || !attributes || networkName) {
      ILFree(child);
      continue;
    }
    // A .zip is kept but treated as a file.
    if (!restoreVariant && EndsWithNoCase(path, u".zip")) attributes = 0;
    const bool isFolder = (attributes & SFGAO_FOLDER) != 0;
    bool hasChildren = false;
    bool emptyFolder = false;
    if (isFolder) {
      if (IsExcludedPath(path)) {
        ILFree(child);
        continue;
      }
      // Without SFGAO_HASSUBFOLDER the disk is probed. In folder mode every folder still gets an
      // expand button, and OnItemExpanding removes it if nothing is found.
      hasChildren = (attributes & SFGAO_HASSUBFOLDER) ? true : HasChildItems(path);
      // Only the restore variant marks a childless folder Empty.
      emptyFolder = restoreVariant && !hasChildren;
      if (!fileMode) hasChildren = true;
    } else if (!AcceptItemName(path)) {
      ILFree(child);
      continue;
    }
    accepted = true;

    // Raw memory from the shell allocator; FreeRecord gives it back.
    auto* record = static_cast<ShellItemRecord*>(allocator->Alloc(sizeof(ShellItemRecord)));
    if (!record) {
      ILFree(child);
      reachedEnd = false;
      break;
    }
    // A parsing name starting with a drive letter, colon and backslash is kept as the path;
    // outside the restore variant any other is replaced by the display name.
    const bool fsPath = path.GetLength() >= 3 && path[1] == u':' && path[2] == u'\\';
    record->displayName = AllocTaskText(name);
    record->path = AllocTaskText(fsPath || restoreVariant ? path : name);
    record->parentFolder = folder;
    // The record holds its own reference to the folder, released in FreeRecord.
    folder->AddRef();
    record->relativeId = ILClone(child);
    record->absoluteId = ILCombine(parentAbsoluteId, child);
    record->isFolder = isFolder ? 1 : 0;
    // -1 marks a folder whose children are not listed yet; an Empty folder in the restore variant
    // starts at 0, as if listed with none.
    const int32_t counters = emptyFolder ? 0 : -1;
    record->subfolderCount = record->fileCount = record->tickedFileCount = record->fullSubfolders =
        record->partialSubfolders = counters;
    record->spare = 0;
    if (isFolder) {
      // Only folders with children count as subfolders of the parent, while every file counts.
      if (hasChildren && parent) ++parent->subfolderCount;
    } else if (parent) {
      ++parent->fileCount;
    }

    if (!HasExcludedFolderPrefix(name)) {
      TVINSERTSTRUCTW in{};
      in.hParent = parentItem;
      // Items go in at the front; SortChildrenCB orders all children once the listing ends.
      in.hInsertAfter = TVI_FIRST;
      in.item.mask = TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_PARAM | TVIF_CHILDREN;
      WCHAR text[kNameBuffer] = {};
      // The label is cut to MAX_PATH - 1 characters so the buffer keeps its terminator.
      std::char_traits<char16_t>::copy(text, name.GetString(),
                                       std::min<size_t>(static_cast<size_t>(name.GetLength()), kNameBuffer - 1));
      in.item.pszText = text;
      in.item.iImage = IconOf(record->absoluteId, false);
      in.item.iSelectedImage = IconOf(record->absoluteId, true);
      in.item.lParam = reinterpret_cast<LPARAM>(record);
      in.item.cChildren = hasChildren ? 1 : 0;
      if (emptyFolder) {
        in.item.mask |= TVIF_STATE;
        in.item.state = INDEXTOSTATEIMAGEMASK(Empty);
        in.item.stateMask = TVIS_STATEIMAGEMASK;
      }
      // No OnDeleteItem comes for an item that was never inserted, so its record is freed here.
      if (!InsertItem(&in)) FreeRecord(record);
    } else {
      // Not shown; its count stays with the parent.
      FreeRecord(record);
    }
    ILFree(child);
  }
  children->Release();
  if (!reachedEnd) return accepted;

  // A parent with no counted children becomes Empty, and mode 2 passes that only to its ancestors.
  if (parent && parent->fileCount == 0 && parent->subfolderCount == 0) SetItemState(parentItem, Empty, 2);
  TVSORTCB sort{parentItem, &CompareItems, 0};
  SortChildrenCB(&sort);
  // Mode 3 recounts a relisted folder from its children. Mode 1 on a first listing pushes the
  // folder's current tick down to the new children; for example, an AllTicked folder ticks every
  // new file and subfolder.
  SetItemState(parentItem, kRecompute, relist ? 3 : 1);
  return accepted;
}

WCHAR* CFileTreeCtrl::AllocTaskText(const CString& text) {
  const size_t n = static_cast<size_t>(text.GetLength());
  auto* copy = static_cast<WCHAR*>(allocator->Alloc((n + 1) * sizeof(WCHAR)));
  if (!copy) return nullptr;
  std::char_traits<char16_t>::copy(copy, text.GetString(), n);
  copy[n] = 0;
  return copy;
}

// Probes the disk for any entry AcceptItemName takes. A search still going after
// kChildSearchLimitMs is assumed to have children, so a slow folder still gets an expand button.
// The unsigned subtraction of GetTickCount values survives its wrap.
bool CFileTreeCtrl::HasChildItems(const CString& path) {
  const DWORD start = GetTickCount();
  WIN32_FIND_DATAW entry{};
  HANDLE find = FindFirstFileW(path + u"\\*.*", &entry);
  if (find == INVALID_HANDLE_VALUE) return false;
  bool found = false;
  do {
    const CString name(entry.cFileName);
    if (name != CString(u".") && name != CString(u"..") && AcceptItemName(name)) {
      found = true;
      break;
    }
    if (GetTickCount() - start > kChildSearchLimitMs) {
      found = true;
      break;
    }
  } while (FindNextFileW(find, &entry));
  FindClose(find);
  return found;
}

bool CFileTreeCtrl::IsExcludedPath(const CString& path) const {
  // With no exclusions set, nothing is excluded, not even a path that is a file.
  if (excludedFolders.empty()) return false;
  const DWORD attributes = GetFileAttributesW(path);
  // A path that exists but is not a directory is excluded; a missing one falls through to the
  // list, which needs an exact match.
  if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return true;
  return std::find(excludedFolders.begin(), excludedFolders.end(), path) != excludedFolders.end();
}

void CFileTreeCtrl::FreeRecord(ShellItemRecord* record) {
  // Without an allocator nothing is freed, since the record and its strings came from it.
  if (!record || !allocator) return;
  allocator->Free(record->path);
  allocator->Free(record->displayName);
  if (record->parentFolder) record->parentFolder->Release();
  ILFree(record->relativeId);
  ILFree(record->absoluteId);
  allocator->Free(record);
}

// ---- states ----

int CFileTreeCtrl::GetItemState(HTREEITEM item, ShellItemRecord** record) {
  if (!item) {
    lastError = u"NULL item in CFileTreeCtrl::GetItemState!";
    return kRecompute;
  }
  if (record) *record = RecordOf(item);
  // The state image index sits in bits 12 to 15. Index 0 means no box and 1 an unticked box; the
  // rest are returned as they are.
  const UINT image = CTreeCtrl::GetItemState(item, TVIS_STATEIMAGEMASK) >> 12;
  if (image == 0) return NoBox;
  if (image == 1) return Unticked;
  return static_cast<int>(image);
}

// Sets an item's state and keeps the tick maps and counts in line. Mode 0 changes only this item,
// mode 1 also pushes the state down to the children, mode 2 only passes the change up to the
// parents, and mode 3 does both. kRecompute writes no image: with mode 3 it recounts a listed
// folder from its children and derives its state, with mode 1 it pushes the current tick down, and
// otherwise it is refused. Returns false when nothing changed or the state does not fit the item.
bool CFileTreeCtrl::SetItemState(HTREEITEM item, int s, int mode) {
  // Folder mode shows no boxes, so every call succeeds without effect.
  if (!FileTreeGlobals.showFilesMode) return true;
  if (!item) {
    lastError = u"NULL item in CFileTreeCtrl::SetItemState!";
    return false;
  }
  if (!IsAcceptedState(s)) return false;
  ShellItemRecord* rec = nullptr;
  const int cur = GetItemState(item, &rec);
  // Setting the current state again does nothing, which also ends the recursion at children
  // already in that state.
  if (cur == s) return false;
  // A folder never takes FileTicked.
  if (rec && rec->isFolder && s == FileTicked) return false;
  if (rec && !rec->isFolder && s != Unticked && s != FileTicked && s != Empty && s != kRecompute) return false;

  // Only a folder whose children are unlisted keeps its own entry in tickedFolders, marked f, F or
  // A by its state; a listed folder's ticks live in its children.
  if (rec && rec->isFolder && rec->subfolderCount == -1) {
    if (s == Unticked) Remove(tickedFolders, item);
    const char16_t* mark = s == AllFiles ? u"f" : s == AllFolders ? u"F" : s == AllTicked ? u"A" : nullptr;
    if (mark) Store(tickedFolders, item, CString(mark) + rec->path);
  } else if (rec && !rec->isFolder) {
    if (s == FileTicked) Store(tickedFiles, item, CString(rec->path));
    if (s == Unticked) Remove(tickedFiles, item);
  }

  if (s != kRecompute) {
    const UINT image = s == NoBox ? 0 : s == Unticked ? 1 : static_cast<UINT>(s);
    if (!CTreeCtrl::SetItemState(item, INDEXTOSTATEIMAGEMASK(image), TVIS_STATEIMAGEMASK)) return false;
  } else if (mode == 1 && cur != Unticked) {
    s = cur;
  } else if (mode == 3) {
    // Counts are zeroed so the loop below can rebuild them; an unlisted folder keeps -1.
    if (rec && rec->fileCount != -1)
      rec->subfolderCount = rec->fileCount = rec->tickedFileCount = rec->fullSubfolders = rec->partialSubfolders = 0;
  } else {
    return false;
  }
  if (mode == 0) return true;

  const bool down = s == Unticked || s == AllFiles || s == Empty || s == NoBox || s == AllFolders ||
                    s == AllTicked || s == kRecompute;
  if ((mode == 1 || mode == 3) && down) {
    for (HTREEITEM c = GetChildItem(item); c; c = GetNextSiblingItem(c)) {
      ShellItemRecord* crec = nullptr;
      const int cs = GetItemState(c, &crec);
      const bool childFolder = crec && crec->isFolder;
      // Each child folder is recomputed first and then counted by its new state, so the counts
      // build bottom up.
      if (s == kRecompute) {
        if (childFolder) {
          SetItemState(c, kRecompute, 3);
          const int cs2 = GetItemState(c, nullptr);
          if (rec && cs2 != Empty) {
            ++rec->subfolderCount;
            if (IsFullyTicked(cs2, crec))
              ++rec->fullSubfolders;
            else if (cs2 != Unticked)
              ++rec->partialSubfolders;
          }
        } else if (rec && cs != Empty) {
          ++rec->fileCount;
          if (cs == FileTicked) ++rec->tickedFileCount;
        }
        continue;
      }
      // Empty and boxless children are left as they are.
      if (cs == Empty || cs == NoBox) continue;
      switch (s) {
        case Unticked:
          TickCountDown();
          SetItemState(c, Unticked, 3);
          break;
        case AllFiles:
          SetItemState(c, childFolder ? Unticked : FileTicked, 3);
          break;
        case Empty:
        case NoBox:
          SetItemState(c, s, 3);
          break;
        // AllFolders ticks a subfolder fully where it has subfolders of its own or is unlisted
        // (-1), else its files only; files are unticked.
        case AllFolders:
          if (childFolder)
            SetItemState(c, crec->subfolderCount != 0 ? AllTicked : AllFiles, 3);
          else
            SetItemState(c, Unticked, 3);
          break;
        case AllTicked:
          TickCountUp();
          SetItemState(c, childFolder ? AllTicked : FileTicked, 3);
          break;
      }
    }
    if (rec && s == kRecompute) {
      int next = cur;
      if (rec->subfolderCount == 0 && rec->fileCount == 0) {
        next = Empty;
      } else if (rec->fileCount == -1) {
        if (rec->isFolder && cur != Unticked && cur != AllFiles && cur != AllFolders && cur != AllTicked)
          return ToggleItemCheck(item);
        return true;
      } else {
        next = Derive(*rec);
      }
      // Mode 0 sets only this folder, and the return below skips the upward pass.
      if (next != cur) SetItemState(item, next, 0);
      return true;
    }
  }
  if (mode == 1) return true;
  if (s == kRecompute && rec) return true;

  // Upwards.
  const HTREEITEM parentItem = GetParentItem(item);
  if (!parentItem) return false;
  // The root keeps no counts, so changes stop below it.
  if (parentItem == rootItem) return true;
  ShellItemRecord* prec = nullptr;
  const int ps = GetItemState(parentItem, &prec);
  if (ps == NoBox || !prec) return false;
  int next = 0;
  const bool folder = rec && rec->isFolder;
  // Turning Empty takes the item out of the parent's counts according to its old state.
  if (s == Empty) {
    if (!folder) {
      --prec->fileCount;
      if (cur == FileTicked) --prec->tickedFileCount;
    } else {
      --prec->subfolderCount;
      if (IsFullyTicked(cur, rec))
        --prec->fullSubfolders;
      else if (cur != Unticked)
        --prec->partialSubfolders;
    }
    next = ps;
  } else if (cur == Unticked && s == FileTicked) {
    ++prec->tickedFileCount;
  } else if (cur == Unticked && folder) {
    if (IsFullyTicked(s, rec))
      ++prec->fullSubfolders;
    else
      ++prec->partialSubfolders;
  } else if (cur == FileTicked) {
    --prec->tickedFileCount;
  } else if (folder) {
    const bool wasFull = IsFullyTicked(cur, rec);
    const bool isFull = IsFullyTicked(s, rec);
    if (s == Unticked) {
      if (wasFull)
        --prec->fullSubfolders;
      else
        --prec->partialSubfolders;
    } else if (!wasFull && isFull) {
      --prec->partialSubfolders;
      ++prec->fullSubfolders;
    } else if (wasFull && !isFull) {
      ++prec->partialSubfolders;
      --prec->fullSubfolders;
    }
  }
  if (s == Empty && prec->subfolderCount == 0 && prec->fileCount == 0)
    next = Empty;
  else
    next |= Derive(*prec);
  if (next != ps) {
    // Mode 2 carries the change on up one parent at a time; a parent falling to Unticked gives up
    // its own place in the tick count.
    SetItemState(parentItem, next, 2);
    if (next == Unticked) TickCountDown();
  }
  if (FileTreeGlobals.tickCount == 0) DisableOwnerButtons();
  return true;
}

// ---- the click and key actions ----

bool CFileTreeCtrl::IsTickableOnDisk(const ShellItemRecord* record) const {
  // An item is tickable only if its stored path resolves on disk with at least one of these
  // attributes.
  if (!record || !record->path) return false;
  const DWORD attributes = GetFileAttributesW(record->path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  constexpr DWORD kKnown = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                           FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NORMAL;
  return (attributes & kKnown) != 0;
}

// Joins the labels from the item up to the root, each followed by a backslash, and keeps what
// follows the first colon minus the last backslash, walking at most 1024 levels. For "Data" under
// "Disk (C:)" that leaves ")\Data", while a drive label ending in ":)" leaves just ")" and always
// passes. Otherwise the item fails only when its label is missing from that rest and
// IsExcludedFolderName matches it.
bool CFileTreeCtrl::PassesNameTest(HTREEITEM item) {
  CString chain;
  int hops = 0;
  for (HTREEITEM at = item; at && hops++ < 1024; at = GetParentItem(at)) chain = GetItemText(at) + u"\\" + chain;
  const int colon = chain.Find(u':');
  CString rest = colon >= 0 ? chain.Mid(colon + 1) : chain;
  if (!rest.IsEmpty()) rest = rest.Left(rest.GetLength() - 1);
  if (rest == CString(u")")) return true;  // a drive
  const CString label = GetItemText(item);
  return !(rest.Find(label) < 0 && IsExcludedFolderName(label));
}

bool CFileTreeCtrl::ToggleItemCheck(HTREEITEM item) {
  // Folder mode changes no box, and so no count either.
  if (!FileTreeGlobals.showFilesMode) return true;
  if (!item) return false;
  ShellItemRecord* rec = nullptr;
  const int state = GetItemState(item, &rec);
  // This also rules out a missing record, so rec is usable below.
  if (!IsTickableOnDisk(rec)) return false;
  if (!PassesNameTest(item)) return false;
  if (state == NoBox || state == Empty) return false;
  if (state == FileTicked) return UntickItem(item);
  int next = 0;
  // A listed folder shows what its children hold: a click on a partly
  // ticked one ticks all of it (a partial state written on its own would be
  // recomputed from the unchanged children at once).
  if (rec->isFolder && rec->fileCount != -1 && state != Unticked && state != AllFiles && state != AllFolders &&
      state != AllTicked) {
    TickCountUp();
    SetItemState(item, AllTicked, 3);
    return true;
  }
  // A folder in one of the four whole states cycles: Unticked goes to AllTicked, AllTicked and
  // AllFolders go to Unticked, and AllFiles goes to AllTicked if subfolderCount is nonzero
  // (including -1), else to Unticked.
  if (rec->isFolder) {
    switch (state) {
      case Unticked:
        TickCountUp();
        next = AllTicked;
        break;
      case AllFiles:
        next = rec->subfolderCount != 0 ? AllTicked : Unticked;
        break;
      case AllFolders:
        next = Unticked;
        break;
      case AllTicked:
        TickCountDown();
        next = Unticked;
        break;
      default:
        // Any other folder state is ticked further by TickItem.
        return TickItem(item);
    }
  } else {
    return TickItem(item);
  }
  // Mode 3 applies the state to the children and reports it to the parents.
  SetItemState(item, next, 3);
  return true;
}

// Steps a state one tick further. Unticked becomes AllFiles for a folder or FileTicked for a file;
// 2, 6 and 14 add 1, 3 and 7 become AllTicked, and 4 and 12 add 3, so 12 becomes 15. FileTicked
// and AllTicked stay as they are.
bool CFileTreeCtrl::TickItem(HTREEITEM item) {
  // Folder mode changes no box, and so no count either.
  if (!FileTreeGlobals.showFilesMode) return true;
  ShellItemRecord* rec = nullptr;
  const int state = GetItemState(item, &rec);
  if (state == Empty || state == NoBox || state < 0) return false;
  if (state == FileTicked || state == AllTicked) return true;
  int next = 0;
  switch (state) {
    case Unticked: next = rec && rec->isFolder ? AllFiles : FileTicked; break;
    case 2: case 6: case 14: next = state + 1; break;
    case 3: case 7: next = AllTicked; break;
    case 4: case 12: next = state + 3; break;
    default: next = 0;
  }
  TickCountUp();
  SetItemState(item, next, 3);
  return true;
}

// Steps a state back: 2, 6 and 14 lose 2, and 3, 7 and 15 lose 3, so 7 becomes 4 and 15 becomes
// 12; any other ticked state becomes 0.
bool CFileTreeCtrl::UntickItem(HTREEITEM item) {
  // Folder mode changes no box, and so no count either.
  if (!FileTreeGlobals.showFilesMode) return true;
  const int state = GetItemState(item, nullptr);
  if (state == Empty || state == NoBox || state < 0) return false;
  if (state == Unticked) return true;
  int next = 0;
  switch (state) {
    case 2: case 6: case 14: next = state - 2; break;
    case 3: case 7: case 15: next = state - 3; break;
    default: next = 0;
  }
  TickCountDown();
  SetItemState(item, next, 3);
  return true;
}

// The shifted click favours subfolders. An unticked folder goes to AllFolders when subfolderCount
// is nonzero, else to AllTicked; AllFolders goes on to AllTicked, and AllFiles or AllTicked clear.
// An unticked file is ticked, and any other state is stepped back by UntickItem.
bool CFileTreeCtrl::ShiftToggleItem(HTREEITEM item) {
  // Folder mode changes no box, and so no count either.
  if (!FileTreeGlobals.showFilesMode) return true;
  ShellItemRecord* rec = nullptr;
  const int state = GetItemState(item, &rec);
  if (state == Empty || state == NoBox || state < 0) return false;
  const bool folder = rec && rec->isFolder;
  if (!folder && state == Unticked) return TickItem(item);
  int next = 0;
  // A listed folder in a partial state is cleared with its children (see
  // ToggleItemCheck).
  const bool partial = state != Unticked && state != AllFiles && state != AllFolders && state != AllTicked;
  if (folder && rec->fileCount != -1 && partial) {
    TickCountDown();
    SetItemState(item, Unticked, 3);
    return true;
  }
  if (folder && state == Unticked)
    next = rec->subfolderCount != 0 ? AllFolders : AllTicked;
  else if (state == AllFolders)
    next = AllTicked;
  else if (state == AllFiles || state == AllTicked)
    next = Unticked;
  else
    return UntickItem(item);
  SetItemState(item, next, 3);
  return true;
}

// ---- messages ----

BOOL CFileTreeCtrl::PreTranslateMessage(MSG* msg) {
  // Double clicks neither expand nor toggle.
  if (msg && msg->message == WM_LBUTTONDBLCLK && msg->hwnd == m_hWnd) msg->message = WM_NULL;
  return CTreeCtrl::PreTranslateMessage(msg);
}

// Fills the tree once the window exists; a failed fill does not fail creation.
int CFileTreeCtrl::OnCreate(void* create) {
  const int result = CTreeCtrl::OnCreate(create);
  PopulateTree();
  return result;
}

// Runs before the destructor, which is where allocator is released, so the records freed through
// OnDeleteItem can still use it. The shared Desktop folder is released and nulled so the next
// control fetches it again.
void CFileTreeCtrl::OnDestroy() {
  // Every item's record (names, item lists, its folder) goes with it
  // (OnDeleteItem): the control's own end announces none of them.
  DeleteAllItems();
  excludedFolders.clear();
  if (FileTreeGlobals.desktopFolder) {
    FileTreeGlobals.desktopFolder->Release();
    FileTreeGlobals.desktopFolder = nullptr;
  }
  CTreeCtrl::OnDestroy();
}

void CFileTreeCtrl::OnLButtonDown(UINT flags, CPoint point) {
  UINT where = 0;
  const HTREEITEM item = HitTest(point, &where);
  // Only a click on the box toggles; any other click gets the tree's normal handling.
  if (!item || !(where & TVHT_ONITEMSTATEICON)) {
    CTreeCtrl::OnLButtonDown(flags, point);
    return;
  }
  if (flags & MK_SHIFT)
    ShiftToggleItem(item);
  else
    ToggleItemCheck(item);
  // RecountTicks settles every listed folder and the tick count before the owner is told.
  RecountTicks();
  if (CWnd* parent = GetParent()) {
    NMTREEVIEWW nm{};
    nm.hdr.hwndFrom = m_hWnd;
    nm.hdr.idFrom = static_cast<UINT_PTR>(GetDlgCtrlID());
    // The notice carries only its header; the item fields stay zero.
    nm.hdr.code = TreeCheckChanged;
    parent->SendMessage(WM_NOTIFY, nm.hdr.idFrom, reinterpret_cast<LPARAM>(&nm));
  }
}

void CFileTreeCtrl::OnKeyDown(UINT key, UINT repeat, UINT flags) {
  if (key != VK_SPACE) {
    CTreeCtrl::OnKeyDown(key, repeat, flags);
    return;
  }
  // With no selection GetSelectedItem gives null, which ToggleItemCheck rejects.
  ToggleItemCheck(GetSelectedItem());
  RecountTicks();
}

// Right clicks are swallowed, so the tree's default handling for them never runs.
void CFileTreeCtrl::OnRButtonDown(UINT, CPoint) {}

void CFileTreeCtrl::OnItemExpanding(NMHDR* header, LRESULT* result) {
  *result = 0;
  auto* nm = reinterpret_cast<NMTREEVIEWW*>(header);
  const HTREEITEM item = nm->itemNew.hItem;
  // Collapsing is allowed except for the root, which stays open.
  if ((nm->action & 0x3) == TVE_COLLAPSE) {
    if (item == rootItem) *result = 1;
    return;
  }
  // Children are listed only on the first expansion.
  if (CTreeCtrl::GetItemState(item, TVIS_EXPANDEDONCE) & TVIS_EXPANDEDONCE) return;
  ShellItemRecord* rec = RecordOf(item);
  if (!rec || !rec->parentFolder) return;
  IShellFolder* sub = nullptr;
  if (FAILED(rec->parentFolder->BindToObject(rec->relativeId, nullptr, IID_IShellFolder,
                                             reinterpret_cast<void**>(&sub))) ||
      !sub)
    return;
  SetWaitCursor();
  // A listing that accepted a child drops the folder's own tickedFolders entry, since its tick now
  // lives in the listed children; a listing that found nothing removes the expand button.
  if (InsertChildItems(sub, rec->absoluteId, item)) {
    Remove(tickedFolders, item);
  } else {
    TVITEMW it{};
    it.mask = TVIF_CHILDREN;
    it.hItem = item;
    it.cChildren = 0;
    SetItem(&it);
  }
  sub->Release();
  RestoreCursor();
  RecountTicks();
}

// Every deleted item, including each one DeleteAllItems removes, leaves both tick maps and frees
// its record; the root has none, and FreeRecord ignores null.
void CFileTreeCtrl::OnDeleteItem(NMHDR* header, LRESULT* result) {
  *result = 0;
  auto* nm = reinterpret_cast<NMTREEVIEWW*>(header);
  auto* record = reinterpret_cast<ShellItemRecord*>(nm->itemOld.lParam);
  Remove(tickedFiles, nm->itemOld.hItem);
  Remove(tickedFolders, nm->itemOld.hItem);
  FreeRecord(record);
}
