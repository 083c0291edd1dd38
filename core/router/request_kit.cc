/*
 * Reads what a handler needs from an HTTP request and writes its answers. Record bodies pass from
 * Body through RecordBody to KindDocOf, which keeps the known keys and checks their values; plain
 * documents and lists only have their outer shape checked. A body of the wrong shape ends in the
 * one 400 answer of ThrowBodyShape, so handlers need no shape check of their own. The Answer
 * functions send status 200, except AnswerData, which takes its status from the caller.
 */
#include "core/router/request_kit.h"

#include <utility>

#include "lib/auth/token_check.h"
#include "lib/entity/credential.h"
#include "lib/entity/kinds.h"
#include "lib/errors/codes.h"
#include "lib/errors/response_error.h"
#include "lib/http/context.h"
#include "lib/http/helpers.h"
#include "lib/util/loose_values.h"

namespace router::request {

namespace {

[[noreturn]] void ThrowBodyShape() { throw errors::New400Response(errors::codes::kBadRequest, "解析请求参数发生错误"); }

}  // namespace

std::string Project(const http::Context& c) { return http::GetProjectID(c); }

std::string Param(const http::Context& c, std::string_view name) { return c.Param(name); }

std::string Query(const http::Context& c, std::string_view name) { return c.Query(name); }

std::string Header(const http::Context& c, std::string_view name) { return c.GetHeader(name); }

std::string ClientIP(const http::Context& c) { return c.ClientIP(); }

const ctx::Context& Values(const http::Context& c) { return c.Values(); }

http::Request& RawRequest(http::Context& c) { return c.request(); }

const http::Request& RawRequest(const http::Context& c) { return c.request(); }

Caller CallerOf(const http::Context& c, const auth::Auther& tokens) {
  Caller caller;
  caller.user_id = auth::RequestCaller(c, tokens).user_id;
  caller.remote_addr = c.ClientIP();
  caller.request_type = auth::GetRequestType(c);
  return caller;
}

std::string CallerId(const http::Context& c, const auth::Auther& tokens) {
  return auth::RequestCaller(c, tokens).user_id;
}

json::value Body(http::Context& c) { return http::ParseJSON(c); }

// Takes the body by value, so the object can be moved out of it instead of copied.
json::object DocOf(json::value body) {
  if (!body.is_object()) ThrowBodyShape();
  return std::move(body.get_object());
}

json::array BodyList(http::Context& c) {
  json::value body = http::ParseJSON(c);
  if (!body.is_array()) ThrowBodyShape();
  return std::move(body.get_array());
}

std::vector<std::string> BodyTexts(http::Context& c) {
  std::vector<std::string> texts;
  for (const json::value& v : BodyList(c)) {
    // One element that is not a string refuses the whole list; no partial result is returned.
    if (!v.is_string()) ThrowBodyShape();
    texts.emplace_back(v.get_string());
  }
  return texts;
}

json::object BodyDoc(http::Context& c) { return DocOf(http::ParseJSON(c)); }

json::object RawBodyDoc(const http::Context& c) { return DocOf(http::ReadJSONBody(c)); }

// Keeps a key if it is a column of the kind or listed in further, and drops others without an
// error. With columns "id" and "name", {"name":"a","x":1} becomes {"name":"a"}, unless further
// lists "x".
json::object KindDocOf(json::value body, const entity::Schema& kind, std::initializer_list<std::string_view> further) {
  if (!body.is_object()) ThrowBodyShape();
  json::object doc;
  for (auto& [key, value] : body.get_object()) {
    bool known = kind.Table().FindColumn(key) != nullptr;
    for (std::string_view k : further) known = known || key == k;
    if (known) doc[key] = std::move(value);
  }
  // A value of the wrong kind fails here. The document stays as sent: its credentials are
  // sealed later under the deployment's key, so this check seals them under a key of its own
  // (without one a body carrying a credential would be refused).
  static const entity::CredentialKey kShapeCheckKey("body shape check");
  kind.ToEntity(doc, kShapeCheckKey);
  return doc;
}

json::object RecordBody(http::Context& c, const entity::Schema& kind, bool patch) {
  json::value body = Body(c);
  // Has to come before KindDocOf, so the merge sees the keys as sent. A patch that is not an
  // object skips it and is refused there.
  if (patch && body.is_object()) util::loose::NestingUpdateMerge(&body.get_object());
  return KindDocOf(std::move(body), kind, {});
}

db::QueryOption QueryOptionOf(const http::Context& c) {
  json::value v = http::ParseQueryJSON(c, "query");
  // A null value means no restriction was sent and gives the default option.
  if (v.is_null()) return {};
  try {
    return db::QueryOption::FromJson(v);
  } catch (const errors::ResponseError&) {
    // Passed on as it is, keeping its own status and code; the handler below would turn it into a
    // general 400.
    throw;
  } catch (const std::exception& e) {
    // The text goes in as an argument of "%s", so a percent sign in it is not read as a format.
    throw errors::NewResponse(400, errors::ErrBadRequest.code(), json::object(), "%s", e.what());
  }
}

void AnswerList(http::Context& c, int64_t count, std::vector<json::object> docs) {
  // The count comes from the caller and is not checked against the number of documents.
  c.Header("Count", std::to_string(count));
  // Built in place as the answer's value: the documents move in and are not copied again.
  json::value answer(boost::json::array_kind);
  answer.get_array().reserve(docs.size());
  for (auto& d : docs) answer.get_array().emplace_back(std::move(d));
  http::ResJSON(c, 200, answer);
}

void AnswerInserted(http::Context& c, const json::value& id) {
  http::ResJSON(c, 200, json::object{{"InsertedID", id}});
}

// Wrapping the text in a json::value selects the overload above; passing id on as it is would call
// this one again.
void AnswerInserted(http::Context& c, std::string_view id) { AnswerInserted(c, json::value(id)); }

void AnswerStatusOK(http::Context& c) { http::ResJSON(c, 200, json::object{{"status", "OK"}}); }

void SetHeader(http::Context& c, std::string_view name, std::string value) { c.Header(name, std::move(value)); }

void AnswerData(http::Context& c, int status, std::string_view content_type, std::string body) {
  c.Data(status, content_type, std::move(body));
}

}  // namespace router::request
