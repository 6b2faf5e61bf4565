// The two packings of a list of extended attributes (EAs). Each record:
//   +0  uint32  offset of the next record from this one
//   +4  uint8   flags (0x80: the item cannot be understood without it)
//   +5  uint8   name length in bytes (without its NUL)
//   +6  uint16  value length in bytes
//   +8  the name, a NUL, then the value; the record padded to 4 bytes.
// As NTFS stores them (its $EA attribute), every record's offset is its own
// padded size, the last one's too; as a query hands them to a program
// (FILE_FULL_EA_INFORMATION), the last record's offset is 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/core/types.h"
#include "platform/fs/volume_driver.h"

namespace platform::fs {

enum class EaPacking { Stored = 0, Query = 1 };

constexpr size_t kEaRecordHeader = 8;
// A value is counted in 16 bits; a whole list is at most 64 KiB.
constexpr size_t kMaxEaListBytes = 65536;

std::vector<uint8_t> PackExtendedAttributes(const std::vector<ExtendedAttribute>& attributes, EaPacking packing);

// ERROR_SUCCESS, or ERROR_INVALID_DATA naming nothing further when a record
// does not fit the buffer, has an empty or over-long name, a name without
// its NUL, an offset that does not move on, or (Stored) a list whose last
// record does not end the buffer. Never reads outside `data`.
DWORD ParseExtendedAttributes(const uint8_t* data, size_t size, EaPacking packing,
                              std::vector<ExtendedAttribute>* attributes);

}  // namespace platform::fs
