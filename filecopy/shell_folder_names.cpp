/*
 * Decides which shell folder names the file tree hides by comparing a name with three tables of
 * English names and their localized partners. LoadShellFolderNames looks each partner up by its
 * pair's key and writes it into the tables, so calls made before it compare only the English names
 * and the 4-pair table's preset partners. Both tests ignore case by upper-casing the name and each
 * table name before comparing. HasExcludedFolderPrefix tests for a leading prefix;
 * IsExcludedFolderName tests for a whole name.
 */
#include "filecopy/shell_folder_names.h"

#include "platform/core/fresh_state.h"
#include "program_support/language_table.h"

std::array<ShellNamePair, 14> PrefixExclusions{{
    {u"Microsoft terminal Services", u"IDS_MicrosoftterminalServices", {}},
    {u"Domain", u"IDS_Domain", {}},
    {u"Recycle Bin", u"IDS_RecycleBin", {}},
    {u"Add Network Place", u"IDS_AddNetworkPlace", {}},
    {u"Network Setup Wizard", u"IDS_NetworkSetupWizard", {}},
    {u"Mynetworkplaces", u"IDS_NetworkSetupWizard", {}},
    {u"Mynetworkplaces", u"IDS_NetworkSetupWizard", {}},
    {u"Shared Documents", u"IDS_SharedDocuments", {}},
    {u"Shared Music", u"IDS_SharedMusic", {}},
    {u"Shared Pictures", u"IDS_SharedPictures", {}},
    {u"My Music", u"IDS_MyMusic", {}},
    {u"My Pictures", u"IDS_MyPictures", {}},
    {u"Control Panel", u"IDS_ControlPanel", {}},
    {u"Libraries", u"IDS_Library", {}},
}};
DRUM_FRESH_STATE(PrefixExclusions);

std::array<ShellNamePair, 15> NameExclusions{{
    {u"My Network", u"IDS_MyNetwork", {}},
    {u"Entire Network", u"IDS_EntireNetwork", {}},
    {u"Mynetworkplaces", u"IDS_EntireNetwork", {}},
    {u"Microsoft terminal Services", u"IDS_MicrosoftterminalServices", {}},
    {u"Domain", u"IDS_Domain", {}},
    {u"My Computer", u"IDS_MyComputer", {}},
    {u"Recycle Bin", u"IDS_RecycleBin", {}},
    {u"Add Network Place", u"IDS_AddNetworkPlace", {}},
    {u"Network Setup Wizard", u"IDS_NetworkSetupWizard", {}},
    {u"Microsoft Windows Network", u"IDS_MicrosoftWindowsNetwork", {}},
    {u"Control Panel", u"IDS_ControlPanel", {}},
    {u"Libraries", u"IDS_Libraries", {}},
    {u"Desktop", u"IDS_Desktop", {}},
    {u"Computer", u"IDS_Computer", {}},
    {u"Network", u"IDS_NetWork", {}},
}};
DRUM_FRESH_STATE(NameExclusions);

std::array<ShellNamePair, 4> ExtraNameExclusions{{
    {u"Network", u"IDS_Network", CString(u"Network")},
    {u"Domain", u"IDS_Domain", CString(u"Domain")},
    {u"My Documents", u"IDS_MyDocuments", CString(u"My Documents")},
    {u"Libraries", u"IDS_Libraries", CString(u"Libraries")},
}};
DRUM_FRESH_STATE(ExtraNameExclusions);

namespace {

CString Upper(const CString& text) {
  CString upper = text;
  upper.MakeUpper();
  return upper;
}

template <size_t N>
void LoadPartners(std::array<ShellNamePair, N>& table, const std::function<CString(const char16_t*)>& lookup) {
  // Overwrites every partner, including the 4-pair table's preset English ones, with whatever the
  // lookup returns; calling again replaces them.
  for (ShellNamePair& pair : table) pair.localized = lookup(pair.key);
}

template <size_t N>
bool EqualsAnyName(const std::array<ShellNamePair, N>& table, const CString& upperName) {
  for (const ShellNamePair& pair : table) {
    if (Upper(CString(pair.english)) == upperName) return true;
    // An empty partner is skipped. The English name is always compared, so a pair still matches by
    // its English name before its partner is loaded.
    if (!pair.localized.IsEmpty() && Upper(pair.localized) == upperName) return true;
  }
  return false;
}

}  // namespace

void LoadShellFolderNames() {
  LoadShellFolderNames([](const char16_t* key) { return LookupString(key); });
}

void LoadShellFolderNames(const std::function<CString(const char16_t* key)>& lookup) {
  LoadPartners(PrefixExclusions, lookup);
  LoadPartners(NameExclusions, lookup);
  LoadPartners(ExtraNameExclusions, lookup);
}

bool HasExcludedFolderPrefix(const CString& name) {
  const CString upper = Upper(name);
  for (const ShellNamePair& pair : PrefixExclusions) {
    // Example: "Recycle Bin (2)" upper-cased is "RECYCLE BIN (2)"; its first 11 characters equal
    // the 11-character "RECYCLE BIN", so it is excluded, as "Domain Users" would be by "DOMAIN".
    for (const CString& prefix : {Upper(CString(pair.english)), Upper(pair.localized)}) {
      if (!prefix.IsEmpty() && upper.Left(prefix.GetLength()) == prefix) return true;
    }
  }
  return false;
}

bool IsExcludedFolderName(const CString& name) {
  const CString upper = Upper(name);
  // A name is excluded if either whole-name table holds it; the prefix table is not consulted
  // here.
  return EqualsAnyName(NameExclusions, upper) || EqualsAnyName(ExtraNameExclusions, upper);
}
