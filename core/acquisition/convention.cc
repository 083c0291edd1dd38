/*
 * Holds the shared plumbing of the reads: encoding answers, wrapping failures, walking filter keys
 * and normalising time texts. ConditionTimesOrFail relies on ConditionTime for each text and turns
 * its failure reason into a 400 error.
 */
#include "core/acquisition/convention.h"

#include <stdexcept>

#include "core/frame/errors.h"
#include "lib/util/time_layout.h"
#include "lib/util/time_text.h"
#include "lib/util/time_zone.h"

namespace acquisition::logic {

void NotAnswered(std::string_view operation) {
  throw errors::NewResponse(501, 501, nullptr, "数据接口暂不支持%s", operation);
}

std::string Answer(const json::value& read, Result result) {
  // The returned text and the decoded result come from the same encoding, so the two agree.
  std::string text = json::Marshal(read);
  DecodeInto(text, result);
  return text;
}

std::string Answer(const entity::Schema& kind, const json::object& doc, Result result) {
  std::string text = kind.Marshal(doc);
  DecodeInto(text, result);
  return text;
}

errors::ResponseError Wrapped(std::exception_ptr cause) {
  return errors::WrapResponseWithField(std::move(cause), 400, "", kResponseCodeWrapped, nullptr, "");
}

db::QueryOption ReadQuery(const json::value& query) { return db::QueryOption::FromJson(query); }

namespace {

void ForEachDocumentIn(const json::object& doc, std::string_view key,
                       const std::function<void(const json::object&)>& f) {
  const json::value* v = doc.if_contains(key);
  if (!v || !v->is_array()) return;
  for (const auto& e : v->get_array()) {
    if (e.is_object()) f(e.get_object());
  }
}

}  // namespace

// The filter {"a":1,"$and":[{"$or":[{"b":2}]}]} yields "a", "$and", "$or", "b". Operator keys are
// reported too, and deeper nesting is not followed.
void ForEveryConditionKey(const json::object& filter, const std::function<void(std::string_view)>& f) {
  for (const auto& m : filter) f(m.key());
  ForEachDocumentIn(filter, "$and", [&](const json::object& d) {
    for (const auto& m : d) {
      f(m.key());
      if (m.key().find("$or") == std::string_view::npos) continue;
      ForEachDocumentIn(d, m.key(), [&](const json::object& e) {
        for (const auto& inner : e) f(inner.key());
      });
    }
  });
  ForEachDocumentIn(filter, "$or", [&](const json::object& d) {
    for (const auto& m : d) f(m.key());
  });
}

std::string ConditionTime(std::string_view text, std::string* failure) {
  const util::timex::Zone local = util::timex::Zone::Local();
  util::timex::ParseFailure why;
  auto t = util::timex::TryParse(util::timex::FormatTimeFormat(text), text, local, &why);
  if (!t) {
    if (failure) *failure = why.message;
    return {};
  }
  // The layout is fixed, so converted texts of four-digit years sort in time order.
  return util::timex::Format(t->In(local), util::timex::kDateTimeLayout);
}

// Members are rewritten in place one by one, so when a later text fails, the earlier ones are
// already changed.
void ConditionTimesOrFail(json::value& condition) {
  if (!condition.is_object()) return;
  for (auto& member : condition.get_object()) {
    if (!member.value().is_string()) continue;
    std::string failure;
    std::string time = ConditionTime(member.value().get_string(), &failure);
    if (time.empty()) {
      throw errors::Wrap400Err(std::make_exception_ptr(std::runtime_error(failure)), frame::codes::kBadTimeText);
    }
    member.value() = json::string(time);
  }
}

}  // namespace acquisition::logic
