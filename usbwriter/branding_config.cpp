/*
 * Keeps the branding state in globals and fills it from the record in Resources\inf.dll under
 * ProgramFolder, which must be set before LoadBrandingConfig runs. Loading decodes the record and
 * derives the company and product texts, the default image path, and the boot-loader and BIOS
 * flags. When the flags ask for it, loading also reads a BIOS file into a fixed buffer. A missing
 * or short record, or a BIOS file that cannot be loaded, shows a message and exits the process.
 * The file dialogs take their texts from the language table, with English fallbacks.
 */
#include "usbwriter/branding_config.h"

#include <cstring>
#include <vector>

#include "platform/core/fresh_state.h"
#include "platform/core/kobject.h"
#include "platform/core/process_exit.h"
#include "platform/fs/file_api.h"
#include "platform/ui/message_box.h"
#include "program_support/language_table.h"
#include "program_support/shell_state.h"
#include "usbwriter/branding/branding_record.h"
#include "usbwriter/iso/iso_reader.h"

CString HelpFilePath;
CString BrandCompany;
CString BrandProduct;
CString BrandLanguage;
CString DefaultIsoPath;
uint32_t BrandingFlags = 0;
bool NeedBiosBlob = false;
uint8_t BiosBlob[kBiosBlobCapacity];
uint32_t BiosBlobLength = 0;
DRUM_FRESH_STATE(HelpFilePath, BrandCompany, BrandProduct, BrandLanguage, DefaultIsoPath, BrandingFlags, NeedBiosBlob,
                 BiosBlob, BiosBlobLength);

namespace {

CString WithLineBreaks(const std::u16string& text) {
  CString out(text);
  // Turns the two characters backslash and n into a line break, so a record text "A\nB" shows on
  // two lines.
  out.Replace(u"\\n", u"\n");
  return out;
}

// A file dialog's text (its filter, title or a button's) in the user's
// language; a language file without the key keeps the English one.
CString DialogText(LPCWSTR key, LPCWSTR english) {
  CString text = LookupString(key);
  // A lookup that returns the key itself is taken to mean the key is missing.
  return text == key ? CString(english) : text;
}

// The file dialog's title and buttons in the user's language (a language
// file without the keys keeps the dialog's own words).
void SetDialogTexts(CFileDialog& picker, CString& title) {
  title = DialogText(u"IDS_OPEN", u"Open");
  // lpstrTitle points into the caller's title, which must outlive DoModal; that is why the caller
  // passes it in.
  picker.m_ofn.lpstrTitle = title;
  picker.SetControlText(IDOK, DialogText(u"IDS_OK", u"OK"));
  picker.SetControlText(IDCANCEL, DialogText(u"IDS_CANCEL", u"Cancel"));
}

void EndWith(LPCWSTR text, LPCWSTR caption, UINT style) {
  MessageBoxW(nullptr, text, caption, style);
  ExitProcess(0);
}

}  // namespace

CString ProgramFolderOf(const CString& programPath) {
  int slash = -1;
  // The scan starts at index 1, so a backslash in the first position is never a split point.
  // "C:\App\x.exe" gives "C:\App", and a path with no later backslash is returned whole.
  for (int i = 1; i < programPath.GetLength(); ++i) {
    if (programPath[i] == u'\\') slash = i;
  }
  return slash > 0 ? programPath.Left(slash) : programPath;
}

void LoadBrandingConfig() {
  CString path = ProgramFolder + u"\\Resources\\inf.dll";
  HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    EndWith(u"INF.Dll File not found. Aborting...", u"Corvelware Pellimor", MB_OK | MB_TASKMODAL);
    return;
  }
  std::vector<uint8_t> bytes(kBrandingRecordSize, 0);
  DWORD got = 0;
  // A failed read counts as zero bytes, so it ends in the same place as an incomplete file.
  if (!ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr)) got = 0;
  CloseHandle(file);
  // A record cut short would read as the masks' garbage: refuse it.
  if (got < kBrandingRecordSize) {
    EndWith(u"INF.Dll File is incomplete. Aborting...", u"Corvelware Pellimor", MB_OK | MB_TASKMODAL);
    return;
  }
  BrandingFields fields = DecodeBrandingRecord(bytes);
  BrandCompany = WithLineBreaks(fields.company);
  BrandProduct = WithLineBreaks(fields.product);
  BrandLanguage = CString(fields.language);
  DefaultIsoPath = ProgramFolder + u"\\Resources\\" + CString(fields.imageName);
  SourceIsoPath = DefaultIsoPath;
  BrandingFlags = fields.flags;
  WriteBootLoader = (BrandingFlags & kFlagWriteBootLoader) != 0;
  NeedBiosBlob = (BrandingFlags & kFlagNeedBiosBlob) != 0;
  // The buffer and length are cleared on each load so a blob from an earlier load cannot remain.
  memset(BiosBlob, 0, sizeof BiosBlob);
  BiosBlobLength = 0;
  if (NeedBiosBlob && !LoadBiosBlob()) EndWith(u"Illegal BIOS File", nullptr, MB_OK);
}

CString FindBiosBlobFile(const CString& wildcard) {
  WIN32_FIND_DATAW data{};
  HANDLE find = FindFirstFileW(wildcard, &data);
  if (find == INVALID_HANDLE_VALUE) return CString();
  // Only the first match is used, and only its name comes back, so the caller adds the folder.
  FindClose(find);
  return CString(data.cFileName);
}

bool LoadBiosBlob() {
  CString name = FindBiosBlobFile(u"\\\\?\\" + ProgramFolder + u"\\Resources\\*.mcd");
  CString path;
  if (!name.IsEmpty()) {
    path = ProgramFolder + u"\\Resources\\" + name;
  } else {
    CFileDialog picker(TRUE, nullptr, nullptr, OFN_HIDEREADONLY,
                       DialogText(u"IDS_MCDFILTER", u"MCD Files (*.mcd)|*.mcd|"), nullptr);
    CString title;
    SetDialogTexts(picker, title);
    if (picker.DoModal() == IDOK) path = picker.GetPathName();
    if (path.IsEmpty()) return false;
  }
  HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER size{};
  // The size is checked against the maximum before reading, because the blob is read straight into
  // the fixed buffer; a short read also fails.
  if (!GetFileSizeEx(file, &size) || size.QuadPart > kBiosBlobMaxLength) {
    CloseHandle(file);
    return false;
  }
  DWORD got = 0;
  bool ok = ReadFile(file, BiosBlob, static_cast<DWORD>(size.QuadPart), &got, nullptr) &&
            got == static_cast<DWORD>(size.QuadPart);
  CloseHandle(file);
  if (!ok) return false;
  BiosBlobLength = got;
  return true;
}

bool ChooseIsoFile() {
  // A name that names no file is refused in the dialog, before anything
  // asks to erase the stick for it.
  CFileDialog picker(TRUE, nullptr, nullptr, OFN_HIDEREADONLY | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST,
                     DialogText(u"IDS_ISOFILTER", u"ISO Files (*.iso)|*.iso|"), nullptr);
  picker.m_ofn.lpstrInitialDir = ProgramFolder;
  CString title;
  SetDialogTexts(picker, title);
  CString chosen;
  if (picker.DoModal() == IDOK) chosen = picker.GetPathName();
  // Cancelling empties SourceIsoPath but leaves DefaultIsoPath as it was.
  SourceIsoPath = chosen;
  if (chosen.IsEmpty()) return false;
  DefaultIsoPath = chosen;
  return true;
}
