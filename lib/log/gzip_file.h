#pragma once

#include <filesystem>

namespace logger {

// Writes the gzip form of `src` to `dst`. Throws on failure, leaving no `dst` behind;
// `src` is never touched.
void GzipFile(const std::filesystem::path& src, const std::filesystem::path& dst);

}  // namespace logger
