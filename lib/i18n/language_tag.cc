/*
 * Turns free-form language tag text into a canonical LanguageTag in one left-to-right pass. Split
 * cuts the text into views, and TryParse moves a single index over them through language, extlang,
 * script, region and variants, then the sequences led by a single character. An optional step
 * takes a part only when its shape fits; a part that fits none reaches the last loop, which
 * rejects it unless it is one letter or digit. Parse only adds the exception.
 */
#include "lib/i18n/language_tag.h"

#include <cctype>
#include <stdexcept>
#include <vector>

namespace i18n {
namespace tag_detail {

bool AllOf(std::string_view s, int (*pred)(int)) {
  for (unsigned char c : s)
    if (!pred(c)) return false;
  // An empty view belongs to no class, so the empty first part of "-en" fails IsAlpha in TryParse.
  return !s.empty();
}
bool IsAlpha(std::string_view s) { return AllOf(s, std::isalpha); }
bool IsDigit(std::string_view s) { return AllOf(s, std::isdigit); }
bool IsAlnum(std::string_view s) { return AllOf(s, std::isalnum); }

std::string Lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string Upper(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::vector<std::string_view> Split(std::string_view text) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  // Running one step past the end flushes the last part, so even empty text yields one (empty)
  // part and parts[0] exists. "en-" gives "en" and "".
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '-' || text[i] == '_') {
      parts.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

}  // namespace tag_detail

std::optional<LanguageTag> LanguageTag::TryParse(std::string_view text) {
  using namespace tag_detail;
  std::vector<std::string_view> parts = Split(text);
  LanguageTag tag;
  size_t i = 0;
  auto add = [&](const std::string& subtag) {
    if (!tag.text_.empty()) tag.text_ += '-';
    tag.text_ += subtag;
  };

  // language: 2-3 letters (4-8 are registered or reserved forms), or "x-..." private use.
  std::string_view lang = parts[0];
  // The index stays at 0 here, so the last loop reads the x or i itself as a singleton: "x-Foo"
  // becomes "x-foo" with language() empty.
  if (Lower(lang) == "x" || Lower(lang) == "i") {
    if (parts.size() < 2) return std::nullopt;
  } else {
    if (!IsAlpha(lang) || lang.size() < 2 || lang.size() > 8) return std::nullopt;
    tag.language_ = Lower(lang);
    add(tag.language_);
    i = 1;
    // extlang: up to three 3-letter subtags after a 2-3 letter language
    for (int ext = 0; ext < 3 && i < parts.size() && lang.size() <= 3 && parts[i].size() == 3 && IsAlpha(parts[i]);
         ++ext, ++i)
      add(Lower(parts[i]));
    if (i < parts.size() && parts[i].size() == 4 && IsAlpha(parts[i])) {
      tag.script_ = Upper(parts[i].substr(0, 1)) + Lower(parts[i].substr(1));
      add(tag.script_);
      ++i;
    }
    if (i < parts.size() && ((parts[i].size() == 2 && IsAlpha(parts[i])) || (parts[i].size() == 3 && IsDigit(parts[i])))) {
      tag.region_ = Upper(parts[i]);
      add(tag.region_);
      ++i;
    }
    // variants: 5-8 alphanumerics, or a digit and three alphanumerics
    while (i < parts.size() && IsAlnum(parts[i]) &&
           ((parts[i].size() >= 5 && parts[i].size() <= 8) ||
            (parts[i].size() == 4 && std::isdigit(static_cast<unsigned char>(parts[i][0]))))) {
      // A variant of four characters must start with a digit, as in "1996"; four letters are a
      // script, and only before the region.
      add(Lower(parts[i]));
      ++i;
    }
  }
  // extensions (a singleton and subtags of 2-8) and private use (x and subtags of 1-8)
  while (i < parts.size()) {
    std::string_view singleton = parts[i];
    if (singleton.size() != 1 || !IsAlnum(singleton)) return std::nullopt;
    bool private_use = Lower(singleton) == "x";
    add(Lower(singleton));
    ++i;
    size_t count = 0;
    // Outside private use a one-character part ends the run and opens the next sequence; after x
    // it is an ordinary subtag.
    while (i < parts.size() && IsAlnum(parts[i]) && parts[i].size() <= 8 &&
           (private_use || parts[i].size() >= 2)) {
      add(Lower(parts[i]));
      ++i;
      ++count;
    }
    if (count == 0) return std::nullopt;
  }
  return tag;
}

LanguageTag LanguageTag::Parse(std::string_view text) {
  auto tag = TryParse(text);
  if (!tag) throw std::invalid_argument("language: tag is not well-formed: " + std::string(text));
  return *tag;
}

std::string LanguageTag::LikelyScript() const {
  if (!script_.empty()) return script_;
  if (language_ == "zh") {
    return (region_ == "TW" || region_ == "HK" || region_ == "MO") ? "Hant" : "Hans";
  }
  return "";
}

}  // namespace i18n
