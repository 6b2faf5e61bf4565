// settings_record: writes a program's record (Resources\inf.dll).
//   settings_record OUTPUT --language English|Japanese [--text1 T] [--text2 T]
//                   [--text3 T] [--number N]
//     Drummetworks' (and Fennick's) 530-byte settings record;
//   settings_record OUTPUT --branding --language English|Japanese
//                   [--company T] [--product T] [--image NAME] [--flags N]
//     Pellimor's 17,380-byte branding record.
// Texts are UTF-8 on the command line; each is checked against its field's
// room before anything is written. Exit status 0 on success, 1 on a bad
// value or a failed write, 2 on bad usage.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "platform/core/text.h"
#include "program_support/settings_record.h"
#include "usbwriter/branding/branding_record.h"

namespace {

int Usage() {
  std::cerr << "usage: settings_record OUTPUT --language English|Japanese [--text1 T] [--text2 T] "
               "[--text3 T] [--number N]\n"
               "       settings_record OUTPUT --branding --language English|Japanese [--company T] "
               "[--product T] [--image NAME] [--flags N]\n";
  return 2;
}

bool IsLanguage(const std::u16string& value) {
  if (value == u"English" || value == u"Japanese") return true;
  std::cerr << "settings_record: language must be English or Japanese\n";
  return false;
}

// A record from the `--option value` pairs of argv from `first` on: the
// required --language (English or Japanese) goes to `fields.language`, every
// other option to `take` (false: no option of this record), then `encode`
// writes the record. 0, or the exit status.
template <class Fields>
int MakeRecord(int argc, char** argv, int first, Fields& fields,
               const std::function<bool(const std::string& option, const std::string& raw)>& take,
               bool (*encode)(const Fields&, std::vector<uint8_t>&, std::string*), std::vector<uint8_t>& record) {
  bool have_language = false;
  for (int i = first; i < argc; ++i) {
    const std::string option = argv[i];
    if (i + 1 >= argc) return Usage();
    const std::string raw = argv[++i];
    if (option == "--language") {
      const std::u16string value = platform::to_utf16(raw);
      if (!IsLanguage(value)) return 1;
      fields.language = value;
      have_language = true;
    } else if (!take(option, raw)) {
      return Usage();
    }
  }
  if (!have_language) return Usage();
  std::string error;
  if (!encode(fields, record, &error)) {
    std::cerr << "settings_record: " << error << "\n";
    return 1;
  }
  return 0;
}

// A whole 32-bit number, decimal or 0x hexadecimal; false for anything else.
bool ParseFlags(const std::string& raw, uint32_t* flags) {
  if (raw.empty() || raw[0] == '-' || raw[0] == '+' || raw[0] == ' ') return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(raw.c_str(), &end, 0);
  if (errno != 0 || *end != '\0' || value > UINT32_MAX) return false;
  *flags = static_cast<uint32_t>(value);
  return true;
}

// Options after "--branding": Pellimor's record.
int MakeBranding(int argc, char** argv, std::vector<uint8_t>& record) {
  BrandingFields fields;
  bool bad_flags = false;
  const auto take = [&](const std::string& option, const std::string& raw) {
    if (option == "--company") fields.company = platform::to_utf16(raw);
    else if (option == "--product") fields.product = platform::to_utf16(raw);
    else if (option == "--image") fields.imageName = platform::to_utf16(raw);
    else if (option == "--flags") bad_flags |= !ParseFlags(raw, &fields.flags);
    else return false;
    return true;
  };
  const int status = MakeRecord(argc, argv, 3, fields, take, &EncodeBrandingRecord, record);
  if (status == 0 && bad_flags) {
    std::cerr << "settings_record: --flags takes a 32-bit number\n";
    return 1;
  }
  return status;
}

// Drummetworks' (and Fennick's) settings record.
int MakeSettings(int argc, char** argv, std::vector<uint8_t>& record) {
  shell::SettingsRecord fields;
  const auto take = [&](const std::string& option, const std::string& raw) {
    if (option == "--text1") fields.text1 = platform::to_utf16(raw);
    else if (option == "--text2") fields.text2 = platform::to_utf16(raw);
    else if (option == "--text3") fields.text3 = platform::to_utf16(raw);
    else if (option == "--number") fields.number = platform::to_utf16(raw);
    else return false;
    return true;
  };
  return MakeRecord(argc, argv, 2, fields, take, &shell::EncodeSettingsRecord, record);
}

}  // namespace

// Writes the record through a temporary file, so a failed write leaves no half record.
static int WriteRecord(const std::string& output, const std::vector<uint8_t>& record);

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string output = argv[1];
  const bool branding = argc > 2 && std::string(argv[2]) == "--branding";
  std::vector<uint8_t> record;
  if (int status = branding ? MakeBranding(argc, argv, record) : MakeSettings(argc, argv, record)) return status;
  return WriteRecord(output, record);
}

static int WriteRecord(const std::string& output, const std::vector<uint8_t>& record) {
  std::string tmp = output + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary);
    out.write(reinterpret_cast<const char*>(record.data()), static_cast<std::streamsize>(record.size()));
    if (!out) {
      std::cerr << "settings_record: cannot write " << tmp << "\n";
      return 1;
    }
  }
  if (std::rename(tmp.c_str(), output.c_str()) != 0) {
    std::cerr << "settings_record: cannot write " << output << "\n";
    return 1;
  }
  return 0;
}
