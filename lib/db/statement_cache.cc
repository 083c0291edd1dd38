/*
 * Classifies statements by their first word, and remembers a bounded number of texts so that a
 * caller can tell a repeat from a first run. Both classifiers share one word match. The remembered
 * texts sit in a list, newest first, with an index of views into its strings.
 */
#include "lib/db/statement_cache.h"

#include <array>
#include <cctype>

namespace db::native {

namespace {

// Whether the statement's first word is one of the words (upper case), in any case.
template <std::size_t N>
bool FirstWordIn(std::string_view text, const std::array<std::string_view, N>& words) {
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  // The word ends at the first non-letter, so "drop;" matches DROP, while text opening with a
  // comment or parenthesis gives an empty word that matches nothing.
  std::size_t j = i;
  while (j < text.size() && std::isalpha(static_cast<unsigned char>(text[j]))) ++j;
  const std::string_view word = text.substr(i, j - i);
  for (std::string_view w : words) {
    if (word.size() != w.size()) continue;
    bool same = true;
    for (std::size_t k = 0; k < w.size() && same; ++k) {
      same = std::toupper(static_cast<unsigned char>(word[k])) == w[k];
    }
    if (same) return true;
  }
  return false;
}

}  // namespace

bool IsSchemaChange(std::string_view text) {
  static constexpr std::array<std::string_view, 5> kWords = {"CREATE", "ALTER", "DROP", "TRUNCATE", "RENAME"};
  return FirstWordIn(text, kWords);
}

bool IsSessionControl(std::string_view text) {
  static constexpr std::array<std::string_view, 9> kWords = {"BEGIN",   "START", "COMMIT", "ROLLBACK", "SAVEPOINT",
                                                             "RELEASE", "SET",   "END",    "DEALLOCATE"};
  return FirstWordIn(text, kWords);
}

bool SeenOnce::Repeats(const std::string& text) {
  if (auto it = index_.find(text); it != index_.end()) {
    order_.erase(it->second);
    index_.erase(it);
    return true;
  }
  if (bound_ == 0) return false;
  while (order_.size() >= bound_) {
    index_.erase(order_.back());
    order_.pop_back();
  }
  order_.push_front(text);
  // The key views the list's copy, since the caller's string may not outlive this call.
  index_.emplace(order_.front(), order_.begin());
  return false;
}

}  // namespace db::native
