#include "core/acquisition/convention.h"

#include <stdexcept>

#include "lib/util/time_layout.h"
#include "lib/util/time_text.h"
#include "lib/util/time_zone.h"

namespace acquisition::logic {

void NotAnswered(std::string_view operation) {
  throw errors::NewResponse(501, 501, nullptr, "数据接口暂不支持%s", operation);
}

std::string Answer(const json::value& read, Result result) {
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

std::string ConditionTime(std::string_view text, std::string* failure) {
  const util::timex::Zone local = util::timex::Zone::Local();
  util::timex::ParseFailure why;
  auto t = util::timex::TryParse(util::timex::FormatTimeFormat(text), text, local, &why);
  if (!t) {
    if (failure) *failure = why.message;
    return {};
  }
  return util::timex::Format(t->In(local), util::timex::kDateTimeLayout);
}

void ConditionTimesOrFail(json::value& condition) {
  if (!condition.is_object()) return;
  for (auto& member : condition.get_object()) {
    if (!member.value().is_string()) continue;
    std::string failure;
    std::string time = ConditionTime(member.value().get_string(), &failure);
    if (time.empty()) {
      throw errors::Wrap400Err(std::make_exception_ptr(std::runtime_error(failure)), kCodeBadConditionTime);
    }
    member.value() = json::string(time);
  }
}

}  // namespace acquisition::logic
