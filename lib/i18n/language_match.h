// Choosing a language for a request from what the caller accepts and what is loaded.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/i18n/language_tag.h"

namespace i18n {

struct WeightedTag {
  LanguageTag tag;
  double q = 1;
};

// The entries of an "Accept-Language" value ("en-US,en;q=0.8,zh;q=0.5"), best first
// (equal weights keep their order). Entries with q=0, the wildcard "*" and malformed
// entries are left out.
std::vector<WeightedTag> ParseAcceptLanguage(std::string_view header);

// The index in supported of the best match for the desired tags, or -1 when no desired
// tag shares a language with a supported one. The first desired tag with any match wins;
// among the supported tags of that language the one that agrees most (exact tag, then
// script and region, then script with no region, then script) is taken, the earlier on a tie.
// A missing script is inferred where the region decides it (zh-TW writes Hant, zh-CN Hans).
int MatchLanguage(const std::vector<WeightedTag>& desired, const std::vector<LanguageTag>& supported);

}  // namespace i18n
