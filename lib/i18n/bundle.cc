/*
 * Turns YAML message files into one id-to-text map per language and answers lookups from them.
 * LoadDir hands each file to AddMessages, which flattens nested groups into dotted ids before it
 * stores anything. For a request, RequestLanguage picks a language text, ForLanguage makes a
 * Localizer of it, and the Localizer finds the raw text and fills its placeholders. A Localizer
 * keeps a plain pointer to its Bundle, so the Bundle must outlive it.
 */
#include "lib/i18n/bundle.h"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "lib/i18n/language_match.h"
#include "lib/i18n/message_template.h"

namespace i18n {
namespace bundle_detail {

using MessageMap = std::unordered_map<std::string, std::string>;

bool IsPluralForm(const std::string& key) {
  return key == "zero" || key == "one" || key == "two" || key == "few" || key == "many" || key == "other";
}

// A map that is one message with its plural forms and notes, rather than a group of ids.
bool IsMessageForm(const YAML::Node& node) {
  // At least one plural form is needed: a map with only "description" is a group, and its text
  // gets the id "<id>.description". One key outside the known set also makes the whole map a
  // group.
  bool plural = false;
  for (const auto& kv : node) {
    std::string key = kv.first.as<std::string>();
    if (IsPluralForm(key)) {
      plural = true;
    } else if (key != "description" && key != "hash" && key != "id") {
      return false;
    }
  }
  return plural;
}

std::string MessageText(const YAML::Node& form) {
  // No form is chosen by count: "other" wins when present, and a message with only "one" still
  // gives that text.
  for (const char* key : {"other", "one", "many", "few", "two", "zero"}) {
    if (form[key] && form[key].IsScalar()) return form[key].as<std::string>();
  }
  return "";
}

// Collects messages; nested groups join their ids with ".".
void Collect(const YAML::Node& node, const std::string& prefix, std::string_view name, MessageMap& out) {
  for (const auto& kv : node) {
    if (!kv.first.IsScalar()) throw std::runtime_error("i18n: " + std::string(name) + ": a message id is not a text");
    // Inside the group "device" the prefix is "device.", so the key "missing" becomes
    // "device.missing".
    std::string id = prefix + kv.first.as<std::string>();
    const YAML::Node& value = kv.second;
    if (value.IsScalar()) {
      out[id] = value.as<std::string>();
    } else if (value.IsMap() && IsMessageForm(value)) {
      out[id] = MessageText(value);
    } else if (value.IsMap()) {
      Collect(value, id + ".", name, out);
    } else if (!value.IsNull()) {
      // A list ends here. A null value is passed over instead, which leaves the id absent so that
      // lookup can fall back; an empty text is stored and found.
      throw std::runtime_error("i18n: " + std::string(name) + ": message " + id + " is not a text");
    }
  }
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("i18n: cannot read " + path.string());
  std::ostringstream text;
  // For an empty file this sets the fail bit of text, not of in, so the result is an empty string
  // and no error.
  text << in.rdbuf();
  if (in.bad()) throw std::runtime_error("i18n: cannot read " + path.string());
  return text.str();
}

}  // namespace bundle_detail

std::shared_ptr<const Bundle> Bundle::LoadDir(const std::string& dir) {
  namespace fs = std::filesystem;
  std::vector<fs::path> files;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) throw std::runtime_error("i18n: cannot list " + dir + ": " + ec.message());
  for (const auto& entry : it) {
    std::string name = entry.path().filename().string();
    // The size test comes before the subtraction, which would wrap round for a shorter name such
    // as "a.md".
    if (entry.is_directory() || name.empty() || name[0] == '.' || name.size() <= 5 ||
        name.substr(name.size() - 5) != ".yaml")
      continue;
    files.push_back(entry.path());
  }
  // A directory is listed in no fixed order. Sorting fixes the order of languages_, which decides
  // match ties and the language used when nothing matches.
  std::sort(files.begin(), files.end());

  auto bundle = std::make_shared<Bundle>();
  for (const auto& path : files) {
    std::string name = path.filename().string();
    // The file is read under its own name and filed under the canonical tag, so
    // "zh-cn.yaml" serves the language "zh-CN".
    bundle->AddMessages(name.substr(0, name.size() - 5), bundle_detail::ReadFile(path), path.string());
  }
  return bundle;
}

void Bundle::AddMessages(std::string_view tag_text, std::string_view yaml_text, std::string_view name) {
  LanguageTag tag = LanguageTag::Parse(tag_text);
  if (name.empty()) name = tag_text;
  // Messages gather here first, so a text that fails halfway leaves the bundle as it was.
  bundle_detail::MessageMap parsed;
  try {
    YAML::Node root = YAML::Load(std::string(yaml_text));
    // An empty text parses to null: the language still counts as loaded, with no messages.
    if (!root.IsNull()) {
      if (!root.IsMap()) throw std::runtime_error("i18n: " + std::string(name) + ": not a map of messages");
      bundle_detail::Collect(root, "", name, parsed);
    }
  } catch (const YAML::Exception& e) {
    // Errors thrown by Collect already carry the name and pass through; only the YAML library's
    // own are wrapped.
    throw std::runtime_error("i18n: " + std::string(name) + ": " + e.what());
  }
  if (std::find(languages_.begin(), languages_.end(), tag) == languages_.end()) languages_.push_back(tag);
  auto& messages = messages_[tag.String()];
  for (auto& [id, text] : parsed) messages[id] = std::move(text);
}

std::string Bundle::RequestLanguage(std::string_view lang_query, std::string_view locale_header,
                                    std::string_view accept_language) const {
  // Both explicit choices are returned unchecked; ForLanguage later sends an unknown one to the
  // default language.
  if (!lang_query.empty()) return std::string(lang_query);
  if (!locale_header.empty()) return std::string(locale_header);
  if (accept_language.empty()) return "";
  int best = MatchLanguage(ParseAcceptLanguage(accept_language), languages_);
  if (best >= 0) return languages_[best].String();
  return languages_.empty() ? "" : languages_.front().String();
}

Localizer Bundle::ForLanguage(std::string_view language) const {
  // The match is exact, so "EN" does not find "en". The default is used even if it isn't loaded,
  // and its messages are then empty.
  if (messages_.find(language) != messages_.end()) return Localizer(this, std::string(language));
  return Localizer(this, std::string(kDefaultLanguage));
}

// The pointer leads into the bundle's own map. An unloaded language and a missing id both give
// nullptr, while an empty message gives a pointer to an empty text.
const std::string* Bundle::Find(std::string_view language, std::string_view id) const {
  auto lang = messages_.find(language);
  if (lang == messages_.end()) return nullptr;
  auto it = lang->second.find(std::string(id));
  return it == lang->second.end() ? nullptr : &it->second;
}

std::string Localizer::Message(std::string_view id, const json::value& data) const {
  const std::string* text = bundle_->Find(language_, id);
  if (!text && language_ != kDefaultLanguage) text = bundle_->Find(kDefaultLanguage, id);
  if (!text) return "";
  return FillTemplate(*text, data);
}

std::string Localizer::OwnMessage(std::string_view id, const json::value& data) const {
  const std::string* text = bundle_->Find(language_, id);
  return text ? FillTemplate(*text, data) : "";
}

std::string Localizer::Message(int64_t code, const json::value& data) const {
  return Message(std::to_string(code), data);
}

}  // namespace i18n
