/*
 * Hands the boot.ini fix to the installed restore program through a RunOnce command, and carries
 * out that fix when the program later runs with the command's tail. RegisterBootIniFix reads the
 * installation folder from the registry. It builds the command from the switch,
 * BootIniFixDriveText, the disk number and BootIniFixSlot, and stores it. FixBootIni turns the
 * tail back into a drive and a slot with ParseBootIniTail. It then reads that drive's boot.ini, or
 * takes the built-in text, rewrites the partition digits with RetargetBootIni and writes the file
 * back.
 */
#include "program_support/boot_ini_fix.h"

#include <string>
#include <vector>

#include "platform/core/fresh_state.h"
#include "platform/fs/file_api.h"
#include "platform/registry/registry.h"

CString BootIniFixDriveText;
int32_t BootIniFixSlot = 0;
bool BootIniFixRegistered = false;
CString InstallationDirectory;
DRUM_FRESH_STATE(BootIniFixDriveText, BootIniFixSlot, BootIniFixRegistered, InstallationDirectory);

namespace {

constexpr char16_t kRunOnceKey[] = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce";
constexpr char16_t kRestoreKey[] = u"Software\\Corvelware\\Yarv";
constexpr int kCommandCharacters = 260;

bool ReadInstallationDirectory(CString* out) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kRestoreKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  WCHAR text[kCommandCharacters] = {};
  // One character less than the buffer is offered, so the array's last element stays zero even
  // when the stored string has no terminator.
  DWORD bytes = sizeof text - sizeof(WCHAR);
  DWORD type = 0;
  const LSTATUS status =
      RegQueryValueExW(key, u"InstallationDirectory", nullptr, &type, reinterpret_cast<LPBYTE>(text), &bytes);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS || type != REG_SZ) return false;
  *out = CString(text, static_cast<int>(bytes / sizeof(WCHAR)));
  // The byte count usually includes the stored zero: "C:\A" plus its zero is 10 bytes, which is 5
  // characters, and the cut at the first zero drops the fifth.
  const int zero = out->Find(u'\0');
  if (zero >= 0) *out = out->Left(zero);
  // An empty folder counts as unreadable, so no command is built from a bare program name.
  return !out->IsEmpty();
}

}  // namespace

void RegisterBootIniFix(int32_t mode, PhysicalDiskNumber disk) {
  CString folder;
  if (!ReadInstallationDirectory(&folder)) return;
  // Set only after a successful read, so a failed read keeps the earlier value.
  InstallationDirectory = folder;
  // A folder with a blank is quoted, so that the program name ends where the
  // path does and the tail keeps its layout.
  CString program = folder + u"\\Yarv.exe";
  if (program.Find(u' ') >= 0) program = u"\"" + program + u"\"";
  CString command;
  // With folder "C:\Apps", mode 1, drive text "C:", disk 0 and slot 2, the command is the program
  // path followed by "/r C: 0 2". That is the tail ParseBootIniTail reads back.
  command.Format(u"%s %d %d", (program + (mode ? u" /r " : u" /b ") + BootIniFixDriveText).GetString(), disk.value,
                 BootIniFixSlot);
  // Keeps at most 259 characters; a longer command loses its end, the slot first.
  if (command.GetLength() >= kCommandCharacters) command = command.Left(kCommandCharacters - 1);
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kRunOnceKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
      ERROR_SUCCESS)
    return;
  const LSTATUS status = RegSetValueExW(key, u"YarvBootIni", 0, REG_SZ, reinterpret_cast<const BYTE*>(command.GetString()),
                                        static_cast<DWORD>(command.GetLength()) * sizeof(WCHAR));
  RegCloseKey(key);
  // Only a successful write sets the flag; a failure never clears it.
  if (status == ERROR_SUCCESS) BootIniFixRegistered = true;
}

const char kDefaultBootIni[] =
    "[boot loader]\r\n"
    "timeout=30\r\n"
    "default=multi(0)disk(0)rdisk(0)partition(1)\\WINDOWS\r\n"
    "[operating systems]\r\n"
    "multi(0)disk(0)rdisk(0)partition(1)\\WINDOWS=\"Microsoft Windows XP Professional\" /fastdetect\r\n";

namespace {

// The blank-separated words of a text.
std::vector<CString> Words(const CString& text) {
  std::vector<CString> words;
  int i = 0;
  // Runs of spaces and tabs separate words, so "/r  C:\t0 1" gives four words; leading or trailing
  // blanks give no empty word.
  while (i < text.GetLength()) {
    while (i < text.GetLength() && (text[i] == u' ' || text[i] == u'\t')) ++i;
    int start = i;
    while (i < text.GetLength() && text[i] != u' ' && text[i] != u'\t') ++i;
    if (i > start) words.push_back(text.Mid(start, i - start));
  }
  return words;
}

bool AllDigits(const CString& word) {
  // An empty word is no number, so a blank disk field cannot pass.
  if (word.IsEmpty()) return false;
  for (int i = 0; i < word.GetLength(); ++i)
    if (word[i] < u'0' || word[i] > u'9') return false;
  return true;
}

// boot.ini files are a few hundred bytes; one far larger is not one.
constexpr DWORD kMostBootIniBytes = 1u << 20;

}  // namespace

bool ParseBootIniTail(const CString& tail, CString* drive, char* slot) {
  const std::vector<CString> words = Words(tail);
  // Words after the fourth are ignored.
  if (words.size() < 4 || (words[0] != u"/r" && words[0] != u"/b")) return false;
  const CString& d = words[1];
  // The drive must be exactly a letter and a colon; "C:\" fails.
  if (d.GetLength() != 2 || d[1] != u':' || !((d[0] >= u'A' && d[0] <= u'Z') || (d[0] >= u'a' && d[0] <= u'z')))
    return false;
  // The disk number is only checked for digits and is not returned. The slot must be one digit
  // from 1 to 4, so "10" fails.
  if (!AllDigits(words[2]) || words[3].GetLength() != 1 || words[3][0] < u'1' || words[3][0] > u'4') return false;
  *drive = d;
  *slot = static_cast<char>(words[3][0]);
  return true;
}

void RetargetBootIni(std::string& text, char slot) {
  static constexpr char kArc[] = "partition(";
  const size_t arc = sizeof kArc - 1;
  // Only the character after "(" changes, so "partition(1)" with slot '3' becomes "partition(3)"
  // at the same length. A match at the very end of the text has no digit and is left alone.
  for (size_t at = text.find(kArc); at != std::string::npos; at = text.find(kArc, at + 1))
    if (at + arc < text.size()) text[at + arc] = slot;
}

bool FixBootIni(const CString& tail, BootIniFixError* why) {
  auto failed = [why](BootIniFixError reason) {
    if (why) *why = reason;
    return false;
  };
  // Reset first, so a success reports None.
  if (why) *why = BootIniFixError::None;
  CString drive;
  char slot = 0;
  if (!ParseBootIniTail(tail, &drive, &slot)) return failed(BootIniFixError::BadTail);
  const CString path = drive + u"\\boot.ini";

  std::string text;
  // Taken before opening, these tell a missing file (replaced by the built-in text) from one that
  // exists but will not open. They are also put back after the write.
  const DWORD attributes = GetFileAttributesW(path);
  HANDLE in = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (in != INVALID_HANDLE_VALUE) {
    char chunk[4096];
    DWORD got = 0;
    bool ok = true;
    // The size is checked before each append, so reading stops once more than 1 MiB is held. The
    // text can overshoot by one chunk, and the check below turns that into TooLarge. ok separates
    // a failed read from the zero-byte read at end of file.
    while ((ok = ReadFile(in, chunk, sizeof chunk, &got, nullptr) != FALSE) && got > 0 && text.size() <= kMostBootIniBytes)
      text.append(chunk, got);
    CloseHandle(in);
    if (!ok) return failed(BootIniFixError::Unreadable);
    if (text.size() > kMostBootIniBytes) return failed(BootIniFixError::TooLarge);
  } else if (attributes != INVALID_FILE_ATTRIBUTES) {
    // There, but it will not open: it is not replaced by the built-in one.
    return failed(BootIniFixError::Unreadable);
  } else {
    text = kDefaultBootIni;
  }
  RetargetBootIni(text, slot);

  // Clearing the attributes lets CREATE_ALWAYS replace a read-only, hidden or system file. The old
  // attributes return after the write, whether it succeeded or not.
  if (attributes != INVALID_FILE_ATTRIBUTES) SetFileAttributesW(path, FILE_ATTRIBUTE_NORMAL);
  HANDLE out = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  bool written = false;
  if (out != INVALID_HANDLE_VALUE) {
    DWORD done = 0;
    written = WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &done, nullptr) && done == text.size();
    // A failed close also counts as unwritten.
    written = CloseHandle(out) && written;
  }
  if (attributes != INVALID_FILE_ATTRIBUTES) SetFileAttributesW(path, attributes);
  return written || failed(BootIniFixError::Unwritable);
}
