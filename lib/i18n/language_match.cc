/*
 * Reads an "Accept-Language" value into weighted tags and picks the loaded language that suits
 * them best. ParseAcceptLanguage drops unusable entries and sorts the rest by weight;
 * MatchLanguage takes them in that order and scores each supported tag.
 */
#include "lib/i18n/language_match.h"

#include <algorithm>
#include <charconv>

namespace i18n {
namespace match_detail {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// "q=0.8" -> 0.8; false when the parameter is not a weight from 0 to 1.
bool ParseWeight(std::string_view param, double& q) {
  param = Trim(param);
  if (param.size() < 3 || (param[0] != 'q' && param[0] != 'Q') || param[1] != '=') return false;
  std::string_view num = param.substr(2);
  // The end pointer check refuses trailing text such as "0.8x", and the range test also refuses
  // "nan".
  auto res = std::from_chars(num.data(), num.data() + num.size(), q);
  return res.ec == std::errc() && res.ptr == num.data() + num.size() && q >= 0 && q <= 1;
}

// Zero means no match. The same language in another script still scores 1, as for zh-TW against
// zh-CN.
int Score(const LanguageTag& want, const LanguageTag& have) {
  if (want.language() != have.language()) return 0;
  if (want == have) return 5;
  if (want.LikelyScript() != have.LikelyScript()) return 1;
  if (want.region() == have.region()) return 4;
  return have.region().empty() ? 3 : 2;
}

}  // namespace match_detail

std::vector<WeightedTag> ParseAcceptLanguage(std::string_view header) {
  std::vector<WeightedTag> out;
  size_t start = 0;
  // A trailing comma gives one last empty entry, which is skipped.
  while (start <= header.size()) {
    size_t comma = header.find(',', start);
    if (comma == std::string_view::npos) comma = header.size();
    std::string_view entry = match_detail::Trim(header.substr(start, comma - start));
    start = comma + 1;
    if (entry.empty()) continue;
    size_t semi = entry.find(';');
    std::string_view tag_text = match_detail::Trim(entry.substr(0, semi));
    double q = 1;
    // All that follows the first ";" must be the weight, so "en;q=0.5;x=1" is dropped.
    if (semi != std::string_view::npos && !match_detail::ParseWeight(entry.substr(semi + 1), q)) continue;
    if (q == 0 || tag_text == "*") continue;
    if (auto tag = LanguageTag::TryParse(tag_text)) out.push_back({*tag, q});
  }
  std::stable_sort(out.begin(), out.end(), [](const WeightedTag& a, const WeightedTag& b) { return a.q > b.q; });
  return out;
}

int MatchLanguage(const std::vector<WeightedTag>& desired, const std::vector<LanguageTag>& supported) {
  for (const auto& want : desired) {
    int best = -1;
    int best_score = 0;
    for (size_t i = 0; i < supported.size(); ++i) {
      int score = match_detail::Score(want.tag, supported[i]);
      // The strict comparison keeps the earlier tag on a tie.
      if (score > best_score) {
        best = static_cast<int>(i);
        best_score = score;
      }
    }
    // Even a weak match here beats an exact match for a later wanted tag.
    if (best >= 0) return best;
  }
  return -1;
}

}  // namespace i18n
