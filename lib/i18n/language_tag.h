// BCP 47 language tags: parsing, the canonical spelling ("zh-Hant-TW", "en-US") and the
// parts that language matching compares.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace i18n {

class LanguageTag {
 public:
  // Parses a tag; "-" and "_" both separate subtags, letter case is free.
  // Throws std::invalid_argument for text that is not a well-formed tag.
  static LanguageTag Parse(std::string_view text);
  static std::optional<LanguageTag> TryParse(std::string_view text);

  // The canonical text: language lower case, script title case, region upper case,
  // everything else lower case.
  const std::string& String() const { return text_; }
  const std::string& language() const { return language_; }  // "zh"
  const std::string& script() const { return script_; }      // "Hant", or empty
  const std::string& region() const { return region_; }      // "TW", or empty
  // The script a language writes when the tag names none (zh-TW writes Hant), or empty.
  std::string LikelyScript() const;

  bool operator==(const LanguageTag& other) const { return text_ == other.text_; }

 private:
  std::string text_;
  std::string language_;
  std::string script_;
  std::string region_;
};

}  // namespace i18n
