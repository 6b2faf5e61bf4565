/*
 * Converts between a list of ExtendedAttribute values and the record layout the header describes,
 * in either packing. PackExtendedAttributes lays the records end to end at 4-byte boundaries and
 * writes each one's next offset. ParseExtendedAttributes follows those offsets back, checking
 * every length against what is left of the buffer before it reads.
 */
#include "platform/fs/extended_attributes.h"

#include "platform/core/error.h"

namespace platform::fs {

namespace {

// Rounds up to a multiple of 4: padded(13) is 16, padded(16) stays 16.
size_t padded(size_t n) { return (n + 3) & ~size_t{3}; }

// Reads a little-endian value byte by byte, so neither alignment nor host byte order matters.
uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

std::vector<uint8_t> PackExtendedAttributes(const std::vector<ExtendedAttribute>& attributes, EaPacking packing) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < attributes.size(); ++i) {
    const ExtendedAttribute& a = attributes[i];
    // Unpadded length: header, name, its NUL, value; a name "A" with 3 value bytes gives 8+1+1+3 =
    // 13, padded to 16.
    const size_t record = kEaRecordHeader + a.name.size() + 1 + a.value.size();
    const size_t size = padded(record);
    const bool last = i + 1 == attributes.size();
    // Only the last record of a query list gets offset 0 and is left unpadded.
    const uint32_t next = last && packing == EaPacking::Query ? 0 : static_cast<uint32_t>(size);
    const size_t at = out.size();
    // resize zero-fills, which supplies the name's NUL and the padding bytes.
    out.resize(at + (last && packing == EaPacking::Query ? record : size), 0);
    uint8_t* p = out.data() + at;
    for (int b = 0; b < 4; ++b) p[b] = static_cast<uint8_t>(next >> (8 * b));
    p[4] = a.flags;
    p[5] = static_cast<uint8_t>(a.name.size());
    p[6] = static_cast<uint8_t>(a.value.size());
    p[7] = static_cast<uint8_t>(a.value.size() >> 8);
    for (size_t k = 0; k < a.name.size(); ++k) p[kEaRecordHeader + k] = static_cast<uint8_t>(a.name[k]);
    for (size_t k = 0; k < a.value.size(); ++k) p[kEaRecordHeader + a.name.size() + 1 + k] = a.value[k];
  }
  return out;
}

DWORD ParseExtendedAttributes(const uint8_t* data, size_t size, EaPacking packing,
                              std::vector<ExtendedAttribute>* attributes) {
  attributes->clear();
  if (size > kMaxEaListBytes) return ERROR_INVALID_DATA;
  size_t at = 0;
  while (at < size) {
    if (size - at < kEaRecordHeader) return ERROR_INVALID_DATA;
    const uint8_t* p = data + at;
    const uint32_t next = le32(p);
    const size_t name_length = p[5];
    const size_t value_length = static_cast<size_t>(p[6] | p[7] << 8);
    const size_t record = kEaRecordHeader + name_length + 1 + value_length;
    // Written as record > size - at so at + record cannot overflow.
    if (name_length == 0 || record > size - at) return ERROR_INVALID_DATA;
    if (p[kEaRecordHeader + name_length] != 0) return ERROR_INVALID_DATA;
    ExtendedAttribute a;
    a.flags = p[4];
    a.name.assign(reinterpret_cast<const char*>(p + kEaRecordHeader), name_length);
    if (a.name.find('\0') != std::string::npos) return ERROR_INVALID_DATA;
    a.value.assign(p + kEaRecordHeader + name_length + 1, p + record);
    attributes->push_back(std::move(a));
    // A Stored list whose offset is 0 falls through and fails the next check, since 0 < record.
    if (packing == EaPacking::Query && next == 0) return ERROR_SUCCESS;
    // Each offset moves past its own record and stays inside the buffer.
    if (next < record || next > size - at) return ERROR_INVALID_DATA;
    at += next;
  }
  // A query's list ends with a record whose offset is 0, never at the
  // buffer's end; a stored list ends exactly there.
  return packing == EaPacking::Stored ? ERROR_SUCCESS : ERROR_INVALID_DATA;
}

}  // namespace platform::fs
