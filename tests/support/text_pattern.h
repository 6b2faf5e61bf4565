// Patterns for reading what outside tools print (sfdisk, sgdisk, fdisk,
// mtools, ntfs-3g's tools, ...), in std::regex's ECMAScript syntax. They are
// compiled in this library's one source, so that a test file reads the tools'
// output without compiling <regex>'s templates itself (about 45 s a file).
// Where a plain comparison serves (find, starts_with), a test uses that.
#pragma once

#include <string>
#include <vector>

namespace test_support {

// One match: [0] the text matched, then each group in order ("" for a group
// that took no part).
using PatternMatch = std::vector<std::string>;

// Whether `pattern` matches somewhere in `text`; the first match in *match
// when given.
bool Search(const std::string& text, const std::string& pattern, PatternMatch* match = nullptr);

// Whether `pattern` matches the whole of `text`; the match in *match when given.
bool WholeMatch(const std::string& text, const std::string& pattern, PatternMatch* match = nullptr);

// Every match of `pattern` in `text`, one after the other, as a loop over
// std::sregex_iterator gives them.
std::vector<PatternMatch> SearchAll(const std::string& text, const std::string& pattern);

}  // namespace test_support
