// What every HTTP handler of a domain does around its logic call: the answer of what the
// call throws, the query option of a list read, and the list answer with its total.
#pragma once

#include <cstdint>
#include <exception>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "lib/db/query_option.h"
#include "lib/entity/kinds.h"
#include "lib/errors/response_error.h"
#include "lib/http/context.h"
#include "lib/http/helpers.h"
#include "lib/json/json.h"

namespace router::request {

// Runs the handler body and answers what it throws in the service's error shape.
template <class F>
void Answer(http::Context& c, F&& body) {
  try {
    body();
  } catch (...) {
    http::ResError(c, std::current_exception());
  }
}

// The query parameter "query" as a query option; none gives an empty one.
inline db::QueryOption QueryOptionOf(const http::Context& c) {
  const std::string text = c.Query("query");
  if (text.empty()) return {};
  return db::QueryOption::FromJson(json::Parse(text));
}

// The body as a document of the kind: its columns and the further keys only; a body that
// is no document is 400/100020001, a key of the wrong kind is 400 as well.
inline json::object KindDocOf(json::value body, const entity::Schema& kind,
                              std::initializer_list<std::string_view> further) {
  if (!body.is_object()) throw errors::New400Response(100020001, "解析请求参数发生错误");
  json::object doc;
  for (auto& [key, value] : body.get_object()) {
    bool known = kind.Table().FindColumn(key) != nullptr;
    for (std::string_view k : further) known = known || key == k;
    if (known) doc[key] = std::move(value);
  }
  kind.ToEntity(doc);  // a value of the wrong kind fails here
  return doc;
}

// The documents as the answer's list, the total in the header "Count".
inline void AnswerList(http::Context& c, int64_t count, std::vector<json::object> docs) {
  c.Header("Count", std::to_string(count));
  json::value answer(boost::json::array_kind);
  answer.get_array().reserve(docs.size());
  for (auto& d : docs) answer.get_array().emplace_back(std::move(d));
  http::ResJSON(c, 200, answer);
}

}  // namespace router::request
