// What the model list and read take from outside: the warning service's rule list (first
// line), a caller's filter and a stored model row (the rest, one JSON document used as
// both). The rules change only the data points' same-value and no-data settings; the
// filter keeps no catalog or creator text under its old key at the top; a row is cleaned
// or refused with std::invalid_argument, and a cleaned row keeps no key it may not answer.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/model/face/model_document.h"
#include "core/model/read/model_reads.h"
#include "fuzz/check.h"
#include "fuzz/input.h"
#include "fuzz/quiet_log.h"
#include "lib/json/json.h"
#include "lib/util/relation_keys.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::QuietLog();
  return 0;
}

namespace {

// The document without the settings a rule may set on its data points.
json::value WithoutRuleSettings(json::object doc) {
  json::value* device = doc.if_contains("device");
  if (!device || !device->is_object()) return doc;
  json::value* tags = device->get_object().if_contains("tags");
  if (!tags || !tags->is_array()) return doc;
  for (auto& tag : tags->get_array()) {
    if (!tag.is_object()) continue;
    tag.get_object().erase("sameValueWarn");
    tag.get_object().erase("timeoutWarn");
  }
  return doc;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input = fuzz::Text(data, size);
  const std::string_view rules_text = fuzz::NextLine(input);
  const std::string text(input);
  json::value rules, doc;
  try {
    rules = json::Parse(rules_text);
    doc = json::Parse(text);
  } catch (const std::invalid_argument&) {
    return 0;
  }
  if (!doc.is_object()) return 0;

  if (rules.is_array()) {
    json::object merged = doc.get_object();
    model::logic::ModelReads::MergeGlobalRuleMulti(merged, rules.get_array());
    fuzz::Check(WithoutRuleSettings(merged) == WithoutRuleSettings(doc.get_object()),
                "rules change only the data points' warning settings", text);
  }

  json::object filter = doc.get_object();
  json::object projection;
  constexpr util::query::RelationKey kRelatedKeys[] = {{"catalogId", "catalog"}, {"creatorId", "creator"}};
  util::query::MoveRelationIds(filter, kRelatedKeys, projection, util::query::PlainValue::kStays,
                               util::query::NonList::kPassed);
  for (const char* key : {"catalogId", "creatorId"}) {
    const json::value* v = filter.if_contains(key);
    fuzz::Check(!v || !v->is_string(), "a catalog or creator text moves to its relation", text);
  }

  json::object row = doc.get_object();
  const json::object keep{{"id", 1}, {"title", 1}, {"device", 1}};
  try {
    model::logic::CleanModelDocument(row, &keep);
  } catch (const std::invalid_argument&) {
    return 0;
  }
  for (const auto& m : row) fuzz::Check(keep.contains(m.key()), "a cleaned row answers only the kept keys", text);
  return 0;
}
