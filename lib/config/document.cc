#include "lib/config/document.h"

#include <boost/json/parse.hpp>
#include <yaml-cpp/yaml.h>

#include "lib/config/error.h"
#include "lib/format/sprintf.h"

namespace config {
namespace {

// YAML aliases can make a document refer to itself, or repeat a part so often that its
// tree grows without bound from a few lines: the conversion stops at a depth and a count
// of values that no configuration reaches.
class YamlConverter {
 public:
  explicit YamlConverter(const std::string& source) : source_(source) {}

  boost::json::value Convert(const YAML::Node& node, int depth = 0) {
    if (depth > kMaxDepth) throw Error(format::Sprintf("%s: nested deeper than %d levels", source_, kMaxDepth));
    if (++values_ > kMaxValues) throw Error(format::Sprintf("%s: more than %d values", source_, kMaxValues));
    switch (node.Type()) {
      case YAML::NodeType::Map: {
        Tree out;
        for (const auto& entry : node) out[entry.first.as<std::string>()] = Convert(entry.second, depth + 1);
        return out;
      }
      case YAML::NodeType::Sequence: {
        boost::json::array out;
        for (const auto& element : node) out.push_back(Convert(element, depth + 1));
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

 private:
  static constexpr int kMaxDepth = 256;
  static constexpr int kMaxValues = 100000;
  const std::string& source_;
  int values_ = 0;
};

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
      return AsTopLevelMap(YamlConverter(source).Convert(YAML::Load(std::string(text))), source);
    } catch (const YAML::Exception& e) {
      throw Error(format::Sprintf("%s: %s", source, e.what()));
    }
  }
  throw Error(format::Sprintf("%s: unsupported format %q (use .json or .yaml)", source, extension));
}

}  // namespace config
