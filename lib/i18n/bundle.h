// The message files of the locale folder and the lookup of localised messages.
//
// Each "<tag>.yaml" of the folder holds the messages of one language, keyed by message id
// (the decimal business code of an error):
//
//   100030002: 资源不存在
//   120100001: "设备[{{.name}}]不存在"
//   120100002:
//     description: shown when ...
//     other: "..."
//
// A text fills "{{.key}}" placeholders from the error's data (message_template.h).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lib/i18n/language_tag.h"
#include "lib/json/json.h"

namespace i18n {

// The language whose messages are used when the request's language is not loaded, and
// where a language's missing messages are looked up.
inline constexpr std::string_view kDefaultLanguage = "zh";

class Localizer;

class Bundle {
 public:
  // Loads every "<tag>.yaml" of the folder (not directories, not names beginning with
  // "."), in file-name order, under the tag's canonical spelling. Throws when the folder
  // cannot be listed, a name is not a language tag, or a file cannot be read or parsed.
  static std::shared_ptr<const Bundle> LoadDir(const std::string& dir);

  // Adds the messages of one file's text under a tag; later messages of the same id
  // replace earlier ones. Throws on a bad tag or bad YAML; name is used in error texts.
  void AddMessages(std::string_view tag, std::string_view yaml_text, std::string_view name = "");

  // Canonical tags of the loaded languages, in the order they were added.
  const std::vector<LanguageTag>& Languages() const { return languages_; }

  // The language of a request: the query parameter "lang" when not empty, else the header
  // "x-request-locale" when not empty, else empty when "Accept-Language" is empty, else the
  // canonical tag that best matches the "Accept-Language" list, or the first loaded
  // language when none matches.
  std::string RequestLanguage(std::string_view lang_query, std::string_view locale_header,
                              std::string_view accept_language) const;

  // The localiser of a language text: the loaded language with exactly that canonical
  // text, else the default language.
  Localizer ForLanguage(std::string_view language) const;

  // The raw text of a message in one language, or nullptr.
  const std::string* Find(std::string_view language, std::string_view id) const;

 private:
  std::vector<LanguageTag> languages_;
  std::map<std::string, std::unordered_map<std::string, std::string>, std::less<>> messages_;
};

class Localizer {
 public:
  Localizer(const Bundle* bundle, std::string language) : bundle_(bundle), language_(std::move(language)) {}

  const std::string& language() const { return language_; }

  // The message of the id in this language, else in the default language, with its
  // placeholders filled from data (an object, or null); empty when neither has it.
  std::string Message(std::string_view id, const json::value& data) const;
  std::string Message(int64_t code, const json::value& data) const;
  // The same from this language's own file only, with no default-language fallback.
  std::string OwnMessage(std::string_view id, const json::value& data) const;

 private:
  const Bundle* bundle_;
  std::string language_;
};

}  // namespace i18n
