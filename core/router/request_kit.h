// What every HTTP handler of a domain reads from its request and how it answers: the
// project, the caller, the body (a document, a list of texts, a record of a kind), the
// query option of a list read, path parameters, query texts and headers, the
// request-scoped values, and the answers (a list with its total, a creation, a change,
// headers, raw bytes). What a handler throws is answered by the route table's adapter
// (core/frame/module/route_table.h), so a handler reads the request, calls one logic member
// and answers.
//
// Only http::Context's name is needed here: a handler that reads and answers through the
// kit does not include lib/http/context.h, and is not rebuilt when the chain's context
// changes. A handler that needs the raw request (its multipart form, its body as a
// stream, a header's every value) takes it from RawRequest and includes lib/http/request.h.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/db/query_option.h"
#include "lib/json/json.h"

namespace auth {
class Auther;
}
namespace entity {
class Schema;
}
namespace ctx {
class Context;
}
namespace http {
class Context;
class Request;
}

namespace router::request {

// The request's project (header "Request-Project", "default" when none).
std::string Project(const http::Context& c);

// The path parameter `name` ("id" of "/user/:id").
std::string Param(const http::Context& c, std::string_view name = "id");

// The first decoded value of the query parameter `name`, empty text when absent.
std::string Query(const http::Context& c, std::string_view name);
// The request header `name`, empty text when absent.
std::string Header(const http::Context& c, std::string_view name);
// The client's address (http::Context::ClientIP: the forwarded one behind a trusted proxy).
std::string ClientIP(const http::Context& c);
// The request-scoped values (logger fields, localiser, trace ids) the logic calls take.
const ctx::Context& Values(const http::Context& c);
// The request itself, for what the readers above do not cover.
http::Request& RawRequest(http::Context& c);
const http::Request& RawRequest(const http::Context& c);

// Who calls: the user the token names (checked as auth::RequestCaller checks it, its
// refusals thrown), the client address and the request type ("user" or "service").
struct Caller {
  std::string user_id;
  std::string remote_addr;
  std::string request_type;
};
Caller CallerOf(const http::Context& c, const auth::Auther& tokens);
// The same as a domain's own caller record of these three fields.
template <class DomainCaller>
DomainCaller CallerAs(const http::Context& c, const auth::Auther& tokens) {
  Caller called = CallerOf(c, tokens);
  return DomainCaller{std::move(called.user_id), std::move(called.remote_addr), std::move(called.request_type)};
}
// Only the user the token names.
std::string CallerId(const http::Context& c, const auth::Auther& tokens);

// The body as JSON with the stored-text substitutions; a body that is no JSON is 400.
json::value Body(http::Context& c);
// The body as a document; a body that is no document is 400/errors::codes::kBadRequest.
json::object BodyDoc(http::Context& c);
// The same without the stored-text substitutions.
json::object RawBodyDoc(const http::Context& c);
// A value that must be a document: 400/errors::codes::kBadRequest when it is not.
json::object DocOf(json::value body);
// The body as a list; a body that is no list is 400/errors::codes::kBadRequest.
json::array BodyList(http::Context& c);
// The body as a list of texts (ids); any other body is 400/errors::codes::kBadRequest.
std::vector<std::string> BodyTexts(http::Context& c);

// The body as a document of the kind: its columns and the further keys only; a body that
// is no document is 400/errors::codes::kBadRequest, a key of the wrong kind is 400 as well.
json::object KindDocOf(json::value body, const entity::Schema& kind, std::initializer_list<std::string_view> further);
// The body (Body) as a document of the kind's columns (KindDocOf); with `patch` the body's
// dotted keys set their nested path first, as a PATCH asks.
json::object RecordBody(http::Context& c, const entity::Schema& kind, bool patch);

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
// Sets the answer's header `name`; an empty value removes it.
void SetHeader(http::Context& c, std::string_view name, std::string value);
// The bytes as the answer, with their status and content type.
void AnswerData(http::Context& c, int status, std::string_view content_type, std::string body);

}  // namespace router::request
