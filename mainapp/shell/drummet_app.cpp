/*
 * Starts the program. InitInstance creates the single-instance guard, records the command line and
 * program folder, reads the settings record for the language and loads its strings. Only then does
 * it check for a second instance, so the message for a repeated "/B ONECLICK" start can be looked
 * up. A first instance initialises the controls, then runs setres.exe under WinPE or starts a
 * companion program under Windows. It shows a splash for four seconds and runs the main dialog
 * modally. InitInstance returns FALSE on every path, so the framework ends the program once the
 * dialog closes.
 */
#include "mainapp/shell/drummet_app.h"

#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "mainapp/shell/instance_mutex.h"
#include "mainapp/shell/main_commands.h"
#include "mainapp/shell/main_dialog.h"
#include "mainapp/shell/splash_dialog.h"
#include "platform/core/clock.h"
#include "platform/core/fresh_state.h"
#include "platform/core/kobject.h"
#include "platform/core/process_exit.h"
#include "platform/core/text.h"
#include "platform/fs/file_api.h"
#include "platform/process/process.h"
#include "program_support/language_table.h"
#include "program_support/path_helpers.h"
#include "program_support/process_runners.h"
#include "program_support/record_file.h"
#include "program_support/registry_readers.h"
#include "program_support/running_system.h"
#include "program_support/settings_record.h"
#include "program_support/shell_state.h"

namespace {

// Created on first use, which is the start of InitInstance: the platform's
// machine is open by then, and the mutex lives until the process ends.
std::optional<InstanceMutex> Guard;
DRUM_FRESH_STATE_BY(Program, [] { Guard.reset(); });

// The guard is made on the first call and kept for the life of the process; later calls return the
// same object, so the mutex handle stays open for a second program to find.
InstanceMutex& TheInstanceMutex() {
  if (!Guard) Guard.emplace(InstanceMutex::kName);
  return *Guard;
}

}  // namespace

CDrummetApp::CDrummetApp() : CWinApp(u"Drummetworks") {}

BEGIN_MESSAGE_MAP(CDrummetApp, CWinApp)
  ON_COMMAND(ID_HELP, &CWinApp::OnHelp)
END_MESSAGE_MAP()

void CDrummetApp::WinHelp(DWORD_PTR, UINT) { shell::OpenHelpPages(); }

// A missing file shows a message and ends the process. The three texts go to ShellState, the
// language name goes to language when a pointer is given, and the number field is returned through
// atoi, so text without leading digits gives 0.
int LoadSettingsRecord(CString* language) {
  CString path = ShellState.programFolder;
  path += u"\\Resources\\inf.dll";
  // Only the record's own 530 bytes are read; a short file leaves zeros.
  const std::optional<std::vector<uint8_t>> bytes = ReadRecordFile(path, shell::kSettingsRecordSize);
  if (!bytes) {
    ShowDebugMessage(1, CString(u"INF.Dll File not found. Aborting..."));
    ExitProcess(0);
  }
  shell::SettingsRecord fields = shell::DecodeSettingsRecord(*bytes);
  ShellState.settingsText1 = fields.text1.c_str();
  ShellState.settingsText2 = fields.text2.c_str();
  ShellState.settingsText3 = fields.text3.c_str();
  if (language) *language = fields.language.c_str();
  return std::atoi(platform::to_utf8(fields.number).c_str());
}

BOOL CDrummetApp::InitInstance() {
  InstanceMutex& guard = TheInstanceMutex();
  ShellState.commandLine = m_lpCmdLine;
  // The parent folder of the help file path the framework holds is taken as the program folder; a
  // null path gives an empty string.
  ShellState.programFolder = GetParentPath(CString(m_pszHelpFilePath ? m_pszHelpFilePath : u""));
  CString language;
  LoadSettingsRecord(&language);
  ShellState.languageName = language;
  LoadLanguageStrings();

  // Checked only after the strings are loaded so the message can be looked up. A second instance
  // shows it only for a "/B ONECLICK" start, in any letter case, and always ends by returning
  // FALSE.
  if (guard.AlreadyExists()) {
    ShellState.commandLine.MakeUpper();
    if (ShellState.commandLine == u"/B ONECLICK") ShowDebugMessage(1, LookupString(u"IDS_OTB_RUNNING"));
    return FALSE;
  }

  InitCommonControls();
  CWinApp::InitInstance();
  AfxEnableControlContainer();
  AfxInitRichEdit();
  // Nothing reads or writes this key; the framework only keeps its name.
  SetRegistryKey(u"Local AppWizard-Generated Applications");

  ShellState.winPEMode = IsRunningWinPE();
  if (ShellState.winPEMode) {
    CString setres = ShellState.programFolder;
    setres += u"\\setres.exe";
    // Runs setres.exe with these arguments and waits for it to finish before anything is shown.
    RunProcessAndWait(setres, CString(u" h1024 v768 b32"));
  } else {
    CString companion = ShellState.programFolder;
    companion += u"\\ZvqThunk.exe";
    // The companion is started without waiting; start-up then pauses for one second.
    ShellExecuteW(nullptr, u"open", companion, nullptr, nullptr, SW_SHOW);
    Sleep(1000);
  }

  // Shown for a while and destroyed; the object goes with it.
  auto splash = std::make_unique<CSplashDlg>(nullptr);
  if (splash->Create(CSplashDlg::kTemplateId, nullptr)) {
    splash->CenterWindow();
    // The splash is painted at once because the thread then sleeps four seconds without handling
    // messages, and an unforced paint would not happen in that time.
    splash->RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ERASENOW);
    Sleep(4000);
    splash->DestroyWindow();
  }

  CDrummetDlg dialog(nullptr);
  // The dialog lives on the stack, so m_pMainWnd points at it only while DoModal runs and is
  // cleared before the object goes away.
  m_pMainWnd = &dialog;
  dialog.DoModal();
  m_pMainWnd = nullptr;
  return FALSE;
}
