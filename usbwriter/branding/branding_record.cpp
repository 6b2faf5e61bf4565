/*
 * Builds and reads the fixed-size branding record: four UTF-16 text fields and a little-endian
 * 32-bit flags word sit at fixed offsets, and then the whole buffer is scrambled by the shared
 * word scrambler with AtLastPair ends. Encoding checks every text against its field before it
 * returns anything. Decoding first pads or cuts the input to the record size and then unscrambles
 * it.
 */
#include "usbwriter/branding/branding_record.h"

#include <algorithm>

#include "platform/core/little_endian.h"
#include "program_support/settings_record.h"

namespace {

bool PutText(std::vector<uint8_t>& record, size_t offset, size_t size, const std::u16string& text, const char* name,
             std::string* error) {
  // A field must also hold the terminating zero, which the zero fill supplies: a 10-byte field
  // takes at most 4 characters, since (4 + 1) * 2 = 10.
  if ((text.size() + 1) * 2 > size) {
    if (error) *error = std::string(name) + " is longer than its field allows";
    return false;
  }
  for (size_t i = 0; i < text.size(); ++i) {
    platform::WriteLe16(&record[offset + 2 * i], text[i]);
  }
  return true;
}

}  // namespace

void UnscrambleBrandingRecord(uint8_t* buffer, size_t count) {
  shell::UnscrambleWords(buffer, count, shell::ScrambleEnd::AtLastPair);
}

BrandingFields DecodeBrandingRecord(const std::vector<uint8_t>& fileBytes) {
  std::vector<uint8_t> record(kBrandingRecordSize, 0);
  // A short file is zero-padded and extra bytes are ignored, so decoding never reads past the
  // input.
  std::copy_n(fileBytes.begin(), std::min(fileBytes.size(), kBrandingRecordSize), record.begin());
  UnscrambleBrandingRecord(record.data(), record.size());
  BrandingFields fields;
  fields.company = shell::FieldText(&record[kBrandCompanyOffset], kBrandTextSize);
  fields.product = shell::FieldText(&record[kBrandProductOffset], kBrandTextSize);
  fields.language = shell::FieldText(&record[kBrandLanguageOffset], kBrandTextSize);
  fields.imageName = shell::FieldText(&record[kBrandImageOffset], kBrandImageSize);
  const uint8_t* f = &record[kBrandFlagsOffset];
  fields.flags = platform::ReadLe32(f);
  return fields;
}

bool EncodeBrandingRecord(const BrandingFields& fields, std::vector<uint8_t>& out, std::string* error) {
  // out is cleared first so a failed encode leaves it empty; because of the short-circuit, the
  // first text that does not fit names the error.
  out.clear();
  std::vector<uint8_t> record(kBrandingRecordSize, 0);
  if (!PutText(record, kBrandCompanyOffset, kBrandTextSize, fields.company, "company", error) ||
      !PutText(record, kBrandProductOffset, kBrandTextSize, fields.product, "product", error) ||
      !PutText(record, kBrandLanguageOffset, kBrandTextSize, fields.language, "language", error) ||
      !PutText(record, kBrandImageOffset, kBrandImageSize, fields.imageName, "image name", error)) {
    return false;
  }
  for (int i = 0; i < 4; ++i) record[kBrandFlagsOffset + i] = static_cast<uint8_t>(fields.flags >> (8 * i));
  shell::ScrambleWords(record.data(), record.size(), shell::ScrambleEnd::AtLastPair);
  out = std::move(record);
  return true;
}
