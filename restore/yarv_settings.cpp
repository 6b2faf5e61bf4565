/*
 * Loads the program's settings at start-up. Registry values name the archive and installation
 * folders, the default backup options come from an INI-style profile, and each template profile in
 * the templates folder is read into Templates, with its sources chained in TemplateSourceTable.
 * InitAppData drives the whole sequence and must run after ProgramPath is set, because the
 * installation folder falls back to that path's parent. Both tables keep an empty placeholder at
 * index 0, so index 0 means no template or no next source. NextField and ParseTemplateSource share
 * NextFieldPosition, a 1-based cursor into the text being split.
 */
#include "restore/yarv_settings.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "platform/core/clock.h"
#include "platform/core/fresh_state.h"
#include "platform/fs/file_api.h"
#include "platform/fs/ini_profile.h"
#include "platform/process/process.h"
#include "platform/registry/registry.h"
#include "program_support/boot_ini_fix.h"
#include "program_support/registry_readers.h"
#include "program_support/running_system.h"
#include "restore/block_codec.h"
#include "restore/yarv_disks.h"
#include "restore/yarv_state.h"

CString InstallationDirectoryValue;
BackupOptions DefaultBackupOptions;
DRUM_FRESH_STATE(InstallationDirectoryValue, DefaultBackupOptions);
std::vector<TemplateRecord> Templates(1);
std::vector<TemplateSource> TemplateSourceTable(1);
int32_t LogRecordCount = 0;
// 1-based start of the next field for NextField; it is 0 once the text is used up or a field at
// index 0 is empty.
int32_t NextFieldPosition = 1;
DRUM_FRESH_STATE(Templates, TemplateSourceTable, LogRecordCount, NextFieldPosition);

namespace {

constexpr char16_t kYarvKey[] = u"Software\\Corvelware\\Yarv";
constexpr char kConfigKey[] = "rpzo5318kwe27fvh";

// Keeps only the low byte of each UTF-16 unit, so U+0141 becomes 0x41, and stops after most
// characters.
std::string Narrow(const CString& text, size_t most) {
  std::string out;
  for (int i = 0; i < text.GetLength() && out.size() < most; ++i) out += static_cast<char>(text[i] & 0xFF);
  return out;
}

// The options of a [DEFCONFIG] or [CONFIG] section.
void ReadOptions(LPCWSTR section, const CString& path, BackupOptions& o) {
  // Every option is read with a default of 0, so a missing key sets that option to 0 rather than
  // keeping the value o held before.
  o.speed = static_cast<uint8_t>(ReadProfileInt(section, u"Speed", path));
  o.compressionType = static_cast<uint8_t>(ReadProfileInt(section, u"CompressionType", path));
  o.encryption = static_cast<uint8_t>(ReadProfileInt(section, u"Encryption", path));
  const CString password = ReadProfileText(section, u"Password", path);
  o.passwordEmpty = password.IsEmpty();
  o.password = {};
  // The password array is zeroed first, so an empty or undecodable password leaves 32 zero bytes.
  if (!o.passwordEmpty) DecodeConfigPassword(password, o.password);
  o.split = ReadProfileInt(section, u"Split", path);
  o.verify = static_cast<uint8_t>(ReadProfileInt(section, u"Verify", path));
}

// Joins the EXCLUDES values prefix1 through prefixcount with '?' between them. For example, File1
// 'a.tmp' and File2 'b.bak' give 'a.tmp?b.bak'. A count of 0 or less gives an empty list, and a
// missing key adds a single blank.
CString JoinedList(LPCWSTR prefix, int32_t count, const CString& path) {
  CString list;
  for (int32_t i = 1; i <= count; ++i) {
    CString key;
    key.Format(u"%s%d", prefix, i);
    if (i > 1) list += u"?";
    list += ReadProfileText(u"EXCLUDES", key, path);
  }
  return list;
}

}  // namespace

CString ReadInstallationDirectory() { return ReadRegistryString(HKEY_LOCAL_MACHINE, kYarvKey, u"InstallationDirectory"); }
CString ReadArchiveDirectory() { return ReadRegistryString(HKEY_LOCAL_MACHINE, kYarvKey, u"ArchiveDirectory"); }

// Because of the default passed here, a missing key returns a single blank rather than an empty
// text. Values longer than 255 characters are cut to fit the buffer, and the returned count sets
// the length.
CString ReadProfileText(LPCWSTR section, LPCWSTR key, const CString& path) {
  WCHAR buffer[256] = {};
  const DWORD n = GetPrivateProfileStringW(section, key, u" ", buffer, 256, path);
  return CString(buffer, static_cast<int>(n));
}

// Returns 0 for a missing key or for a value that does not start with a number.
int32_t ReadProfileInt(LPCWSTR section, LPCWSTR key, const CString& path) {
  return static_cast<int32_t>(GetPrivateProfileIntW(section, key, 0, path));
}

bool DecodeConfigPassword(const CString& text, std::array<uint8_t, 32>& out) {
  out = {};
  std::array<uint8_t, 32> bytes{};
  // Only a text of exactly 64 digits is a stored password; anything else
  // (such as the single blank of a missing key) yields zeros.
  if (text.GetLength() != 64 || !restore::HexToBytes(std::u16string_view(text.GetString(), 64), bytes)) return false;
  // The 64 digits give 32 bytes, which are deciphered into out with the fixed 16-byte kConfigKey.
  // The return value tells whether a stored password was found.
  restore::BlowfishKey key;
  key.BlowfishSetKey(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(kConfigKey), 16));
  key.BlowfishDecryptBuffer(bytes.data(), out.data(), out.size());
  return true;
}

void ReadDefaultConfig() {
  // The file is opened only to learn whether it exists. A missing defconfig.cit replaces all of
  // DefaultBackupOptions with a fresh BackupOptions whose speed is 5, discarding any values set
  // before the call.
  const CString path = TemplatesFolder + u"\\defconfig.cit";
  HANDLE probe = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  BackupOptions& o = DefaultBackupOptions;
  if (probe == INVALID_HANDLE_VALUE) {
    o = BackupOptions{};
    o.speed = 5;
    return;
  }
  CloseHandle(probe);
  ReadOptions(u"DEFCONFIG", path, o);
  // The counts are read before the lists because JoinedList reads exactly that many File or Type
  // keys.
  o.fileCount = ReadProfileInt(u"EXCLUDES", u"FileCount", path);
  o.typeCount = ReadProfileInt(u"EXCLUDES", u"TypeCount", path);
  o.excludedFiles = JoinedList(u"File", o.fileCount, path);
  o.excludedTypes = JoinedList(u"Type", o.typeCount, path);
  o.excludeSystem = ReadProfileInt(u"EXCLUDES", u"SYSTEM", path);
  o.excludeHidden = ReadProfileInt(u"EXCLUDES", u"HIDDEN", path);
}

// Reads the decimal number that starts at NextFieldPosition and ends before separator or at the
// end of text, then moves the cursor past the separator. For example, with text '3*D:\x' and the
// cursor at 1, the field is '3', the cursor becomes 3 and 3 is returned. A cursor outside the text
// returns 0 and sets the cursor to 0. Non-digits give atol's 0.
int32_t NextField(char16_t separator, const CString& text) {
  const int start = NextFieldPosition - 1;
  if (start < 0 || start > text.GetLength()) {
    NextFieldPosition = 0;
    return 0;
  }
  int end = text.Find(separator, start);
  if (end < 0) end = text.GetLength();
  std::string digits;
  for (int i = start; i < end; ++i) digits += static_cast<char>(text[i] & 0xFF);
  NextFieldPosition = end == 0 ? 0 : end + 2;
  return static_cast<int32_t>(std::atol(digits.c_str()));
}

// Splits 'kind*path' into the number before the first '*' and everything after it. Without a '*',
// the cursor lands beyond the text and the path is empty. A text starting with '*' gives kind 0
// and an empty path.
void ParseTemplateSource(const CString& text, TemplateSource& entry) {
  NextFieldPosition = 1;
  entry.kind = NextField(u'*', text);
  const int from = NextFieldPosition - 1;
  entry.path = from >= 0 && from <= text.GetLength() ? text.Mid(from) : CString();
}

int ReadTemplateFile(TemplateRecord& r, const CString& path) {
  // The record is reset first, so fields not read below keep their defaults; hourMinute is one of
  // these when the schedule is not timed.
  r = TemplateRecord{};
  r.name = Narrow(ReadProfileText(u"DESCRIPTION", u"Name", path), 63);
  CString description = ReadProfileText(u"DESCRIPTION", u"Description", path);
  // The profile stores line breaks as the four characters backslash, r, backslash, n. They become
  // a real CR LF pair before the text is cut to 511 characters.
  description.Replace(u"\\r\\n", u"\r\n");
  r.description = Narrow(description, 511);
  r.created = ReadProfileInt(u"DESCRIPTION", u"Created", path);
  r.archiveType = static_cast<uint8_t>(ReadProfileInt(u"DESCRIPTION", u"Archivetype", path));
  r.destination = Narrow(ReadProfileText(u"DESCRIPTION", u"Destination", path), 519);
  ReadOptions(u"CONFIG", path, r.options);
  r.period = static_cast<uint8_t>(ReadProfileInt(u"SCHEDULE", u"Period", path));
  r.timed = static_cast<uint8_t>(ReadProfileInt(u"SCHEDULE", u"Timed", path));
  if (r.timed) r.hourMinute = ReadProfileInt(u"SCHEDULE", u"HourMinute", path);
  r.monthDate = static_cast<uint8_t>(ReadProfileInt(u"SCHEDULE", u"MonthDate", path));
  r.weekDay = static_cast<uint8_t>(ReadProfileInt(u"SCHEDULE", u"WeekDay", path));
  // This template's sources start at the table's current end, because each source it adds is
  // appended after the existing entries.
  r.firstSource = static_cast<int32_t>(TemplateSourceTable.size());
  r.sourceCount = static_cast<uint8_t>(ReadProfileInt(u"SOURCE", u"SourceCount", path));
  // Holds the table index of the last source added for this template. Index 0, the placeholder,
  // means none yet, so only the second and later sources are linked through next.
  int previous = 0;
  for (int i = 1; i <= r.sourceCount; ++i) {
    CString key;
    key.Format(u"Source%d", i);
    const CString text = ReadProfileText(u"SOURCE", key, path);
    // Blank keys are skipped but still counted in sourceCount, so the returned count can exceed
    // the number of sources chained.
    if (text.IsEmpty() || text == u" ") continue;
    // The check comes before the push, so the table holds at most kMaxTemplateSources real entries
    // besides the placeholder. Further sources of this and any later template are dropped.
    if (static_cast<int>(TemplateSourceTable.size()) > kMaxTemplateSources) break;
    TemplateSource entry;
    ParseTemplateSource(text, entry);
    TemplateSourceTable.push_back(entry);
    const int added = static_cast<int>(TemplateSourceTable.size()) - 1;
    if (previous) TemplateSourceTable[previous].next = added;
    previous = added;
  }
  return r.sourceCount;
}

void ScanTemplates() {
  // Both tables are reset to the placeholder alone, so a rescan replaces entries rather than
  // appending them. A missing folder or no matching file leaves no templates.
  Templates.assign(1, TemplateRecord{});
  TemplateSourceTable.assign(1, TemplateSource{});
  WIN32_FIND_DATAW found{};
  HANDLE find = FindFirstFileW(TemplatesFolder + u"\\*.xqy", &found);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    // As with sources, at most kMaxTemplates records are kept besides the placeholder.
    if (static_cast<int>(Templates.size()) > kMaxTemplates) break;
    TemplateRecord record;
    // A template without sources is read and left out.
    if (ReadTemplateFile(record, TemplatesFolder + u"\\" + found.cFileName) != 0) Templates.push_back(record);
  } while (FindNextFileW(find, &found));
  FindClose(find);
}

// Each helper maps a stored code to a resource text. Any nonzero archive type or encryption code
// shares one text, compression codes 0, 1 and anything higher each get their own, and compression
// 0 shares its text with encryption 0.
CString ArchiveTypeText(uint8_t code) { return YarvText(code == 0 ? 412 : 411); }
CString CompressionText(uint8_t code) { return YarvText(code == 0 ? 409 : code == 1 ? 407 : 408); }
CString EncryptionText(uint8_t code) { return YarvText(code == 0 ? 409 : 410); }

// Starts startnet.cmd without a window and waits for it to exit. CreateProcessW may write into its
// command-line buffer, so a writable empty buffer is passed. Each poll waits up to 4 seconds plus
// 100 ms, so waiting stops after 30000 polls, roughly 34 hours. A failed start shows a message and
// returns.
void RunStartnet() {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  WCHAR command_line[1] = {0};
  if (!CreateProcessW(u"startnet.cmd", command_line, nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                      &startup, &process)) {
    YarvMessage(nullptr, YarvText(676));
    return;
  }
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  Sleep(100);
  for (int polls = 0; code == STILL_ACTIVE && polls < 30000; ++polls) {
    WaitForSingleObject(process.hProcess, 4000);
    GetExitCodeProcess(process.hProcess, &code);
    Sleep(100);
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
}

// Order matters here: ArchiveDirectory must be known before the folder paths are built, and the
// folders must exist before ReadDefaultConfig, ScanTemplates and CountLogRecords read from them.
void InitAppData() {
  ArchiveDirectory = ReadArchiveDirectory();
  InstallationDirectoryValue = ReadInstallationDirectory();
  WinPeMode = false;
  // A missing registry value falls back to C:\Yarv, which is created below in every case.
  if (ArchiveDirectory.IsEmpty()) ArchiveDirectory = u"C:\\Yarv";
  InstallationDirectory = InstallationDirectoryValue.IsEmpty() ? GetParentPath(ProgramPath) : InstallationDirectoryValue;
  // WinPE is what the running system says it is, whatever drive the program
  // or its installation folder is on: a Windows with a drive X: is no WinPE,
  // and its volumes are never formatted as a WinPE's disks may be.
  if (IsRunningWinPE()) {
    WinPeMode = true;
    RunStartnet();
  }
  ArchivesFolder = ArchiveDirectory + u"\\YarvArchives";
  TemplatesFolder = ArchiveDirectory + u"\\YarvTemplates";
  LogsFolder = ArchiveDirectory + u"\\Yarvlogs";
  TasksFolder = ArchiveDirectory + u"\\YarvTasks";
  // CreateDirectoryW just returns failure for folders that already exist, and its result is not
  // checked.
  for (const CString& folder : {CString(u"C:\\Yarv"), ArchivesFolder, TemplatesFolder, LogsFolder, TasksFolder})
    CreateDirectoryW(folder, nullptr);
  DefaultBackupOptions = BackupOptions{};
  DefaultBackupOptions.speed = 3;
  DefaultBackupOptions.compressionType = 1;
  LogRecordCount = 0;
  ReadDefaultConfig();
  ScanTemplates();
  RescanDisks();
  // In WinPE the log is never opened, so LogRecordCount stays 0.
  if (!WinPeMode) LogRecordCount = CountLogRecords();
}

int32_t CountLogRecords() {
  // OPEN_ALWAYS with write access creates an empty log when none exists, and that log then counts
  // 0.
  HANDLE log = CreateFileW(LogsFolder + u"\\yarv.log", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                           OPEN_ALWAYS, 0, nullptr);
  if (log == INVALID_HANDLE_VALUE) return 0;
  // The division rounds down, so a trailing partial record is not counted; a file 2.5 records long
  // counts 2.
  LARGE_INTEGER size{};
  int32_t count = 0;
  // A log too long to count in 32 bits counts as the most it can say.
  if (GetFileSizeEx(log, &size) && size.QuadPart > 0)
    count = static_cast<int32_t>(std::min<int64_t>(size.QuadPart / kLogRecordBytes, INT32_MAX));
  CloseHandle(log);
  return count;
}
