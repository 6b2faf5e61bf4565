/*
 * Turns the WinPE templates into three command scripts and runs them through cmd.exe. It then
 * moves the finished image into the Tools folder, deletes the working folder and stamps a volume
 * label into the image. RunWinPeBuild drives these steps in that order and wraps each in a report
 * stage. It runs nothing when the scripts cannot be made, and it writes the label only once an
 * image was collected.
 */
#include "pebuilder/build_scripts.h"

#include <algorithm>
#include <string>
#include <vector>

#include "filecopy/file_copy.h"
#include "pebuilder/fennick_support.h"
#include "platform/core/clock.h"
#include "platform/core/code_page.h"
#include "platform/fs/crt_file.h"
#include "platform/fs/file_api.h"
#include "platform/fs/shell_folders.h"

namespace {

constexpr int kLineBytes = 512;  // a template line is read in pieces of at most 510 bytes
constexpr DWORD kCompareBytes = 1u << 20;
constexpr int kMaxCollectNumber = 9999;

CString ScriptPath(int k) { return ProgramFolder + u"\\Resources\\" + Int64ToText(k) + u".cmd"; }

// The first call, with a null buffer and length -1, returns the size including the terminator; a
// zero result (conversion failure) yields an empty string.
CString Widen(const char* bytes) {
  int n = MultiByteToWideChar(CP_ACP, 0, bytes, -1, nullptr, 0);
  if (n <= 0) return CString();
  std::vector<WCHAR> wide(static_cast<size_t>(n), 0);
  MultiByteToWideChar(CP_ACP, 0, bytes, -1, wide.data(), n);
  return CString(wide.data());
}

std::string Narrow(const CString& text) {
  int n = WideCharToMultiByte(CP_ACP, 0, text.GetString(), -1, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::string();
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, 0, text.GetString(), -1, out.data(), n, nullptr, nullptr);
  // The converted size counted the terminator because the input length was -1, so the terminator
  // is dropped here.
  out.resize(static_cast<size_t>(n - 1));
  return out;
}

// Files differ when either cannot be opened, their sizes differ, a read fails, or two reads return
// different counts. Otherwise they are compared 1 MiB at a time until both reads return 0 at end
// of file.
bool SameBytes(const CString& a, const CString& b) {
  HANDLE fa = CreateFileW(a, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (fa == INVALID_HANDLE_VALUE) return false;
  HANDLE fb = CreateFileW(b, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (fb == INVALID_HANDLE_VALUE) {
    CloseHandle(fa);
    return false;
  }
  LARGE_INTEGER sa{}, sb{};
  bool same = GetFileSizeEx(fa, &sa) && GetFileSizeEx(fb, &sb) && sa.QuadPart == sb.QuadPart;
  std::vector<uint8_t> ba(kCompareBytes), bb(kCompareBytes);
  while (same) {
    DWORD na = 0, nb = 0;
    if (!ReadFile(fa, ba.data(), kCompareBytes, &na, nullptr) || !ReadFile(fb, bb.data(), kCompareBytes, &nb, nullptr) ||
        na != nb) {
      same = false;
      break;
    }
    if (na == 0) break;
    same = std::equal(ba.begin(), ba.begin() + na, bb.begin());
  }
  CloseHandle(fa);
  CloseHandle(fb);
  return same;
}

// A failing subfolder aborts the walk at once and leaves the remaining entries. A failed file or
// link deletion is only remembered, and the walk goes on.
bool RemoveTree(const CString& folder, int depth, const std::function<void()>& pump) {
  if (depth > kMaxFolderNesting) return false;
  CString pattern = folder + u"\\*.*";
  // Paths that would not fit MAX_PATH are refused before any search starts.
  if (pattern.GetLength() >= MAX_PATH) return false;
  if (pump) pump();
  // The entries are read first, so no search stays open while the walk
  // descends or deletes.
  std::vector<WIN32_FIND_DATAW> entries;
  ReadListing(pattern, entries);
  bool ok = true;
  for (const WIN32_FIND_DATAW& entry : entries) {
    CString name = entry.cFileName;
    if (name == u"." || name == u"..") continue;
    CString path = folder + u"\\" + name;
    const bool is_folder = entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
    if (is_folder && (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      // A linked folder: the link goes, what it points at stays.
      SetFileAttributesW(path, FILE_ATTRIBUTE_NORMAL);
      ok = RemoveDirectoryW(path) && ok;
    } else if (is_folder) {
      if (!RemoveTree(path, depth + 1, pump)) return false;
    } else {
      // The attributes are cleared first because DeleteFileW fails on read-only files; the same
      // applies to the folders at 256 and 265.
      SetFileAttributesW(path, FILE_ATTRIBUTE_NORMAL);
      ok = DeleteFileW(path) && ok;
    }
  }
  SetFileAttributesW(folder, FILE_ATTRIBUTE_NORMAL);
  return RemoveDirectoryW(folder) && ok;
}

}  // namespace

// Example: "English" gives ProgramFolder\Resources\1_32_EN-US.cmd through 3_32_EN-US.cmd; any
// other language leaves all three paths empty.
bool BuildTemplates(const CString& language, CString templates[3]) {
  const char16_t* suffix = language == u"English" ? u"_32_EN-US.cmd" : language == u"Japanese" ? u"_32_JA-JP.cmd" : nullptr;
  for (int k = 0; k < 3; ++k)
    templates[k] = suffix ? ProgramFolder + u"\\Resources\\" + Int64ToText(k + 1) + suffix : CString();
  return suffix != nullptr;
}

bool ExpandScriptTemplate(const CString& template_path, const CString& output_path) {
  CFILE* in = _wfopen(template_path, u"r");
  if (!in) return false;
  CFILE* out = _wfopen(output_path, u"w");
  if (!out) {
    fclose(in);
    return false;
  }
  // Example: a chosen folder "D:\Build" gives the drive "D:".
  const CString drive = BrowseResultFolder.Left(2);
  bool ok = true;
  char buffer[kLineBytes];
  while (ok) {
    std::fill(std::begin(buffer), std::end(buffer), '\0');
    if (!fgets(buffer, kLineBytes - 1, in)) break;
    CString line = Widen(buffer);
    line.Replace(u"%IPATH%", BrowseResultFolder);
    line.Replace(u"%DRIVE%", drive);
    std::string bytes = Narrow(line) + "\n";
    ok = fputs(bytes.c_str(), out) >= 0;
  }
  ok = ok && !ferror(in);
  fclose(in);
  ok = fclose(out) == 0 && ok;
  return ok;
}

bool GenerateBuildScripts(const CString& t1, const CString& t2, const CString& t3) {
  // Old scripts go before anything is written, so a failure can never leave a mix of old and new
  // scripts.
  for (int k = 1; k <= 3; ++k) DeleteFileW(ScriptPath(k));
  const CString templates[3] = {t1, t2, t3};
  for (int k = 1; k <= 3; ++k) {
    // An empty template path (unsupported language) fails here before any script file is opened.
    if (templates[k - 1].IsEmpty() || !ExpandScriptTemplate(templates[k - 1], ScriptPath(k))) {
      for (int j = 1; j <= 3; ++j) DeleteFileW(ScriptPath(j));
      return false;
    }
  }
  return true;
}

bool RemoveFolderTree(const CString& folder, const std::function<void()>& pump) {
  return RemoveTree(folder, 0, pump);
}

// CopyFileW with TRUE fails when the target exists. The loop then tries CD(1).iso upward, up to
// CD(9999).iso, but only while the error says the name is taken; any other error ends the attempt.
// Example: with CD.iso and CD(1).iso present, the copy lands in CD(2).iso.
CString CollectBuiltImage(const CString& image, const CString& tools) {
  CreateDirectoryW(tools, nullptr);
  CString target = tools + u"\\CD.iso";
  bool copied = CopyFileW(image, target, TRUE);
  for (int n = 1; !copied && n <= kMaxCollectNumber; ++n) {
    DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) break;
    target = tools + u"\\CD(" + Int64ToText(n) + u").iso";
    copied = CopyFileW(image, target, TRUE);
  }
  if (!copied) return CString();
  // The source is deleted only after the copy compares equal; a mismatching copy is removed
  // instead.
  if (!SameBytes(image, target)) {
    DeleteFileW(target);
    return CString();
  }
  DeleteFileW(image);
  return target;
}

void MakeVolumeLabelField(const CString& label, uint8_t field[kVolumeLabelBytes]) {
  std::fill(field, field + kVolumeLabelBytes, static_cast<uint8_t>(' '));
  // Example: "CD_ROM" fills 6 bytes and leaves 26 spaces; characters beyond 32 are dropped.
  for (int i = 0; i < kVolumeLabelBytes && i < label.GetLength(); ++i) field[i] = static_cast<uint8_t>(label[i] & 0xFF);
}

bool WriteVolumeLabel(const CString& image, const CString& label) {
  uint8_t field[kVolumeLabelBytes];
  MakeVolumeLabelField(label, field);
  HANDLE file = CreateFileW(image, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER size{}, at{};
  at.QuadPart = kVolumeLabelOffset;
  DWORD done = 0;
  // An image too short to hold the descriptor is left as it is.
  bool ok = GetFileSizeEx(file, &size) && size.QuadPart >= kVolumeLabelOffset + kVolumeLabelBytes &&
            SetFilePointerEx(file, at, nullptr, FILE_BEGIN) && WriteFile(file, field, kVolumeLabelBytes, &done, nullptr) &&
            done == kVolumeLabelBytes;
  CloseHandle(file);
  return ok;
}

CString ElapsedText(int64_t seconds) {
  if (seconds < 0) seconds = 0;
  // Whole days are dropped: 90061 seconds leaves 3661, printed "01:01:01"; a negative span prints
  // "00:00:00".
  const int64_t day_part = seconds % 86400;
  CString text;
  text.Format(u"%02d:%02d:%02d", static_cast<int>(day_part / 3600), static_cast<int>(day_part / 60 % 60),
              static_cast<int>(day_part % 60));
  return text;
}

namespace {

// The time since `start` (a tick count), with the page's messages served first.
void ShowBuildTime(JobReport* report, DWORD start) {
  if (!report) return;
  report->Serve();
  // The unsigned DWORD subtraction still gives the right span after the tick count wraps around.
  report->ShowElapsed(static_cast<int64_t>((GetTickCount() - start) / 1000));
}

void BeginStep(JobReport* report, const CString& name) {
  if (report) report->BeginStage(name);
}

void EndStep(JobReport* report, bool succeeded, const CString& detail = CString()) {
  if (!report) return;
  if (!succeeded && !detail.IsEmpty()) report->SetStageDetail(detail);
  report->EndStage(succeeded);
}

}  // namespace

CString RunWinPeBuild(JobReport* report, const CString& language) {
  CString templates[3];
  BuildTemplates(language, templates);
  BeginStep(report, u"scripts");
  // Without fresh scripts nothing runs: scripts of an earlier build are gone.
  const bool scripts = GenerateBuildScripts(templates[0], templates[1], templates[2]);
  // An empty language gets its own detail; any other unsupported language fails as an unreadable
  // template.
  EndStep(report, scripts, language.IsEmpty() ? CString(u"no WinPE language") : CString(u"a template cannot be read or a script written"));
  // The clock starts after script generation, so the elapsed time covers only the scripts' run.
  const DWORD start = GetTickCount();
  if (!scripts) return CString();
  WCHAR system[MAX_PATH] = {};
  GetSystemDirectoryW(system, MAX_PATH);
  const CString interpreter = CString(system) + u"\\cmd.exe";
  // The scripts are named by a relative path, so ProgramFolder must be current; it is set again
  // after each run before the next script starts.
  SetCurrentDirectoryW(ProgramFolder);
  const std::pair<const char16_t*, int> runs[] = {
      {u"1.cmd", 20}, {u"2.cmd", 40}, {u"3.cmd", 100}};
  for (const auto& [script, percent] : runs) {
    BeginStep(report, script);
    DWORD exitCode = 0;
    const bool started = RunProgramAndWait(interpreter, CString(u"/C Resources\\") + script, &exitCode,
                                           [report, start] { ShowBuildTime(report, start); });
    // A failing script marks its stage failed, but the remaining scripts and later steps still
    // run.
    EndStep(report, started && exitCode == 0,
            started ? u"exit code " + Int64ToText(exitCode) : CString(u"cmd.exe did not start"));
    if (report) report->SetProgressPos(percent);
    Sleep(1000);
    if (report) report->Serve();
    ShowBuildTime(report, start);
    SetCurrentDirectoryW(ProgramFolder);
  }
  BeginStep(report, u"collect");
  // Collection and cleaning are attempted whatever the scripts' results; cleaning also runs when
  // nothing was collected.
  const CString collected = CollectBuiltImage(kBuiltImage, ProgramFolder + u"\\Tools");
  EndStep(report, !collected.IsEmpty(), u"no image at " + CString(kBuiltImage));
  BeginStep(report, u"clean");
  const bool removed = RemoveFolderTree(kWorkFolder, [report] {
    if (report) report->Serve();
  });
  EndStep(report, removed, u"something of " + CString(kWorkFolder) + u" remains");
  if (!collected.IsEmpty()) {
    BeginStep(report, u"label");
    CString label = LookupText(u"IDS_VolLabel");
    // Falls back to "CD_ROM" when no language table is loaded or the lookup returned the key
    // itself, in either case.
    if (LngTable.empty() || label == u"IDS_VolLabel" || label == u"IDS_VOLLABEL") label = u"CD_ROM";
    EndStep(report, WriteVolumeLabel(collected, label), u"cannot write into " + collected);
  }
  return collected;
}
