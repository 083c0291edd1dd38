#include "lib/config/document.h"

#include <boost/json/parse.hpp>
#include <yaml-cpp/yaml.h>

#include "lib/config/error.h"
#include "lib/format/sprintf.h"

namespace config {
namespace {

boost::json::value YamlToJson(const YAML::Node& node) {
  switch (node.Type()) {
    case YAML::NodeType::Map: {
      Tree out;
      for (const auto& entry : node) out[entry.first.as<std::string>()] = YamlToJson(entry.second);
      return out;
    }
    case YAML::NodeType::Sequence: {
      boost::json::array out;
      for (const auto& element : node) out.push_back(YamlToJson(element));
      return out;
    }
    case YAML::NodeType::Scalar: {
      // A plain (unquoted) "~" or "null" is null; quoted text is always text.
      const std::string& text = node.Scalar();
      if (node.Tag() == "?" && (text == "~" || text == "null" || text == "Null" || text == "NULL")) {
        return nullptr;
      }
      return boost::json::string(text);
    }
    default:
      return nullptr;
  }
}

Tree AsTopLevelMap(boost::json::value v, const std::string& source) {
  if (v.is_null()) return {};
  if (!v.is_object()) throw Error(format::Sprintf("%s: the top level is not a map", source));
  return std::move(v.get_object());
}

}  // namespace

std::string_view ExtensionOf(std::string_view name) {
  const size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
}

Tree DecodeDocument(std::string_view extension, std::string_view text, const std::string& source) {
  if (extension == "json") {
    boost::system::error_code ec;
    boost::json::value v = boost::json::parse(text, ec);
    if (ec) throw Error(format::Sprintf("%s: %s", source, ec.message()));
    return AsTopLevelMap(std::move(v), source);
  }
  if (extension == "yaml") {
    try {
      return AsTopLevelMap(YamlToJson(YAML::Load(std::string(text))), source);
    } catch (const YAML::Exception& e) {
      throw Error(format::Sprintf("%s: %s", source, e.what()));
    }
  }
  throw Error(format::Sprintf("%s: unsupported format %q (use .json or .yaml)", source, extension));
}

}  // namespace config
