// Version resources: the registry of version blocks by program file, the
// platform calls that read them, and a builder of the usual block. The byte
// layout and its writer are in platform/core/version_block_layout.h.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/error.h"
#include "platform/core/types.h"
#include "platform/core/version_block_layout.h"

constexpr DWORD ERROR_RESOURCE_DATA_NOT_FOUND = 1812;
constexpr DWORD ERROR_RESOURCE_TYPE_NOT_FOUND = 1813;

DWORD GetFileVersionInfoSizeW(LPCWSTR file_name, LPDWORD handle);
BOOL GetFileVersionInfoW(LPCWSTR file_name, DWORD handle, DWORD length, LPVOID data);
// `block` is a buffer filled by GetFileVersionInfoW; its root length bounds every read.
BOOL VerQueryValueW(LPCVOID block, LPCWSTR sub_block, LPVOID* buffer, UINT* length);

namespace platform::process {

struct VersionInfo {
  WORD file_version[4] = {1, 0, 0, 0};
  WORD product_version[4] = {1, 0, 0, 0};
  DWORD file_flags = 0;
  DWORD file_os = VOS_NT_WINDOWS32;
  DWORD file_type = VFT_APP;
  std::u16string string_table = u"040904b0";  // language and code page, as hex text
  // The texts in block order (CompanyName, FileDescription, FileVersion, ...).
  std::vector<std::pair<std::u16string, std::u16string>> strings;
  // Language and code-page pairs of VarFileInfo\Translation.
  std::vector<std::pair<WORD, WORD>> translations = {{0x0409, 0x04B0}};
};

// The block's bytes; empty when a node would exceed the 64 KiB a length word holds.
std::vector<uint8_t> BuildVersionBlock(const VersionInfo& info);

// Registers the version block of a program file: by full path on the
// simulated PC ("C:\Program Files\Drum\Drum.exe") or by file name alone
// ("Drum.exe"), which matches that name in any folder.
void RegisterVersionBlock(const std::u16string& path_or_name, std::vector<uint8_t> block);
void UnregisterVersionBlock(const std::u16string& path_or_name);

// Finds a value as VerQueryValueW does, within `size` bytes of `block`.
// Returns false for a missing value or a damaged block (a node that does not
// fit its parent, a key without terminator, links deeper than 8 levels).
bool FindVersionValue(const uint8_t* block, size_t size, std::u16string_view sub_block, const uint8_t** value,
                      UINT* length);

}  // namespace platform::process
