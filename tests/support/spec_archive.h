// Archives for Yarv's tests from the tests' own archive writer
// (tests/support/yarv_archive.py, written from the archive layout alone, not
// from the project's reader or writer): it reads a JSON spec of the archive
// and writes its files on the host.
#pragma once

#include <string>
#include <vector>

namespace test_support {

// Runs the writer on `spec` (JSON, see yarv_archive.py); returns the host
// paths it wrote, in its order, or nothing with the writer's output in
// *error.
std::vector<std::string> WriteSpecArchive(const std::string& spec, std::string* error);

// `text` as a JSON string (quotes, backslashes and control characters escaped).
std::string JsonText(const std::string& text);

}  // namespace test_support
