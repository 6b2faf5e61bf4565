// Unicode case mapping of one UTF-16 unit, as the C runtime's towupper and
// towlower give it to program code (CString's MakeUpper, CompareNoCase, ...).
//
// The mapping is Unicode's simple one-to-one mapping over the Basic
// Multilingual Plane; surrogates are left alone.
#pragma once

char16_t towupper(char16_t c);
char16_t towlower(char16_t c);
