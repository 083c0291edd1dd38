// What every read of the data acquisition shares: the answer and the result value, the
// wrap of collaborator failures, the caller's query read into an option of the call's own,
// and time texts in conditions.
#pragma once

#include <exception>
#include <functional>
#include <string>
#include <string_view>

#include "lib/acquisition/client.h"
#include "lib/db/query_option.h"
#include "lib/entity/schema.h"
#include "lib/errors/response_error.h"
#include "lib/json/json.h"

namespace acquisition::logic {

// A member not answered yet: 501, so that no caller takes it for a done read or write.
[[noreturn]] void NotAnswered(std::string_view operation);

// Encodes what was read as the answer and decodes it into the result value.
std::string Answer(const json::value& read, Result result);
// The same for a document of a record kind, in the kind's JSON form.
std::string Answer(const entity::Schema& kind, const json::object& doc, Result result);

// A collaborator's failure as the caller sees it: 400 / 120180001 with the cause's text.
errors::ResponseError Wrapped(std::exception_ptr cause);

// Runs read; whatever it throws is rethrown wrapped.
template <class F>
auto WrapFailure(F&& read) -> decltype(read()) {
  try {
    return read();
  } catch (...) {
    throw Wrapped(std::current_exception());
  }
}

// The caller's query as an option of the call's own: members an option lacks are dropped;
// a value that is no option document throws the option reader's 400 error.
db::QueryOption ReadQuery(const json::value& query);

// Calls f with every key of the filter, of each document of its "$and" list and of the
// lists those documents hold under keys containing "$or", and of each document of its
// "$or" list.
void ForEveryConditionKey(const json::object& filter, const std::function<void(std::string_view)>& f);

// The time a text names, read with the layout its shape picks, in the local zone, written
// as the local time text conditions compare ("2006-01-02 15:04:05"); empty when it does
// not read. `failure` receives the reason.
std::string ConditionTime(std::string_view text, std::string* failure = nullptr);

// Every text member of a condition document read as a time; a text that does not read
// throws 400 / frame::codes::kBadTimeText. Any other value is left as it is.
void ConditionTimesOrFail(json::value& condition);

}  // namespace acquisition::logic
