// The script libraries built into the binary (bundled from node_modules at build time and
// embedded by packages/embed.js), in the order every new instance runs them.
#pragma once

#include <string_view>
#include <vector>

namespace script {

struct LibraryFile {
  std::string_view name;  // "packages/lodash.js"
  std::string_view text;  // NUL-terminated just past the end
};

const std::vector<LibraryFile>& LibraryFiles();

}  // namespace script
