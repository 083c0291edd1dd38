/*
 * Finds, merges and sets members of JSON trees whose keys match without regard to case.
 * FindMutable does the matching for the merges and SetPath, so a member keeps the spelling it was
 * first stored with, whatever the case of later writes. MergeInto lets the source win, while
 * MergeKeepingMaps never replaces a map with a plain value and lower-cases the keys it adds.
 */
#include "lib/config/tree.h"

#include <cctype>
#include <string>

namespace config {

bool KeyEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // std::tolower is undefined for negative values, which a plain char may hold, hence the casts.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

namespace {
boost::json::value* FindMutable(Tree& node, std::string_view key) {
  // An exact match wins; only without one are the members scanned in order.
  if (auto* exact = node.if_contains(key)) return exact;
  for (auto& member : node) {
    if (KeyEquals(member.key(), key)) return &member.value();
  }
  return nullptr;
}
// A copy in which the keys of every map that differ only in case are folded into one.
boost::json::value FoldedCopy(const boost::json::value& v) {
  if (!v.is_object()) return v;
  Tree folded;
  // Merging into an empty tree does the folding: {"A":1,"a":2} becomes {"A":2}, with the first
  // spelling and the last value.
  MergeInto(folded, v.get_object());
  return folded;
}
}  // namespace

const boost::json::value* FindKey(const Tree& node, std::string_view key) {
  return FindMutable(const_cast<Tree&>(node), key);
}

void MergeInto(Tree& dst, const Tree& src) {
  for (const auto& member : src) {
    boost::json::value* existing = FindMutable(dst, member.key());
    // Only two maps merge; a list replaces a list whole.
    if (existing != nullptr && existing->is_object() && member.value().is_object()) {
      MergeInto(existing->get_object(), member.value().get_object());
    } else if (existing != nullptr) {
      *existing = FoldedCopy(member.value());
    } else {
      dst.emplace(member.key(), FoldedCopy(member.value()));
    }
  }
}

namespace {
boost::json::value LowerCasedValue(const boost::json::value& v) {
  if (v.is_array()) {
    boost::json::array out;
    for (const auto& element : v.get_array()) out.push_back(LowerCasedValue(element));
    return out;
  }
  if (!v.is_object()) return v;
  Tree out;
  for (const auto& member : v.get_object()) {
    std::string key(member.key());
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    boost::json::value value = LowerCasedValue(member.value());
    // Keys in out are already lower-cased, so an exact lookup is enough.
    boost::json::value* existing = out.if_contains(key);
    if (existing != nullptr && existing->is_object() && value.is_object()) {
      MergeInto(existing->get_object(), value.get_object());
    } else {
      out[key] = std::move(value);
    }
  }
  return out;
}
}  // namespace

Tree LowerCased(const Tree& tree) { return LowerCasedValue(tree).get_object(); }

void MergeKeepingMaps(Tree& dst, const Tree& src) {
  for (const auto& member : src) {
    boost::json::value* existing = FindMutable(dst, member.key());
    if (existing == nullptr) {
      // Wrapping the member in a tree lets LowerCased handle its own key together with the nested
      // ones.
      Tree added;
      added.emplace(member.key(), member.value());
      for (auto& lowered : LowerCased(added)) dst.emplace(lowered.key(), std::move(lowered.value()));
    } else if (existing->is_object()) {
      // A source value that is not a map is ignored here, so the existing map survives.
      if (member.value().is_object()) MergeKeepingMaps(existing->get_object(), member.value().get_object());
    } else {
      *existing = LowerCasedValue(member.value());
    }
  }
}

// The path needs at least one element, because back() is read. For App, Log, Level it walks or
// creates App and Log, then sets Level.
void SetPath(Tree& root, const std::vector<std::string_view>& path, boost::json::value value) {
  Tree* node = &root;
  for (size_t i = 0; i + 1 < path.size(); ++i) {
    boost::json::value* next = FindMutable(*node, path[i]);
    if (next == nullptr) next = &node->emplace(path[i], Tree()).first->value();
    // A plain value in the way gives place to an empty map.
    if (!next->is_object()) *next = Tree();
    node = &next->get_object();
  }
  if (boost::json::value* last = FindMutable(*node, path.back())) {
    *last = std::move(value);
  } else {
    node->emplace(path.back(), std::move(value));
  }
}

// The parts are views into text, which must outlive them. "a..b" gives "a", "" and "b", and empty
// text gives one empty part, so the result is never empty.
std::vector<std::string_view> SplitAll(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t pos; (pos = text.find(separator, start)) != std::string_view::npos; start = pos + 1) {
    parts.push_back(text.substr(start, pos - start));
  }
  parts.push_back(text.substr(start));
  return parts;
}

}  // namespace config
