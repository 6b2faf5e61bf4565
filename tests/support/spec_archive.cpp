/*
 * Writes a JSON spec to a temporary file, runs the tests' Python archive writer on it, and takes
 * the writer's non-blank output lines as the written paths; JsonText quotes text for such specs.
 */
#include "tests/support/spec_archive.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <unistd.h>

#include "tests/support/shell.h"

namespace test_support {

std::vector<std::string> WriteSpecArchive(const std::string& spec, std::string* error) {
  char name[] = "/tmp/yarv-archive-spec-XXXXXX";
  const int fd = mkstemp(name);
  if (fd < 0) {
    *error = "no temporary file for the spec";
    return {};
  }
  close(fd);
  std::ofstream(name) << spec;
  const CommandResult result =
      RunCommand("python3 " + Quote(std::string(DRUM_TESTS_SUPPORT_DIR) + "/yarv_archive.py") + " " + name);
  // The spec file is removed whether or not the writer succeeded.
  std::remove(name);
  if (result.status != 0) {
    *error = result.output;
    return {};
  }
  std::vector<std::string> paths;
  std::istringstream lines(result.output);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) paths.push_back(line);
  return paths;
}

std::string JsonText(const std::string& text) {
  std::string out = "\"";
  for (const unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace test_support
