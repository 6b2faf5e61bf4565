/*
 * Sets up what the migration pages share: the page icon as both the large and the small icon, the
 * header with its caption, heading and subheading, and the text of each listed control, looked up
 * by its language key.
 */
#include "mainapp/migrate/page_texts.h"

#include "platform/ui/dialog.h"
#include "platform/ui/gdi.h"
#include "program_support/language_table.h"

namespace {
constexpr UINT kPageIcon = 142;
}  // namespace

void ShowMigrationPageTexts(CDialog& page, PageHeaderFonts& fonts, const char16_t* captionKey,
                            const char16_t* headingKey, const char16_t* subheadingKey,
                            std::initializer_list<PageText> texts) {
  // The numeric resource id is passed in place of a name pointer.
  const HICON icon = LoadIconW(AfxGetInstanceHandle(), reinterpret_cast<LPCWSTR>(static_cast<uintptr_t>(kPageIcon)));
  page.SetIcon(icon, TRUE);
  page.SetIcon(icon, FALSE);
  ApplyPageHeader(page, fonts, captionKey);
  page.SetDlgItemText(page_header::kTitle, LookupString(headingKey));
  page.SetDlgItemText(page_header::kSubtitle, LookupString(subheadingKey));
  for (const PageText& t : texts) page.SetDlgItemText(t.id, LookupString(t.key));
}
