// Setting a value at a dotted member path. The input is the path, the separator, the
// document (a JSON object) and the value (JSON, or else text), one per line. A set ends in
// the service's own error, or with the value as it is stored found at the path.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/check.h"
#include "fuzz/input.h"
#include "fuzz/quiet_log.h"
#include "lib/errors/errors.h"
#include "lib/json/json.h"
#include "lib/util/dotted_path.h"

namespace {

json::value ParseOr(std::string_view text, json::value otherwise) {
  try {
    return json::Parse(text);
  } catch (const std::invalid_argument&) {
    return otherwise;
  }
}

// The value at the path, read the way it was set: members by name, digit segments of a
// list by index. Null when the path leads nowhere.
const json::value* Find(const json::object& doc, std::string_view path, std::string_view sep) {
  if (sep.find_first_not_of(" \t\r\n\v\f") == std::string_view::npos) sep = ".";
  if (path.find(sep) == std::string_view::npos) return doc.if_contains(path);
  std::vector<std::string_view> segments;
  for (size_t start = 0;;) {
    size_t at = path.find(sep, start);
    segments.push_back(path.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) break;
    start = at + sep.size();
  }
  const json::value* c = doc.if_contains(segments[0]);
  for (size_t k = 1; k < segments.size() && c != nullptr; ++k) {
    std::string_view g = segments[k];
    if (c->is_array()) {
      size_t n = std::stoul(std::string(g));
      c = n < c->get_array().size() ? &c->get_array()[n] : nullptr;
    } else {
      c = c->is_object() ? c->get_object().if_contains(g) : nullptr;
    }
  }
  return c;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::QuietLog();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input = fuzz::Text(data, size);
  std::string_view path = fuzz::NextLine(input);
  std::string_view sep = fuzz::NextLine(input);
  json::value doc = ParseOr(fuzz::NextLine(input), json::object());
  if (!doc.is_object()) return 0;
  json::value value = ParseOr(input, json::string(input));
  try {
    util::path::BaseSet(&doc.get_object(), path, sep, value);
  } catch (const errors::Error&) {
    return 0;
  }
  const json::value* found = Find(doc.get_object(), path, sep);
  if (found == nullptr || *found != util::path::StoredValue(value)) {
    fuzz::Fail("the stored value is at the path", json::Marshal(doc));
  }
  return 0;
}
