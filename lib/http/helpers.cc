/*
 * Moves JSON between requests and answers, swapping project ids and apostrophes for placeholders
 * on the way. On the way in, ReadJSONBody parses the body and SubstituteStoredText puts the
 * placeholders in, by method and path. On the way out the JSON writers meet in WriteJSON, which
 * undoes them in the serialized text and aborts the chain. ResError takes the same exit after
 * choosing a status, logging the cause and building the text to show. Reading failures are thrown
 * as ResponseErrors for a caller to hand to ResError.
 */
#include "lib/http/helpers.h"

#include <mutex>

#include "lib/errors/codes.h"
#include "lib/errors/errors.h"
#include "lib/errors/public_text.h"
#include "lib/http/context.h"
#include "lib/http/localizer.h"
#include "lib/json/json.h"
#include "lib/log/logger.h"
#include "lib/util/project_id.h"

namespace http {

namespace helpers_detail {

bool HasPrefix(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

void ReplaceAll(std::string& s, std::string_view from, std::string_view to) {
  // An empty pattern matches at every position, even at the end, so the loop would never finish.
  if (from.empty()) return;
  size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    // Skip what was just written: with the id "project" the placeholder "__project_id__" contains
    // the pattern itself and would be replaced again without end.
    pos += to.size();
  }
}

bool IsWriteMethod(std::string_view m) { return m == "PUT" || m == "POST" || m == "PATCH"; }

// Replaces inside every string value; object keys get only the key rule.
void Walk(boost::json::value& v, const std::string* project, bool apostrophe) {
  switch (v.kind()) {
    case boost::json::kind::string: {
      // Most values hold neither; they are left as they are, without a copy.
      std::string_view text = v.get_string();
      bool has_project = project != nullptr && text.find(*project) != std::string_view::npos;
      bool has_apostrophe = apostrophe && text.find('\'') != std::string_view::npos;
      if (!has_project && !has_apostrophe) break;
      std::string s(text);
      // The id goes first; after the apostrophe step, an id that occurs in "u+0027" would match
      // inside a placeholder just written.
      if (has_project) ReplaceAll(s, *project, kProjectPlaceholder);
      if (has_apostrophe) ReplaceAll(s, "'", kApostrophePlaceholder);
      v = boost::json::string(s);
      break;
    }
    case boost::json::kind::array:
      for (auto& e : v.get_array()) Walk(e, project, apostrophe);
      break;
    case boost::json::kind::object: {
      boost::json::object& o = v.get_object();
      bool key_changes = false;
      if (apostrophe) {
        for (const auto& kv : o) key_changes = key_changes || kv.key().find('\'') != std::string_view::npos;
      }
      if (!key_changes) {
        for (auto& kv : o) Walk(kv.value(), project, apostrophe);
        break;
      }
      // Keys of a Boost.JSON object cannot be changed in place, so one key with an apostrophe
      // rebuilds the object. Member order stays; if two keys become equal, such as "k'" and
      // "ku+0027", the later value wins.
      boost::json::object out;
      for (auto& kv : o) {
        std::string key(kv.key());
        ReplaceAll(key, "'", kApostrophePlaceholder);
        Walk(kv.value(), project, apostrophe);
        out[key] = std::move(kv.value());
      }
      v = std::move(out);
      break;
    }
    default:
      break;
  }
}

void ThrowBodyError(std::string_view format, const std::exception_ptr& e, std::string field) {
  std::string text = errors::Text(e);
  throw errors::WrapResponseWithField(e, 400, std::move(field), errors::codes::kBadRequest, nullptr, format, text);
}

void ThrowBodyError(std::string_view format, const std::exception& e) {
  // Keep the original error as the cause; its text becomes the answer's detail.
  ThrowBodyError(format, std::make_exception_ptr(errors::Plain(e.what())));
}

// The text as it stands inside a JSON string literal.
std::string JsonStringContent(std::string_view s) {
  std::string quoted;
  json::AppendQuoted(quoted, s);
  // Drops the two quotes that AppendQuoted puts around the text: a"b is quoted as "a\"b" and
  // returned as a\"b.
  return quoted.substr(1, quoted.size() - 2);
}

std::string RequestedProject(const Context& c) {
  std::string v = c.GetHeader("x-request-project");
  if (!v.empty()) return v;
  v = c.Query("x-request-project");
  return v.empty() ? "default" : v;
}

// Substitutes in the finished text, which reaches keys as well as values in one pass; the inserted
// id must therefore already be escaped for a JSON string.
void WriteJSON(Context& c, int status, std::string text) {
  // The id as sent, unchecked: the answer that refuses an unsafe id is written here too.
  if (c.Method() == "GET") ReplaceAll(text, kProjectPlaceholder, JsonStringContent(RequestedProject(c)));
  ReplaceAll(text, kApostrophePlaceholder, "'");
  c.Data(status, "application/json; charset=utf-8", std::move(text));
  c.Abort();
}

}  // namespace helpers_detail

std::string GetToken(const Context& c) { return GetToken(c.request()); }

std::string GetToken(const Request& r) {
  constexpr std::string_view kBearer = "Bearer ";
  std::string header = r.Header("Authorization");
  if (!header.empty()) return helpers_detail::HasPrefix(header, kBearer) ? header.substr(kBearer.size()) : std::string();
  std::string query = r.Query("token");
  // Unlike the header, the query may omit the prefix: "q1" stays "q1", "Bearer q2" gives "q2".
  return helpers_detail::HasPrefix(query, kBearer) ? query.substr(kBearer.size()) : query;
}

std::string GetProjectID(const Context& c) {
  std::string id = helpers_detail::RequestedProject(c);
  util::project::CheckID(id);
  return id;
}

boost::json::value ReadJSONBody(const Context& c) {
  const Body& body = c.request().body;
  if (body.empty()) helpers_detail::ThrowBodyError("解析请求参数发生错误 - %s", std::make_exception_ptr(errors::Plain("EOF")));
  try {
    return json::Parse(body.ReadAll());
  } catch (const json::NumberOutOfRange& e) {
    // This handler passes the offending member's name on as the answer's field; the general one
    // below has no name to give.
    helpers_detail::ThrowBodyError("解析请求参数发生错误 - %s", std::make_exception_ptr(errors::Plain(e.what())),
                                   e.field());
  } catch (const std::exception& e) {
    helpers_detail::ThrowBodyError("解析请求参数发生错误 - %s", e);
  }
}

boost::json::value ParseQueryJSON(const Context& c, std::string_view name) {
  const std::string text = c.Query(name);
  if (text.empty()) return nullptr;
  try {
    return json::Parse(text);
  } catch (const json::NumberOutOfRange& e) {
    throw errors::NewResponseWithField(400, e.field(), errors::ErrBadRequest.code(), json::object(), "%s", e.what());
  } catch (const std::exception& e) {
    throw errors::NewResponse(400, errors::ErrBadRequest.code(), json::object(), "%s", e.what());
  }
}

void SubstituteStoredText(const Context& c, boost::json::value& v) {
  using helpers_detail::HasPrefix;
  const std::string& path = c.Path();
  // The prefixes are plain text, not path segments, so "/core/dataRecord" is left unchanged too.
  if (HasPrefix(path, "/core/data")) return;
  bool write = helpers_detail::IsWriteMethod(c.Method());
  if (write && HasPrefix(path, "/core/t/schema")) return;
  std::string project;
  // Reading the id can throw the 400 answer, so it is asked for only where the project rule
  // applies; otherwise the empty name makes Walk skip that rule.
  if (write && HasPrefix(path, "/core")) project = GetProjectName(c);
  helpers_detail::Walk(v, project.empty() ? nullptr : &project, true);
}

boost::json::value ParseJSON(Context& c) {
  boost::json::value v = ReadJSONBody(c);
  SubstituteStoredText(c, v);
  return v;
}

void ResJSON(Context& c, int status, const boost::json::value& v) {
  helpers_detail::WriteJSON(c, status, json::Marshal(v));
}

void ResJSONOrdered(Context& c, int status, const boost::json::value& v) {
  helpers_detail::WriteJSON(c, status, json::MarshalOrdered(v));
}

void ResJSONText(Context& c, int status, std::string text) { helpers_detail::WriteJSON(c, status, std::move(text)); }

boost::json::value StatusResult::ToJSON() const { return boost::json::object{{"status", status}}; }

void ResOK(Context& c) { ResJSON(c, 200, StatusResult{}.ToJSON()); }

namespace helpers_detail {

errors::ResponseError ChooseError(const std::exception_ptr& err) {
  if (!err) return errors::ErrInternalServer;
  return errors::AsResponseError(err);
}

}  // namespace helpers_detail

void ResError(Context& c, const errors::ResponseError& err, std::optional<int> status) {
  // The pointer holds a copy, so answering with a shared value such as errors::ErrNotFound leaves
  // it unchanged.
  ResError(c, std::make_exception_ptr(err), status);
}

void ResError(Context& c, const std::exception_ptr& err, std::optional<int> status_override) {
  errors::ResponseError e = helpers_detail::ChooseError(err);
  // An error that names no HTTP status (a remote operation's step failure carries 0) or
  // none that exists is answered as a server error, its code and message kept.
  int status = status_override ? *status_override : static_cast<int>(e.status_code());
  if (status < 100 || status > 599) status = 500;
  const std::string cause = e.err() ? errors::Text(e.err()) : std::string();
  if (e.err()) {
    // The status already corrected above picks the log level: 4xx gives one warning line, 5xx an
    // error with a stack context, and anything below 400 is not logged.
    if (status >= 400 && status < 500) {
      logger::WithContext(c.Values()).Warnf("%s %s %d: %s", c.Method(), c.Path(), status, cause);
    } else if (status >= 500) {
      logger::WithContext(logger::NewStackContext(c.Values(), e.err())).Errorf("%s", cause);
    }
  }
  errors::PublicText shown = errors::PublicTexts(e, status, c.DebugMode());
  std::string message = std::move(shown.message);
  const std::string detail = std::move(shown.detail);
  // The context may lack a localizer or hold a null one. An empty translation means none for this
  // code, so the message chosen above stands; the detail is not translated.
  if (const auto* loc = c.Get(kLocalizerKey); loc != nullptr && *loc) {
    std::string localized = (*loc)->Localize(std::to_string(e.code()), e.data());
    if (!localized.empty()) message = std::move(localized);
  }

  boost::json::object body;
  // With a field name the message is repeated under that name and the keys are sorted, as in code,
  // detail, message, name; without one the four members keep the order of insertion.
  if (!e.field().empty()) {
    body["code"] = e.code();
    body["detail"] = detail;
    body["message"] = message;
    body[e.field()] = message;
    helpers_detail::WriteJSON(c, status, json::Marshal(body));
  } else {
    body["code"] = e.code();
    body["message"] = message;
    body["field"] = "";
    body["detail"] = detail;
    helpers_detail::WriteJSON(c, status, json::MarshalOrdered(body));
  }
}

}  // namespace http
