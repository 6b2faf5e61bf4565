// The byte layout of a program's version block, and its one writer: the
// resource compiler lays out the programs' blocks with it, and the platform
// builds the blocks it registers for program files with it.
//
// Layout (all little-endian, every node starting on a 4-byte boundary):
//   node  +0x00 WORD length       the node with its children, in bytes; the
//                                 padding after a node belongs to no node
//         +0x02 WORD value_length bytes for binary values, UTF-16 units
//                                 (terminator included) for text values
//         +0x04 WORD type         0 binary, 1 text
//         +0x06 key               UTF-16, zero-terminated, then padding to 4
//         value                   then padding to 4
//         children                nodes
// The root "VS_VERSION_INFO" holds VS_FIXEDFILEINFO as its value and the
// children "StringFileInfo" (one table per language, such as "040904b0",
// holding the "FileVersion", "ProductName" ... texts) and "VarFileInfo" (the
// "Translation" pairs). A text node whose key has 11 characters (FileVersion,
// ProductName) has its value 13 units after the key's start, one of 15
// characters (FileDescription) 17 units after: key, terminator, one padding
// unit. Readers that scan the raw block depend on that.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/types.h"

constexpr DWORD VS_FFI_SIGNATURE = 0xFEEF04BD;
constexpr DWORD VS_FFI_STRUCVERSION = 0x00010000;
constexpr DWORD VS_FFI_FILEFLAGSMASK = 0x0000003F;
constexpr DWORD VOS_NT_WINDOWS32 = 0x00040004;
constexpr DWORD VFT_APP = 0x00000001;
constexpr DWORD VFT_DLL = 0x00000002;

struct VS_FIXEDFILEINFO {
  DWORD dwSignature;         // +0x00 VS_FFI_SIGNATURE
  DWORD dwStrucVersion;      // +0x04
  DWORD dwFileVersionMS;     // +0x08 major << 16 | minor
  DWORD dwFileVersionLS;     // +0x0c build << 16 | revision
  DWORD dwProductVersionMS;  // +0x10
  DWORD dwProductVersionLS;  // +0x14
  DWORD dwFileFlagsMask;     // +0x18
  DWORD dwFileFlags;         // +0x1c
  DWORD dwFileOS;            // +0x20
  DWORD dwFileType;          // +0x24
  DWORD dwFileSubtype;       // +0x28
  DWORD dwFileDateMS;        // +0x2c
  DWORD dwFileDateLS;        // +0x30
};                           // 0x34 bytes
static_assert(sizeof(VS_FIXEDFILEINFO) == 0x34);

namespace platform {

constexpr WORD kVersionBinary = 0;
constexpr WORD kVersionText = 1;

// One node of a block to write, with its value as stored.
struct VersionBlockNode {
  std::u16string key;
  WORD type = kVersionText;
  std::vector<uint8_t> value;
  WORD value_length = 0;  // bytes for binary values, UTF-16 units for text
  std::vector<VersionBlockNode> children;
};

// A text value: the UTF-16 units and their terminator.
VersionBlockNode VersionTextNode(std::u16string key, std::u16string_view text);
// A binary value of 16-bit words.
VersionBlockNode VersionWordsNode(std::u16string key, const std::vector<WORD>& words);

// The root "VS_VERSION_INFO" node holding `fixed` and `children`.
VersionBlockNode VersionRootNode(const VS_FIXEDFILEINFO& fixed, std::vector<VersionBlockNode> children);

// The block's bytes; empty when a node would exceed the 64 KiB its length
// word holds.
std::vector<uint8_t> WriteVersionBlock(const VersionBlockNode& root);

}  // namespace platform
