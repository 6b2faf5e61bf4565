// GUIDs: parsing the text form, and CoCreateGuid.
//
// Text form: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", with Data1, Data2 and
// Data3 as numbers and Data4 as bytes in order.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/core/types.h"

using CLSID = GUID;
using IID = GUID;
using REFGUID = const GUID&;
using REFCLSID = const GUID&;
using REFIID = const GUID&;
using LPOLESTR = WCHAR*;
using LPCOLESTR = const WCHAR*;

inline constexpr GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
inline bool IsEqualGUID(REFGUID a, REFGUID b) { return a == b; }

namespace platform {

// Accepts the 36-character form with or without braces, in any case.
// Returns false (leaving *out alone) for anything else.
bool ParseGuid(std::u16string_view text, GUID* out);

// A new random version-4 GUID from the host's entropy source.
GUID NewGuid();

}  // namespace platform

HRESULT CoCreateGuid(GUID* out);
