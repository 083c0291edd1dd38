#include "platform/client/settings_merge.h"

#include <boost/json/value.hpp>

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "lib/config/decode.h"
#include "lib/config/print.h"
#include "lib/format/sprintf.h"

namespace platform::client {
namespace {

// The settings as a JSON object under the fields' JSON names, secrets included: the
// map the section is merged into is read back into the settings.
class PlainJson {
 public:
  explicit PlainJson(boost::json::object& out) : out_(out) {}
  template <class T>
  void operator()(std::string_view key, const T& field, std::string_view json_key = {}) {
    out_[json_key.empty() ? key : json_key] = config::detail::ToJson(field);
  }
  template <class T>
  void Secret(std::string_view key, const T& field, std::string_view json_key = {}) {
    (*this)(key, field, json_key);
  }

 private:
  boost::json::object& out_;
};

bool IsEmptyValue(const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::null: return true;
    case boost::json::kind::string: return v.get_string().empty();
    case boost::json::kind::int64: return v.get_int64() == 0;
    case boost::json::kind::uint64: return v.get_uint64() == 0;
    case boost::json::kind::double_: return v.get_double() == 0;
    case boost::json::kind::bool_: return !v.get_bool();
    case boost::json::kind::object: return v.get_object().empty();
    case boost::json::kind::array: return v.get_array().empty();
  }
  return false;
}

// Sets each non-null key of `src` that `dst` lacks or holds empty; two non-empty maps
// merge the same way, key by key.
void FillMissing(boost::json::object& dst, const boost::json::object& src) {
  for (const auto& member : src) {
    if (member.value().is_null()) continue;
    boost::json::value* existing = dst.if_contains(member.key());
    if (existing == nullptr || IsEmptyValue(*existing)) {
      dst[member.key()] = member.value();
    } else if (existing->is_object() && member.value().is_object()) {
      FillMissing(existing->get_object(), member.value().get_object());
    }
  }
}

template <class F>
auto Step(const char* failure, F&& f) {
  try {
    return f();
  } catch (const std::exception& e) {
    std::throw_with_nested(std::runtime_error(format::Sprintf("%s, %s", failure, e.what())));
  }
}

const boost::json::object* Section(const config::Tree& tree) {
  const boost::json::value* app = config::FindKey(tree, "App");
  if (app == nullptr || !app->is_object()) return nullptr;
  const boost::json::value* api = config::FindKey(app->get_object(), "API");
  if (api == nullptr || !api->is_object() || api->get_object().empty()) return nullptr;
  return &api->get_object();
}

}  // namespace

Config CompleteFromSection(const Config& given, const config::Tree& tree) {
  const boost::json::object* found = Section(tree);
  if (found == nullptr) return given;
  const config::Tree section = config::LowerCased(*found);

  boost::json::object merged = Step("复制配置错误", [&] {
    boost::json::object out;
    PlainJson printer(out);
    const_cast<Config&>(given).Fields(printer);
    return out;
  });
  Step("合并配置错误", [&] {
    FillMissing(merged, section);
    return 0;
  });
  return Step("复制结构配置错误", [&] {
    // Read back in sorted key order: of two keys naming one field the later decides.
    std::vector<std::string> keys;
    for (const auto& member : merged) keys.emplace_back(member.key());
    std::sort(keys.begin(), keys.end());
    Config out;
    for (const std::string& key : keys) {
      config::Tree one;
      one[key] = merged.at(key);
      config::DecodeInto(one, out);
    }
    return out;
  });
}

}  // namespace platform::client
