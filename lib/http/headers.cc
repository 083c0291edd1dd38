/*
 * Stores header fields as a flat list and answers lookups by scanning it from the front with
 * EqualFold, so repeated names and arrival order survive. Add appends without looking, while Set
 * removes through Del before it appends.
 */
#include "lib/http/headers.h"

#include <algorithm>

namespace http {

namespace headers_detail {

// ASCII only, as field names are; inline, where the C library's tolower is a call per byte.
char AsciiLower(char ch) { return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch; }

}  // namespace headers_detail

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // Equal bytes pass without folding; only a differing pair costs the two AsciiLower calls.
    if (a[i] != b[i] && headers_detail::AsciiLower(a[i]) != headers_detail::AsciiLower(b[i])) return false;
  }
  return true;
}

// The result views the caller's characters, which must outlive it; text of blanks alone gives an
// empty view.
std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string Headers::Get(std::string_view name) const {
  for (const auto& [k, v] : fields_) {
    if (EqualFold(k, name)) return v;
  }
  return {};
}

std::vector<std::string> Headers::Values(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : fields_) {
    if (EqualFold(k, name)) out.push_back(v);
  }
  return out;
}

bool Headers::Has(std::string_view name) const {
  return std::any_of(fields_.begin(), fields_.end(), [&](const Field& f) { return EqualFold(f.first, name); });
}

void Headers::Set(std::string_view name, std::string value) {
  Del(name);
  // The new field goes to the end with the caller's spelling: fields A, B stand as B, a after
  // Set("a").
  fields_.emplace_back(std::string(name), std::move(value));
}

void Headers::Add(std::string_view name, std::string value) { fields_.emplace_back(std::string(name), std::move(value)); }

void Headers::Del(std::string_view name) {
  std::erase_if(fields_, [&](const Field& f) { return EqualFold(f.first, name); });
}

}  // namespace http
