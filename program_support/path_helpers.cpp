/*
 * Splits paths and runs a file name search one at a time. The search handle lives in
 * CurrentNameSearch: FindFirstName closes any earlier search before opening its own, FindNextName
 * continues it, and CloseFind releases it. Each returns an empty text when there is no name.
 */
#include "program_support/path_helpers.h"

#include <cstring>

#include "platform/core/fresh_state.h"
#include "platform/fs/file_api.h"
#include "program_support/registry_readers.h"

HANDLE CurrentNameSearch = INVALID_HANDLE_VALUE;
DRUM_FRESH_STATE(CurrentNameSearch);

namespace {

// Longest text the search accepts (its buffer holds 520 characters).
constexpr int kSearchTextLimit = 519;

CString FoundName(const WIN32_FIND_DATAW& data) {
  // Stops at MAX_PATH even when cFileName holds no terminator.
  int length = 0;
  while (length < static_cast<int>(MAX_PATH) && data.cFileName[length]) ++length;
  return CString(data.cFileName, length);
}

}  // namespace

CString GetPathLeaf(const CString& path) {
  int base = 0;
  if (path.GetLength() >= 2 && path[0] == u'\\' && path[1] == u'\\') {
    // A network path: the server part does not count.
    const int after_server = path.Find(u'\\', 2);
    // For \\srv\share the backslash after srv is at 5, so base is 6 and the leaf is share; \\srv
    // alone gives base 2 and srv.
    base = after_server >= 0 ? after_server + 1 : 2;
  }
  int last = -1;
  for (int i = path.GetLength() - 1; i >= base && i > 0; --i) {
    if (path[i] == u'\\') {
      last = i;
      break;
    }
  }
  if (last < 0) return path.Mid(base);
  return path.Mid(last + 1);
}

CString GetParentPath(const CString& path) {
  const int last = path.ReverseFind(u'\\');
  // No backslash, or one only at index 0, means no parent; C:\a gives C:.
  if (last < 1) return CString();
  return path.Left(last);
}

WCHAR* AllocWideCopy(const CString& text) {
  const size_t length = static_cast<size_t>(text.GetLength());
  // One extra zeroed character keeps the copy terminated; the result is null when the allocation
  // fails, and FreeBlock releases it.
  auto* copy = static_cast<WCHAR*>(AllocZeroed(length + 1, sizeof(WCHAR)));
  if (copy && length) std::memcpy(copy, text.GetString(), length * sizeof(WCHAR));
  return copy;
}

CString FindFirstName(const CString& pattern) {
  CloseFind();
  if (pattern.GetLength() > kSearchTextLimit) return CString();
  WIN32_FIND_DATAW data{};
  HANDLE search = FindFirstFileW(pattern, &data);
  if (search == INVALID_HANDLE_VALUE) return CString();
  CurrentNameSearch = search;
  return FoundName(data);
}

CString FindNextName() {
  if (CurrentNameSearch == INVALID_HANDLE_VALUE) return CString();
  WIN32_FIND_DATAW data{};
  if (!FindNextFileW(CurrentNameSearch, &data)) return CString();
  return FoundName(data);
}

void CloseFind() {
  if (CurrentNameSearch != INVALID_HANDLE_VALUE) FindClose(CurrentNameSearch);
  CurrentNameSearch = INVALID_HANDLE_VALUE;
}
