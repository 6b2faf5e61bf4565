/*
 * Thin wrappers over std::regex with its default ECMAScript grammar, giving each match's groups as
 * strings; the pattern is compiled on every call.
 */
#include "tests/support/text_pattern.h"

#include <regex>

namespace test_support {

namespace {

PatternMatch Groups(const std::smatch& m) {
  PatternMatch groups;
  groups.reserve(m.size());
  // Group 0 is the whole match; a group that took no part becomes an empty string, like one that
  // matched nothing.
  for (const auto& group : m) groups.push_back(group.matched ? group.str() : std::string());
  return groups;
}

}  // namespace

bool Search(const std::string& text, const std::string& pattern, PatternMatch* match) {
  std::smatch m;
  if (!std::regex_search(text, m, std::regex(pattern))) return false;
  if (match) *match = Groups(m);
  return true;
}

bool WholeMatch(const std::string& text, const std::string& pattern, PatternMatch* match) {
  std::smatch m;
  if (!std::regex_match(text, m, std::regex(pattern))) return false;
  if (match) *match = Groups(m);
  return true;
}

std::vector<PatternMatch> SearchAll(const std::string& text, const std::string& pattern) {
  std::vector<PatternMatch> all;
  const std::regex compiled(pattern);
  // Successive non-overlapping matches, left to right.
  for (std::sregex_iterator it(text.begin(), text.end(), compiled), end; it != end; ++it) all.push_back(Groups(*it));
  return all;
}

}  // namespace test_support
