/*
 * Registry readers that end the program when a key can be neither opened nor created, plus a
 * zeroing allocator whose total counts every byte it hands out. FreeBlock never lowers that total.
 */
#include "program_support/registry_readers.h"

#include <cstdlib>
#include <cstring>

#include "platform/core/fresh_state.h"
#include "platform/core/process_exit.h"
#include "platform/registry/registry.h"
#include "platform/ui/message_box.h"
#include "program_support/language_table.h"
#include "program_support/shell_state.h"

uint64_t AllocatedByteTotal = 0;
CString RegistryErrorText;
DRUM_FRESH_STATE(AllocatedByteTotal, RegistryErrorText);

namespace {

constexpr DWORD kValueBufferSize = 512;

// Opens (creating when missing) the key for query access; a key that can be
// neither opened nor created ends the program after the registry message.
HKEY OpenKeyOrExit(HKEY root, LPCWSTR keyPath) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(root, keyPath, 0, nullptr, 0, KEY_QUERY_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS) {
    // LookupString returns IDS_regerror itself when no language table holds that key.
    MessageBoxW(nullptr, RegistryErrorText.IsEmpty() ? LookupString(u"IDS_regerror") : RegistryErrorText,
                ShellState.messageCaption, MB_OK);
    ExitProcess(0);
  }
  return key;
}

}  // namespace

int32_t ReadRegistryByte(HKEY root, LPCWSTR keyPath, LPCWSTR valueName) {
  HKEY key = OpenKeyOrExit(root, keyPath);
  BYTE data[kValueBufferSize] = {};
  DWORD size = sizeof data;
  // A value larger than the 512-byte buffer fails the query and reads 0.
  const LSTATUS status = RegQueryValueExW(key, valueName, nullptr, nullptr, data, &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) return 0;
  // Only the low 7 bits of the first byte count: a stored 0xC8 reads 0x48, which is 72.
  return data[0] & 0x7F;
}

CString ReadRegistryString(HKEY root, LPCWSTR keyPath, LPCWSTR valueName) {
  HKEY key = OpenKeyOrExit(root, keyPath);
  WCHAR data[kValueBufferSize / sizeof(WCHAR)] = {};
  DWORD size = sizeof data;
  const LSTATUS status = RegQueryValueExW(key, valueName, nullptr, nullptr, reinterpret_cast<BYTE*>(data), &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) return CString();
  // The data may lack its terminator; never read past what was stored.
  int length = 0;
  // size is in bytes; at most 256 characters fit, and a longer value reads as empty.
  const int stored = static_cast<int>(size / sizeof(WCHAR));
  while (length < stored && data[length]) ++length;
  return CString(data, length);
}

void ShowDebugMessage(int32_t flag, const CString& text) {
  (void)flag;
  (void)text;
}

void* AllocZeroed(size_t count, size_t size) {
  // When count times size would pass SIZE_MAX, the call returns null before anything is allocated.
  if (size != 0 && count > SIZE_MAX / size) return nullptr;
  // A zero count or size is raised to 1 for calloc, so a zero request still gets a block while the
  // total gains 0.
  void* block = std::calloc(count ? count : 1, size ? size : 1);
  if (block) AllocatedByteTotal += static_cast<uint64_t>(count) * size;
  return block;
}

void FreeBlock(void* block) { std::free(block); }
