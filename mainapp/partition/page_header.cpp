/*
 * Sets up what partition-manager pages share: the manager command's menu icon, the page kit's
 * header fonts, control texts looked up by key, and drive-letter text.
 */
#include "mainapp/partition/page_header.h"

#include <cstdint>

#include "disk/disk_tables.h"
#include "mainapp/page_parts/page_parts.h"
#include "platform/ui/dialog.h"
#include "program_support/language_table.h"
#include "resources/menu_commands.h"

void ApplyPartitionPageHeader(CDialog& page, PartitionPageHeader& header) {
  // The menu icon of the command that opens the partition manager.
  constexpr uintptr_t kIcon = shell::kCmdPartitionManager;
  header.icon = LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(kIcon));
  // Set both the large and the small icon, so the title bar and the task switcher both show it.
  page.SetIcon(header.icon, TRUE);
  page.SetIcon(header.icon, FALSE);
  SetPageHeaderFonts(page, header.fonts);
}

void SetPageTexts(CDialog& page, std::initializer_list<std::pair<int, const char16_t*>> texts) {
  for (const auto& [id, key] : texts) page.SetDlgItemText(id, LookupString(key));
}

CString DriveText(int32_t letter) { return MakeDriveText(static_cast<WCHAR>(letter)); }
