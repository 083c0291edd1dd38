// What every HTTP handler of a domain reads from its request and how it answers: the
// project, the caller, the body document, the query option of a list read, the path
// parameters, and the list answer with its total. What a handler throws is answered by
// the route table's adapter (core/app/module/route_table.h), so a handler reads the
// request, calls one logic member and answers.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "lib/db/query_option.h"
#include "lib/json/json.h"

namespace auth {
class Auther;
}
namespace entity {
class Schema;
}
namespace http {
class Context;
}

namespace router::request {

// The request's project (header "Request-Project", "default" when none).
std::string Project(const http::Context& c);

// The path parameter `name` ("id" of "/user/:id").
std::string Param(const http::Context& c, std::string_view name = "id");

// Who calls: the user the token names (checked as auth::RequestCaller checks it, its
// refusals thrown), the client address and the request type ("user" or "service").
struct Caller {
  std::string user_id;
  std::string remote_addr;
  std::string request_type;
};
Caller CallerOf(const http::Context& c, const auth::Auther& tokens);
// Only the user the token names.
std::string CallerId(const http::Context& c, const auth::Auther& tokens);

// The body as JSON with the stored-text substitutions; a body that is no JSON is 400.
json::value Body(http::Context& c);
// The body as a document; a body that is no document is 400/100020001.
json::object BodyDoc(http::Context& c);
// The same without the stored-text substitutions.
json::object RawBodyDoc(const http::Context& c);
// A value that must be a document: 400/100020001 when it is not.
json::object DocOf(json::value body);

// The body as a document of the kind: its columns and the further keys only; a body that
// is no document is 400/100020001, a key of the wrong kind is 400 as well.
json::object KindDocOf(json::value body, const entity::Schema& kind, std::initializer_list<std::string_view> further);

// The query parameter "query" as a query option; none gives an empty one, text that is
// no JSON or no query option is 400.
db::QueryOption QueryOptionOf(const http::Context& c);

// The documents as the answer's list, the total in the header "Count".
void AnswerList(http::Context& c, int64_t count, std::vector<json::object> docs);
// {"InsertedID": id}, the answer of a creation.
void AnswerInserted(http::Context& c, const json::value& id);
void AnswerInserted(http::Context& c, std::string_view id);
// {"status": "OK"}, the answer of a change.
void AnswerStatusOK(http::Context& c);

}  // namespace router::request
