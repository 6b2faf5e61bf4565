#include "mainapp/migrate/migrate_commands.h"

#include "mainapp/migrate/backup_files_page.h"
#include "mainapp/migrate/migration_copy_page.h"
#include "mainapp/migrate/migration_state.h"
#include "mainapp/shell/main_commands.h"
#include "program_support/wizard_runner.h"

namespace {

// The source page, then the copy page; the copy page's Back ends it, and
// the source page, still open beneath it, shows itself again.
void OpenMigration(CDrummetDlg&) {
  MigrationEntryFlag = true;
  WizardRunner wizard;
  wizard.Push<CBackupFiles>({.next = CClone1::IDD});
  wizard.Push<CClone1>();
  wizard.Run(CBackupFiles::IDD, nullptr);
}

}  // namespace

void RegisterMigrateCommands() {
  shell::RegisterMainCommand({shell::kCmdFilesMigration, "files and folders migration", &OpenMigration});
}
