#include "lib/db/statement_cache.h"

#include <array>
#include <cctype>

namespace db::native {

bool IsSchemaChange(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  std::size_t j = i;
  while (j < text.size() && std::isalpha(static_cast<unsigned char>(text[j]))) ++j;
  const std::string_view word = text.substr(i, j - i);
  static constexpr std::array<std::string_view, 5> kWords = {"CREATE", "ALTER", "DROP", "TRUNCATE", "RENAME"};
  for (std::string_view w : kWords) {
    if (word.size() != w.size()) continue;
    bool same = true;
    for (std::size_t k = 0; k < w.size() && same; ++k) {
      same = std::toupper(static_cast<unsigned char>(word[k])) == w[k];
    }
    if (same) return true;
  }
  return false;
}

}  // namespace db::native
