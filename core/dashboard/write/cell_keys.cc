#include "core/dashboard/write/cell_keys.h"

#include <bitset>
#include <functional>
#include <set>
#include <stdexcept>
#include <string_view>
#include <unordered_map>

#include "lib/crypto/random_id.h"
#include "lib/json/json.h"

namespace dashboard::logic {

namespace {

// Finds a renamed key by a view into the text, without making a string of every candidate.
struct KeyHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

}  // namespace

std::string WithNewCellKeys(std::string text) {
  const json::value doc = json::Parse(text);
  if (!doc.is_object()) throw std::invalid_argument("画面内容不是JSON对象");
  const json::value* cells = doc.get_object().if_contains("cells");
  if (cells == nullptr || !cells->is_object()) return text;

  std::set<std::string, std::less<>> taken;
  for (const auto& [key, value] : cells->get_object()) taken.emplace(key);
  std::unordered_map<std::string, std::string, KeyHash, std::equal_to<>> renamed;
  std::set<size_t> lengths;
  std::bitset<256> first_chars;
  bool same_lengths = true;  // every new key as long as the one it replaces
  // Two random bytes per key, drawn for all keys at once; a key drawn again takes more.
  std::string digits;
  size_t used = 0;
  const auto next_digits = [&] {
    if (used == digits.size()) {
      digits = crypto::RandomHex(2 * cells->get_object().size());
      used = 0;
    }
    used += 4;
    return std::string_view(digits).substr(used - 4, 4);
  };
  for (const auto& [key, value] : cells->get_object()) {
    const std::string_view k = key;
    const size_t cut = k.find('_');
    if (k == "root" || cut == std::string_view::npos) continue;
    std::string fresh;
    do {
      fresh.assign(k, 0, cut + 1);
      fresh += next_digits();
    } while (taken.contains(fresh));
    taken.insert(fresh);
    same_lengths = same_lengths && fresh.size() == k.size();
    renamed.emplace(std::string(k), std::move(fresh));
    lengths.insert(k.size());
    first_chars.set(static_cast<unsigned char>(k.front()));
  }
  if (renamed.empty()) return text;

  // Keys of equal length are replaced where they lie; else the text between two replaced
  // keys is copied into a new text as one piece.
  std::string out;
  if (!same_lengths) out.reserve(text.size());
  const std::string_view all(text);
  size_t copied = 0;
  for (size_t i = 0; i < text.size();) {
    if (!first_chars.test(static_cast<unsigned char>(text[i]))) {
      ++i;
      continue;
    }
    const std::string* hit = nullptr;
    size_t hit_len = 0;
    for (auto len = lengths.rbegin(); len != lengths.rend() && hit == nullptr; ++len) {
      if (i + *len > text.size()) continue;
      if (auto it = renamed.find(all.substr(i, *len)); it != renamed.end()) hit = &it->second, hit_len = *len;
    }
    if (hit == nullptr) {
      ++i;
      continue;
    }
    if (same_lengths) {
      text.replace(i, hit_len, *hit);
    } else {
      out.append(all.substr(copied, i - copied));
      out += *hit;
    }
    i += hit_len;
    copied = i;
  }
  if (same_lengths) return text;
  out.append(all.substr(copied));
  return out;
}

}  // namespace dashboard::logic
