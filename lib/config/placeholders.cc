/*
 * Replaces placeholders in the text values of a tree by values found elsewhere in that tree. A new
 * tree is built while paths are looked up in an unchanged copy, so the result does not depend on
 * the order of the members. Found values are resolved in turn by the same recursion, which limits
 * on depth, replacements and text size bring to an end.
 */
#include "lib/config/placeholders.h"

#include "lib/config/error.h"

#include <boost/json/serialize.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace config {
namespace {

// Counts placeholders followed one from another, not the nesting of maps and lists.
constexpr int kMaxDepth = 8;
// Bounds on the work of one resolution, so that values that refer to each other many
// times over end with an error instead of exhausting the machine.
constexpr int kMaxReplacements = 100000;
constexpr size_t kMaxTextBytes = size_t{1} << 20;

const boost::json::value* Lookup(const Tree& root, std::string_view path) {
  const Tree* node = &root;
  const boost::json::value* found = nullptr;
  for (std::string_view key : SplitAll(path, '.')) {
    // The path goes on, but the last value found was not a map. Lists cannot be indexed by a path.
    if (node == nullptr) return nullptr;
    found = FindKey(*node, key);
    if (found == nullptr) return nullptr;
    node = found->is_object() ? &found->get_object() : nullptr;
  }
  return found;
}

class Resolver {
 public:
  explicit Resolver(const Tree& root) : root_(root) {}

  boost::json::value Value(const boost::json::value& v, int depth) {
    if (v.is_string()) return Text(v.get_string(), depth);
    if (v.is_array()) {
      boost::json::array out;
      for (const auto& element : v.get_array()) out.push_back(Value(element, depth));
      return out;
    }
    if (v.is_object()) {
      Tree out;
      for (const auto& member : v.get_object()) out.emplace(member.key(), Value(member.value(), depth));
      return out;
    }
    return v;
  }

 private:
  struct Placeholder {
    size_t begin, end;  // "${" to one past "}"
    std::string_view path;
    std::optional<std::string_view> fallback;
  };

  static std::optional<Placeholder> Next(std::string_view text, size_t from) {
    size_t begin = text.find("${", from);
    if (begin == std::string_view::npos) return std::nullopt;
    // The first "}" closes the placeholder, so a default cannot contain one.
    size_t close = text.find('}', begin + 2);
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view inner = text.substr(begin + 2, close - begin - 2);
    Placeholder p{begin, close + 1, inner, std::nullopt};
    // Only the first colon separates: "${t:10:30}" has the path "t" and the default "10:30".
    if (size_t colon = inner.find(':'); colon != std::string_view::npos) {
      p.path = inner.substr(0, colon);
      p.fallback = inner.substr(colon + 1);
    }
    return p;
  }

  // The value a placeholder stands for, itself resolved.
  boost::json::value Replacement(const Placeholder& p, int depth) {
    if (++replacements_ > kMaxReplacements) throw Error("too many placeholders to resolve");
    const boost::json::value* found = p.path.empty() ? nullptr : Lookup(root_, p.path);
    // A null counts as missing. The default is taken as plain text and is not resolved itself.
    if (found == nullptr || found->is_null()) return boost::json::string(p.fallback.value_or(""));
    // At the limit the value comes back with its placeholders still in it: with a = "${b}" and b =
    // "${a}", a ends as "${a}".
    if (depth >= kMaxDepth) return *found;
    return Value(*found, depth + 1);
  }

  boost::json::value Text(boost::json::string_view text, int depth) {
    std::optional<Placeholder> p = Next(text, 0);
    if (!p) return boost::json::string(text);
    if (p->begin == 0 && p->end == text.size()) return Replacement(*p, depth);
    std::string out;
    size_t at = 0;
    for (; p; p = Next(text, at)) {
      out.append(text.substr(at, p->begin - at));
      boost::json::value v = Replacement(*p, depth);
      if (v.is_string()) {
        out.append(v.get_string());
      } else {
        out.append(boost::json::serialize(v));
      }
      // Goes on after the placeholder in the source text, so inserted text is not scanned again
      // here.
      at = p->end;
      if (out.size() > kMaxTextBytes) throw Error("a placeholder expands beyond 1 MiB");
    }
    out.append(text.substr(at));
    return boost::json::string(out);
  }

  const Tree& root_;
  int replacements_ = 0;
};

}  // namespace

void ResolvePlaceholders(Tree& tree) {
  // If resolving throws, `tree` is still unchanged, because it is assigned last.
  const Tree original = tree;
  tree = Resolver(original).Value(original, 0).get_object();
}

}  // namespace config
