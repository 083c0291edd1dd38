// Request and answer helpers shared by every handler: where the project and the token
// travel, the JSON body reader with the stored-text substitutions, the JSON answer that
// undoes them, and the error answer with its localised message.
#pragma once

#include <boost/json/value.hpp>
#include <boost/json/value_from.hpp>
#include <boost/json/value_to.hpp>

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "lib/errors/response_error.h"
#include "lib/http/handlers.h"

namespace http {

class Request;

// The placeholders kept in stored text.
inline constexpr std::string_view kProjectPlaceholder = "__project_id__";
inline constexpr std::string_view kApostrophePlaceholder = "u+0027";

// The header "Authorization", else the query parameter "token"; a "Bearer " prefix is
// removed. A header without the prefix gives an empty token.
std::string GetToken(const Context& c);
std::string GetToken(const Request& r);
// The header "x-request-project", else the query parameter of that name, else "default";
// an id not of the safe form (util::project::CheckID) throws the 400 answer.
std::string GetProjectID(const Context& c);
inline std::string GetProjectName(const Context& c) { return GetProjectID(c); }

// The request body as JSON with the stored-text substitutions applied:
//   - no substitution for paths under "/core/data", nor for PUT/POST/PATCH under
//     "/core/t/schema";
//   - PUT, POST and PATCH under "/core": the project id inside string values becomes
//     "__project_id__" (object keys are left alone);
//   - every apostrophe, in keys and values, becomes "u+0027".
// Throws a ResponseError (400, code 100020001) for a missing or malformed body.
boost::json::value ParseJSON(Context& c);

// The body as JSON without substitutions; the same errors as ParseJSON.
boost::json::value ReadJSONBody(const Context& c);

// The substitutions of ParseJSON applied to a value, for the given request.
void SubstituteStoredText(const Context& c, boost::json::value& v);

// Reads the body into a typed target: the JSON is decoded into T, encoded again (what T
// does not hold is dropped), substituted and decoded once more. T needs Boost.JSON
// conversions; a member `void Validate() const` that throws is run as the field check.
template <class T>
void ParseJSON(Context& c, T& target);

// Writes the value as JSON with the status and ends the chain. Generic objects are
// written with their keys in byte order; ResJSONOrdered keeps insertion order (typed
// records). GET answers show the project again where stored text holds the placeholder;
// every answer shows apostrophes again.
void ResJSON(Context& c, int status, const boost::json::value& v);
void ResJSONOrdered(Context& c, int status, const boost::json::value& v);
// The same for ready JSON text.
void ResJSONText(Context& c, int status, std::string text);

// Writes the error answer and ends the chain: a ResponseError as it is, any other error
// as a new 400 error with code 400 and the error's text, no error as ErrInternalServer.
void ResError(Context& c, const std::exception_ptr& err, std::optional<int> status = std::nullopt);
void ResError(Context& c, const errors::ResponseError& err, std::optional<int> status = std::nullopt);

// The plain success answer {"status":"OK"}.
struct StatusResult {
  std::string status = "OK";
  boost::json::value ToJSON() const;
};
void ResOK(Context& c);

// The query parameter `name` read as JSON; null when absent or empty. Text that is not JSON
// answers 400 (ErrBadRequest with the reader's message), a number beyond the double range
// 400 naming its member.
boost::json::value ParseQueryJSON(const Context& c, std::string_view name);

namespace helpers_detail {
[[noreturn]] void ThrowBodyError(std::string_view format, const std::exception& e);
[[noreturn]] void ThrowBodyError(std::string_view format, const std::exception_ptr& e, std::string field = "");
}  // namespace helpers_detail

template <class T>
void ParseJSON(Context& c, T& target) {
  boost::json::value v = ReadJSONBody(c);
  try {
    // Decoding the raw body first keeps the field checks on what the caller sent.
    target = boost::json::value_to<T>(v);
    if constexpr (requires(const T& t) { t.Validate(); }) target.Validate();
  } catch (const errors::ResponseError&) {
    throw;
  } catch (const std::exception& e) {
    helpers_detail::ThrowBodyError("解析请求参数发生错误 - %s", e);
  }
  boost::json::value again;
  try {
    again = boost::json::value_from(target);
  } catch (const std::exception& e) {
    helpers_detail::ThrowBodyError("替换图片项目标识时序列化请求参数发生错误 - %s", e);
  }
  SubstituteStoredText(c, again);
  try {
    target = boost::json::value_to<T>(again);
  } catch (const std::exception& e) {
    helpers_detail::ThrowBodyError("替换特殊符号时解序列化请求参数发生错误 - %s", e);
  }
}

}  // namespace http
