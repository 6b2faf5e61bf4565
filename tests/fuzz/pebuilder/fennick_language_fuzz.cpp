// Fennick's own language file (Resources\001.lng or 081.lng: UTF-16LE
// "KEY:TEXT" lines, its own split, the Japanese file's placeholders) from
// untrusted bytes, read from the program folder of a throw-away PC as the
// program reads it at start-up. The table holds a key and a text per line;
// every key of the file looks up to its first line's text with its line
// breaks expanded (and never longer than that text), whatever its case; a
// key the file lacks comes back upper-cased.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "pebuilder/fennick_support.h"
#include "tests/fuzz/host_folder_pc.h"

namespace {

std::string host_folder;

bool Prepare() {
  return fuzz_support::OpenHostFolderPc("fennick_language_fuzz", host_folder) &&
         std::filesystem::create_directories(host_folder + "/Resources");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = Prepare();
  if (!ready) std::abort();
  if (size < 1) return 0;
  // The first byte chooses the file: its low bit Japanese (with placeholders).
  const bool japanese = data[0] & 1;
  std::ofstream(host_folder + "/Resources/" + (japanese ? "081.lng" : "001.lng"), std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
  ProgramFolder = u"T:";
  UiLanguage = japanese ? u"Japanese" : u"English";
  LngTable.clear();
  if (!LoadLanguageTable()) std::abort();  // the file is there
  if (LngTable.size() % 2 != 0) std::abort();
  for (size_t i = 0; i < LngTable.size() && i < 128; i += 2) {
    const CString& key = LngTable[i];
    if (key.IsEmpty()) {
      if (!LngTable[i + 1].IsEmpty()) std::abort();  // a line without a key keeps no text
      continue;
    }
    // The first line of this key (compared upper-cased) is the one found.
    CString upper = key;
    upper.MakeUpper();
    size_t first = i;
    for (size_t j = 0; j < i; j += 2) {
      CString other = LngTable[j];
      other.MakeUpper();
      if (!other.IsEmpty() && other == upper) {
        first = j;
        break;
      }
    }
    // Another case of an ASCII key finds it too (other letters are compared
    // as the text's upper-casing gives them).
    CString asked = key;
    bool ascii = true;
    for (int k = 0; k < key.GetLength(); ++k) ascii = ascii && key[k] < 0x80;
    if (ascii) asked.MakeLower();
    const CString found = LookupText(asked);
    if (found != ExpandLineBreaks(LngTable[first + 1])) std::abort();
    if (found.GetLength() > LngTable[first + 1].GetLength()) std::abort();
  }
  CString missing = u"Ids_No_Such_Key_\u00e9\u00df";
  bool present = false;
  for (size_t i = 0; i < LngTable.size(); i += 2) {
    CString k = LngTable[i];
    k.MakeUpper();
    CString m = missing;
    m.MakeUpper();
    present = present || (!k.IsEmpty() && k == m);
  }
  if (!present && !LngTable.empty()) {
    CString upper = missing;
    upper.MakeUpper();
    if (LookupText(missing) != upper) std::abort();
  }
  return 0;
}
