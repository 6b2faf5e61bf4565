// The Reg* calls on the in-memory live registry: data-length rules, sizes of
// short buffers, enumeration order, names, access rights and error codes.
#include <cstring>

#include "registry_test_support.h"

namespace {

using regtest::RegistryTest;

// Creates or opens a key and checks the call with EXPECT rather than ASSERT, because gtest's
// ASSERT macros only work in functions returning void. On failure the returned handle stays
// nullptr and the test goes on. The optional disposition pointer is passed straight through, so
// callers can see whether the key was new.
HKEY create(HKEY root, const char16_t* path, REGSAM sam = KEY_ALL_ACCESS, DWORD* disposition = nullptr) {
  HKEY key = nullptr;
  EXPECT_EQ(RegCreateKeyExW(root, path, 0, nullptr, REG_OPTION_NON_VOLATILE, sam, nullptr, &key, disposition),
            ERROR_SUCCESS);
  return key;
}

using RegistryApiTest = RegistryTest;

// For each value kind from the support cases, writes the value and then queries it three ways:
// size only, a buffer one byte short, and a buffer eight bytes larger. Each query must report the
// stored size.
TEST_F(RegistryApiTest, EveryValueKindReadsBackExactlyWithItsStoredSize) {
  HKEY key = create(HKEY_CURRENT_USER, u"Software\\RoundTrip");
  for (const auto& c : regtest::value_cases()) {
    SCOPED_TRACE(c.label);
    ASSERT_EQ(RegSetValueExW(key, c.name.c_str(), 0, c.type, c.data.data(), static_cast<DWORD>(c.data.size())),
              ERROR_SUCCESS);
    // Size only.
    DWORD type = 0xDEAD, size = 0;
    // A null data pointer asks for type and size alone; the type starts as 0xDEAD, so a call that
    // left it unset fails the check.
    ASSERT_EQ(RegQueryValueExW(key, c.name.c_str(), nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(size, c.data.size());
    // A buffer one byte short is refused with the size needed, and left alone.
    if (!c.data.empty()) {
      // Reached only for non-empty data, since size() - 1 would wrap for an empty value; the 0xCC
      // fill lets the comparison below prove that no byte was written.
      std::vector<BYTE> small(c.data.size() - 1, 0xCC);
      DWORD small_size = static_cast<DWORD>(small.size());
      EXPECT_EQ(RegQueryValueExW(key, c.name.c_str(), nullptr, &type, small.data(), &small_size), ERROR_MORE_DATA);
      // On ERROR_MORE_DATA the size is replaced by the full stored size, e.g. 4-byte data queried
      // with a 3-byte buffer reports 4.
      EXPECT_EQ(small_size, c.data.size());
      EXPECT_EQ(small, std::vector<BYTE>(c.data.size() - 1, 0xCC));
    }
    // A larger buffer gets exactly the stored bytes: no terminator is added.
    std::vector<BYTE> big(c.data.size() + 8, 0xCC);
    // big_size goes in as the buffer size and comes back as the number of bytes written.
    DWORD big_size = static_cast<DWORD>(big.size());
    ASSERT_EQ(RegQueryValueExW(key, c.name.c_str(), nullptr, &type, big.data(), &big_size), ERROR_SUCCESS);
    EXPECT_EQ(big_size, c.data.size());
    EXPECT_EQ(std::vector<BYTE>(big.begin(), big.begin() + big_size), c.data);
    // The eight spare bytes keep index big_size inside the buffer even for empty data, and the
    // byte there must still be the 0xCC fill.
    EXPECT_EQ(big[big_size], 0xCC);
  }
  RegCloseKey(key);
}

// Creates six subkeys under one key and checks their enumeration order, then sets three values and
// checks their order after one is replaced.
TEST_F(RegistryApiTest, SubkeysEnumerateUpperCasedInOrderAndValuesInFirstSetOrder) {
  HKEY key = create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Order");
  // Each subkey handle is closed at once; only the key's existence matters for the enumeration.
  for (const char16_t* name : {u"beta", u"Zeta", u"_under", u"Alpha", u"alpha2", u"gamma"}) RegCloseKey(create(key, name));
  std::vector<std::u16string> keys;
  // Indexes run from 0 until ERROR_NO_MORE_ITEMS; count is reset to 64 on each pass because the
  // call overwrites it with the name length.
  for (DWORD i = 0;; ++i) {
    WCHAR name[64];
    DWORD count = 64;
    const LONG rc = RegEnumKeyExW(key, i, name, &count, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    ASSERT_EQ(rc, ERROR_SUCCESS);
    // On success count holds the name length without the terminator, so it must match the string
    // built from the buffer.
    EXPECT_EQ(count, std::u16string(name).size());
    keys.emplace_back(name);
  }
  // '_' (0x5F) sorts after the upper-cased letters.
  EXPECT_EQ(keys, (std::vector<std::u16string>{u"Alpha", u"alpha2", u"beta", u"gamma", u"Zeta", u"_under"}));

  // Three DWORD values are set in the order z, a, m, and enumeration must keep that order rather
  // than sort them as it does keys.
  const DWORD one = 1;
  for (const char16_t* name : {u"z", u"a", u"m"})
    RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4);
  // Replacing a value keeps its place.
  RegSetValueExW(key, u"A", 0, REG_SZ, nullptr, 0);
  std::vector<std::u16string> values;
  for (DWORD i = 0;; ++i) {
    WCHAR name[16];
    DWORD count = 16;
    const LONG rc = RegEnumValueW(key, i, name, &count, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    ASSERT_EQ(rc, ERROR_SUCCESS);
    values.emplace_back(name);
  }
  // Still three names, with "a" in second place and in its first spelling rather than "A".
  EXPECT_EQ(values, (std::vector<std::u16string>{u"z", u"a", u"m"}));
  RegCloseKey(key);
}

// One subkey with a six-character name and one binary value are enough to probe each short-buffer
// case of key and value enumeration.
TEST_F(RegistryApiTest, ShortBuffersOfEnumerationsGiveMoreDataAndTheSizeNeeded) {
  HKEY key = create(HKEY_CURRENT_USER, u"Software\\Short");
  RegCloseKey(create(key, u"SixChr"));
  // The value holds the UTF-16 bytes of the text as REG_BINARY, so its stored size is fixed by the
  // text.
  const auto data = regtest::utf16_bytes(u"twelve bytes", false);
  RegSetValueExW(key, u"Value", 0, REG_BINARY, data.data(), static_cast<DWORD>(data.size()));

  WCHAR name[16];
  DWORD count = 6;  // no room for the terminator
  EXPECT_EQ(RegEnumKeyExW(key, 0, name, &count, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  // The name count is left at 6 rather than raised to the 7 needed, unlike the data size of a
  // value query, which reports the full size.
  EXPECT_EQ(count, 6u);
  // RegEnumKeyW takes the buffer size in characters including the terminator: 6 fails, and 7 (name
  // plus terminator) succeeds.
  EXPECT_EQ(RegEnumKeyW(key, 0, name, 6), ERROR_MORE_DATA);
  EXPECT_EQ(RegEnumKeyW(key, 0, name, 7), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(name), u"SixChr");

  // "Value" has five characters, so 5 leaves no room for the terminator here as well.
  count = 5;
  EXPECT_EQ(RegEnumValueW(key, 0, name, &count, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  BYTE buf[64];
  // The 16-character name buffer fits, but 10 bytes are too few for the data, so the call fails
  // with ERROR_MORE_DATA and reports the data size needed.
  DWORD type = 0, size = 10;
  // count is both input and output, so it is reset after the previous call that failed.
  count = 16;
  EXPECT_EQ(RegEnumValueW(key, 0, name, &count, nullptr, &type, buf, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, data.size());
  size = sizeof buf;
  count = 16;
  ASSERT_EQ(RegEnumValueW(key, 0, name, &count, nullptr, &type, buf, &size), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(name), u"Value");
  // On success count is the name length without the terminator, which is 5 for "Value".
  EXPECT_EQ(count, 5u);
  EXPECT_EQ(type, REG_BINARY);
  // size now holds the bytes written, and those bytes must equal the stored data.
  EXPECT_EQ(std::vector<BYTE>(buf, buf + size), data);
  RegCloseKey(key);
}

// Writes a value through one spelling of a deep path, then reaches it through another spelling of
// both the path and the value name.
TEST_F(RegistryApiTest, NamesCompareWithoutCaseAndKeepTheirFirstSpelling) {
  HKEY key = create(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\disk\\Enum");
  const DWORD two = 2;
  RegSetValueExW(key, u"Count", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&two), 4);
  RegCloseKey(key);

  HKEY again = nullptr;
  // Every component differs in case from the path created above, yet the same key opens.
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"system\\CURRENTCONTROLSET\\services\\Disk\\ENUM", 0, KEY_ALL_ACCESS,
                          &again),
            ERROR_SUCCESS);
  DWORD value = 0, size = 4, type = 0;
  EXPECT_EQ(RegQueryValueExW(again, u"COUNT", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size), ERROR_SUCCESS);
  EXPECT_EQ(value, 2u);
  const DWORD three = 3;
  // "count" matches "Count", so this overwrites the value set earlier rather than adding one.
  RegSetValueExW(again, u"count", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&three), 4);
  WCHAR name[16];
  DWORD count = 16;
  // Enumeration shows the value's first spelling, "Count", not the later "count".
  ASSERT_EQ(RegEnumValueW(again, 0, name, &count, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(name), u"Count");
  // Index 1 is past the end, which shows that only one value exists after the second write.
  EXPECT_EQ(RegEnumValueW(again, 1, name, &count, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
  RegCloseKey(again);

  // Letters beyond ASCII fold too.
  RegCloseKey(create(HKEY_CURRENT_USER, u"\u00c4rger\u0416"));
  HKEY folded = nullptr;
  // The Latin and Cyrillic letters differ in case from the created name (U+00C4 against U+00E4,
  // for example), and the key still opens.
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"\u00e4RGER\u0436", 0, KEY_READ, &folded), ERROR_SUCCESS);
  RegCloseKey(folded);
}

// Checks the disposition reported for new and existing keys, checks that parents on the path are
// made, and checks how a key created with query access behaves.
TEST_F(RegistryApiTest, CreateReportsWhetherTheKeyIsNewAndMakesMissingParents) {
  DWORD disposition = 0;
  // The whole path is created in one call, and the disposition must be REG_CREATED_NEW_KEY.
  HKEY key = create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce", KEY_ALL_ACCESS,
                    &disposition);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  RegCloseKey(key);
  // The same path with a trailing backslash opens the key created above instead of failing or
  // making another.
  key = create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce\\", KEY_ALL_ACCESS,
               &disposition);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  RegCloseKey(key);
  HKEY parent = nullptr;
  // An intermediate key made along the way by the first call opens on its own.
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows", 0, KEY_READ, &parent), ERROR_SUCCESS);
  RegCloseKey(parent);
  // A key created with query access only (the registry readers do so) reads but does not write.
  HKEY reader = create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Corvelware\\Yarv", KEY_QUERY_VALUE, &disposition);
  // With only KEY_QUERY_VALUE requested, the key is still created when it is missing.
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  BYTE buf[512];
  DWORD size = sizeof buf;
  // A missing value gives ERROR_FILE_NOT_FOUND rather than ERROR_ACCESS_DENIED, so query access is
  // enough to read.
  EXPECT_EQ(RegQueryValueExW(reader, u"InstallationDirectory", nullptr, nullptr, buf, &size), ERROR_FILE_NOT_FOUND);
  // Writing needs KEY_SET_VALUE, which KEY_QUERY_VALUE does not include.
  EXPECT_EQ(RegSetValueExW(reader, u"x", 0, REG_SZ, nullptr, 0), ERROR_ACCESS_DENIED);
  RegCloseKey(reader);
}

// Collects the result of each refused call in a table, next to its expected code and a label, then
// checks them all in one loop.
TEST_F(RegistryApiTest, ErrorCodesOfRefusedCalls) {
  // Makes Software\Errors with exactly one child, so enumeration index 0 exists and index 1 is
  // past the end.
  HKEY full = create(HKEY_CURRENT_USER, u"Software\\Errors\\Child");
  RegCloseKey(full);
  HKEY read_only = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Errors", 0, KEY_READ, &read_only), ERROR_SUCCESS);
  HKEY query_only = nullptr;
  // KEY_QUERY_VALUE does not include KEY_ENUMERATE_SUB_KEYS, so this handle serves the
  // enumeration-denied case.
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Errors", 0, KEY_QUERY_VALUE, &query_only), ERROR_SUCCESS);
  // Opens the existing key and closes it at once, which leaves a handle value that no longer names
  // an open key.
  HKEY closed = create(HKEY_CURRENT_USER, u"Software\\Errors");
  RegCloseKey(closed);
  HKEY out = nullptr;
  WCHAR name[8];
  const BYTE one = 1;
  // Each name is one character over its limit, so the cases hit the length check at its boundary.
  const std::u16string too_long(REG_MAX_VALUE_NAME + 1, u'v');
  const std::u16string long_key(REG_MAX_KEY_NAME + 1, u'k');

  // Each got is computed while the array is initialised. Braced initialisers run in list order, so
  // every call happens before any check, while read_only and query_only are still open.
  struct Case {
    const char* label;
    LONG got;
    LONG expected;
  } cases[] = {
      {"open a missing key", RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Missing", 0, KEY_READ, &out),
       ERROR_FILE_NOT_FOUND},
      {"query a missing value", RegQueryValueExW(read_only, u"absent", nullptr, nullptr, nullptr, nullptr),
       ERROR_FILE_NOT_FOUND},
      {"set through a read-only handle", RegSetValueExW(read_only, u"v", 0, REG_BINARY, &one, 1), ERROR_ACCESS_DENIED},
      {"delete a value through a read-only handle", RegDeleteValueW(read_only, u"v"), ERROR_ACCESS_DENIED},
      {"create a new key below a read-only handle",
       RegCreateKeyExW(read_only, u"New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &out, nullptr), ERROR_ACCESS_DENIED},
      {"enumerate without the right", RegEnumKeyW(query_only, 0, name, 8), ERROR_ACCESS_DENIED},
      {"path with a leading backslash", RegOpenKeyExW(HKEY_CURRENT_USER, u"\\Software", 0, KEY_READ, &out),
       ERROR_BAD_PATHNAME},
      {"path with an empty name",
       RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\\\x", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &out, nullptr),
       ERROR_BAD_PATHNAME},
      {"key name over 255 characters",
       RegCreateKeyExW(HKEY_CURRENT_USER, long_key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &out, nullptr),
       ERROR_INVALID_PARAMETER},
      {"key name with a line break",
       RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\a\r\nb", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &out, nullptr),
       ERROR_INVALID_PARAMETER},
      {"value name with a line break", RegSetValueExW(HKEY_CURRENT_USER, u"a\nb", 0, REG_BINARY, &one, 1),
       ERROR_INVALID_PARAMETER},
      {"value name over 16383 characters", RegSetValueExW(HKEY_CURRENT_USER, too_long.c_str(), 0, REG_BINARY, &one, 1),
       ERROR_INVALID_PARAMETER},
      {"data pointer missing", RegSetValueExW(HKEY_CURRENT_USER, u"v", 0, REG_BINARY, nullptr, 4), ERROR_NOACCESS},
      {"closed handle", RegQueryValueExW(closed, u"v", nullptr, nullptr, nullptr, nullptr), ERROR_INVALID_HANDLE},
      {"never-opened handle", RegCloseKey(reinterpret_cast<HKEY>(uintptr_t{0x7777})), ERROR_INVALID_HANDLE},
      {"delete a missing value", RegDeleteValueW(HKEY_CURRENT_USER, u"nope"), ERROR_FILE_NOT_FOUND},
      {"enumerate past the end", RegEnumKeyW(read_only, 1, name, 8), ERROR_NO_MORE_ITEMS},
      {"load a hive outside the two roots", RegLoadKeyW(HKEY_CURRENT_USER, u"X", u"/nonexistent"),
       ERROR_INVALID_PARAMETER},
      {"load a hive under a path", RegLoadKeyW(HKEY_USERS, u"A\\B", u"/nonexistent"), ERROR_INVALID_PARAMETER},
      {"unload what was never loaded", RegUnLoadKeyW(HKEY_USERS, u"NeverLoaded"), ERROR_FILE_NOT_FOUND},
  };
  // The label goes into each failure message, since all checks share this one source line.
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected) << c.label;
  RegCloseKey(read_only);
  RegCloseKey(query_only);
}

// Writes a default value under HKEY_CLASSES_ROOT, then reads it back from
// HKEY_LOCAL_MACHINE\Software\Classes.
TEST_F(RegistryApiTest, ClassesRootIsAViewOfSoftwareClasses) {
  HKEY key = create(HKEY_CLASSES_ROOT, u".vhd\\Shell");
  const auto data = regtest::utf16_bytes(u"open", true);
  // A null value name sets the key's default value.
  RegSetValueExW(key, nullptr, 0, REG_SZ, data.data(), static_cast<DWORD>(data.size()));
  RegCloseKey(key);
  HKEY same = nullptr;
  // The path differs in case (.VHD, shell), so case folding is exercised through this view as
  // well.
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Classes\\.VHD\\shell", 0, KEY_READ, &same), ERROR_SUCCESS);
  DWORD type;
  std::vector<BYTE> got;
  // The empty name reads the default value that was written with a null name.
  EXPECT_EQ(regtest::query(same, u"", &type, &got), ERROR_SUCCESS);
  EXPECT_EQ(got, data);
  RegCloseKey(same);
}

TEST_F(RegistryApiTest, CurrentControlSetLinksToTheSelectedControlSet) {
  // Written through the link, read through the control set, and back.
  HKEY key = create(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\disk\\Enum");
  const auto instance = regtest::utf16_bytes(u"USBSTOR\\Disk&Ven_Corvel&Prod_Stick\\0123456789&0", true);
  RegSetValueExW(key, u"0", 0, REG_SZ, instance.data(), static_cast<DWORD>(instance.size()));
  RegCloseKey(key);
  HKEY direct = nullptr;
  // Written through CurrentControlSet, the value is found under ControlSet001, the set the link
  // names before Select\Current is changed below.
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\ControlSet001\\Services\\disk\\Enum", 0, KEY_ALL_ACCESS,
                          &direct),
            ERROR_SUCCESS);
  DWORD type;
  std::vector<BYTE> got;
  EXPECT_EQ(regtest::query(direct, u"0", &type, &got), ERROR_SUCCESS);
  EXPECT_EQ(got, instance);
  RegCloseKey(direct);

  HKEY system = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM", 0, KEY_READ, &system), ERROR_SUCCESS);
  std::vector<std::u16string> names;
  WCHAR name[64];
  // Stops at the first result other than ERROR_SUCCESS, which means past the last key.
  for (DWORD i = 0; RegEnumKeyW(system, i, name, 64) == ERROR_SUCCESS; ++i) names.emplace_back(name);
  // The link appears as a subkey of its own and only these two exist yet; CONTROLSET001 sorts
  // first because 'O' comes before 'U'.
  EXPECT_EQ(names, (std::vector<std::u16string>{u"ControlSet001", u"CurrentControlSet"}));
  RegCloseKey(system);

  // Select\Current picks the set the link names.
  HKEY select = create(HKEY_LOCAL_MACHINE, u"SYSTEM\\Select");
  const DWORD two = 2;
  // Current = 2 makes the link name ControlSet002.
  RegSetValueExW(select, u"Current", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&two), 4);
  RegCloseKey(select);
  // Creating through the link now lands in ControlSet002, which is made as needed.
  HKEY second = create(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control");
  RegCloseKey(second);
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\ControlSet002\\Control", 0, KEY_READ, &second),
            ERROR_SUCCESS);
  RegCloseKey(second);
  // Services exists only in ControlSet001, so it is missing when reached through the re-pointed
  // link.
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services", 0, KEY_READ, &second),
            ERROR_FILE_NOT_FOUND);
}

}  // namespace
