/*
 * Parses ISO 9660 and El Torito structures out of byte buffers the caller has already read:
 * directory records, the fields of primary and supplementary volume descriptors, the boot
 * catalog's default entry, and Windows loader names inside a boot image. Identifiers become file
 * names in two steps. DecodeIsoNameUnchecked strips the version suffix and, for plain names, the
 * trailing dot. DecodeIsoName then refuses names that would leave their folder. Nothing here reads
 * files; descriptor and catalog parsers read fixed offsets of a whole block.
 */
#include "usbwriter/iso/iso_records.h"

#include <cstring>
#include <vector>

#include "platform/core/code_page.h"
#include "platform/core/little_endian.h"

namespace {

// The root directory record lies at byte 156 of a descriptor and is 34 bytes long, so its parse is
// bounded to those bytes alone.
constexpr size_t kRootRecordOffset = 156;
constexpr size_t kRootRecordSize = 34;
constexpr size_t kLoaderScanStart = 405;
constexpr size_t kLoaderScanEnd = 512;

// Removes ";digits" at the end of a name (the file version).
void StripVersion(std::u16string* name) {
  // Only the last ';' counts, and only when digits alone follow it: "A.TXT;1" becomes "A.TXT",
  // "A;B" stays, and "A;" becomes "A" because the empty digit run passes the loop.
  size_t semicolon = name->rfind(u';');
  if (semicolon == std::u16string::npos) return;
  for (size_t i = semicolon + 1; i < name->size(); ++i) {
    if ((*name)[i] < u'0' || (*name)[i] > u'9') return;
  }
  name->resize(semicolon);
}

bool IsSafeName(const std::u16string& name) {
  // Rejects what could name another folder or a drive: empty, "." and "..", control characters,
  // both slashes and the colon.
  if (name.empty() || name == u"." || name == u"..") return false;
  for (char16_t c : name) {
    if (c < 0x20 || c == u'\\' || c == u'/' || c == u':') return false;
  }
  return true;
}

bool Contains(const uint8_t* text, size_t length, const char* word) {
  size_t n = strlen(word);
  // A word longer than `length` never enters the loop and gives false.
  for (size_t i = 0; i + n <= length; ++i) {
    if (memcmp(text + i, word, n) == 0) return true;
  }
  return false;
}

// Looks for `word` in the strings from byte 405 on (see FindWindowsLoaderNames).
bool LoaderStringsContain(const uint8_t* image, size_t size, const char* word) {
  size_t end = size < kLoaderScanEnd ? size : kLoaderScanEnd;
  // A string may fill the sector up to byte 511; its terminating zero then
  // lies at byte 512, past the sector (or the image ends there).
  const size_t search_end = size < kLoaderScanEnd + 1 ? size : kLoaderScanEnd + 1;
  size_t position = kLoaderScanStart;
  // Each pass takes one zero-terminated string. With a 512-byte image and position 500, a zero at
  // byte 512 gives length 12, which equals 512 - 500 and is accepted. With no zero up to byte 512,
  // length is 13 and the search stops.
  while (position < end) {
    const void* zero = memchr(image + position, 0, search_end - position);
    size_t length = zero ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - (image + position))
                         : search_end - position;
    if (length > kLoaderScanEnd - position) return false;  // the string would reach past byte 511
    // Two zeros in a row end the strings, so nothing after an empty string is searched.
    if (length == 0) return false;
    if (Contains(image + position, length, word)) return true;
    position += length + 1;
  }
  return false;
}

}  // namespace

bool ParseDirectoryRecord(const uint8_t* buffer, size_t size, size_t position, IsoDirectoryRecord* record) {
  *record = IsoDirectoryRecord{};
  if (position >= size) return false;
  const uint8_t* p = buffer + position;
  size_t remaining = size - position;
  record->recordLength = p[0];
  // Padding at the end of a block: true with length 0 tells the caller to go on at the next block.
  if (record->recordLength == 0) return true;
  // kIsoDirectoryRecordMin - 1 is 33, so a record with an empty identifier is still accepted as
  // long as it fits in what remains.
  if (record->recordLength < kIsoDirectoryRecordMin - 1 || record->recordLength > remaining) return false;
  record->extendedAttributeLength = p[1];
  record->extentBlock = platform::ReadLe32(p + 2);
  record->dataLength = platform::ReadLe32(p + 10);
  memcpy(record->recordingDate, p + 18, sizeof(record->recordingDate));
  record->flags = p[25];
  record->volumeSequenceNumber = platform::ReadLe16(p + 28);
  record->identifierLength = p[32];
  // The identifier must end inside the record: a 34-byte record allows an identifier length of at
  // most 1.
  if (33u + record->identifierLength > record->recordLength) return false;
  memcpy(record->identifier, p + 33, record->identifierLength);
  return true;
}

void ParseVolumeDescriptor(const uint8_t descriptor[kIsoBlockSize], IsoVolumeDescriptor* out) {
  out->volumeSpaceSize = platform::ReadLe32(descriptor + 80);
  out->volumeSetSize = platform::ReadLe16(descriptor + 120);
  out->volumeSequenceNumber = platform::ReadLe16(descriptor + 124);
  out->logicalBlockSize = platform::ReadLe16(descriptor + 128);
  out->pathTableBlock = platform::ReadLe32(descriptor + 140);
  // On failure the root is cleared, so callers see extent block 0 and length 0 rather than
  // half-parsed fields.
  if (!ParseDirectoryRecord(descriptor + kRootRecordOffset, kRootRecordSize, 0, &out->root)) {
    out->root = IsoDirectoryRecord{};
  }
}

bool IsJolietDescriptor(const uint8_t descriptor[kIsoBlockSize]) {
  const uint8_t* escape = descriptor + 88;
  // Any of the three UCS-2 levels counts; other escape sequences leave the descriptor not Joliet.
  return escape[0] == '%' && escape[1] == '/' && (escape[2] == '@' || escape[2] == 'C' || escape[2] == 'E');
}

uint32_t BootCatalogBlock(const uint8_t descriptor[kIsoBlockSize]) { return platform::ReadLe32(descriptor + 71); }

void ParseBootEntry(const uint8_t catalog[kIsoBlockSize], ElToritoBootEntry* out) {
  // The default entry is the catalog's second 32-byte entry, after the validation entry.
  const uint8_t* entry = catalog + 32;
  out->mediaType = entry[1] & 0x0F;
  out->loadSegment = platform::ReadLe16(entry + 2);
  out->sectorCount = platform::ReadLe16(entry + 6);
  out->loadBlock = platform::ReadLe32(entry + 8);
}

WindowsLoaderNames FindWindowsLoaderNames(const uint8_t* image, size_t size) {
  WindowsLoaderNames names;
  names.bootmgr = LoaderStringsContain(image, size, "BOOTMGR");
  // CDBOOT is looked for only when BOOTMGR is absent, so at most one of the two flags is set.
  if (!names.bootmgr) names.cdboot = LoaderStringsContain(image, size, "CDBOOT");
  return names;
}

CString ConvertShiftJisName(const uint8_t* text, size_t length) {
  const void* zero = memchr(text, 0, length);
  // The bytes after the first zero are ignored.
  if (zero) length = static_cast<const uint8_t*>(zero) - text;
  if (length == 0) return CString();
  std::vector<WCHAR> wide(length + 1, 0);
  int n = MultiByteToWideChar(932, 0, reinterpret_cast<const char*>(text), static_cast<int>(length), wide.data(),
                              static_cast<int>(wide.size()));
  // A conversion failure gives an empty name, as for an empty identifier.
  if (n <= 0) return CString();
  return CString(wide.data(), n);
}

CString DecodeIsoName(const uint8_t* identifier, size_t length, bool joliet) {
  CString name = DecodeIsoNameUnchecked(identifier, length, joliet);
  // An empty result means "do not create", so callers can skip such records.
  if (!IsSafeName(name.str())) return CString();
  return name;
}

CString DecodeIsoNameUnchecked(const uint8_t* identifier, size_t length, bool joliet) {
  if (length == 0) return CString();
  // "." and ".." are the one-byte identifiers 0 and 1.
  if (length == 1 && identifier[0] <= 1) return CString();
  std::u16string name;
  if (joliet) {
    // Big-endian pairs: bytes 00 41 00 42 give "AB"; an odd last byte is dropped.
    for (size_t i = 0; i + 1 < length; i += 2) {
      name += static_cast<char16_t>(identifier[i] << 8 | identifier[i + 1]);
    }
    StripVersion(&name);
  } else {
    // A first byte of 0x83 switches the whole identifier to code page 932.
    if (identifier[0] == 0x83) {
      name = ConvertShiftJisName(identifier, length).str();
    } else {
      for (size_t i = 0; i < length; ++i) name += static_cast<char16_t>(identifier[i]);
    }
    StripVersion(&name);
    // The dot is removed after the version: "NOEXT.;1" becomes "NOEXT." and then "NOEXT", while a
    // lone "." is kept.
    if (name.size() > 1 && name.back() == u'.') name.pop_back();
  }
  // A zero unit ends the name.
  size_t zero = name.find(u'\0');
  // This applies to both encodings, including any zero produced by the Shift-JIS conversion.
  if (zero != std::u16string::npos) name.resize(zero);
  return CString(name);
}
