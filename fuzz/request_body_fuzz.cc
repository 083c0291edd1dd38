// The JSON body reader of the request helpers with its stored-text substitutions, and the
// JSON answer that undoes them. The input is "METHOD TARGET", the project id and the body,
// one per line. A body is read or refused with the service's own error; a read body holds
// no apostrophe and, on a write under "/core", not the project id; the answer built from
// it is JSON.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "fuzz/input.h"
#include "lib/errors/response_error.h"
#include "lib/http/context.h"
#include "lib/http/helpers.h"
#include "lib/http/request.h"
#include "lib/json/json.h"

namespace {

bool HasPrefix(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Whether any text inside v holds `part`; with `keys`, any object key too.
bool Holds(const json::value& v, std::string_view part, bool keys) {
  switch (v.kind()) {
    case boost::json::kind::string:
      return std::string_view(v.get_string()).find(part) != std::string_view::npos;
    case boost::json::kind::array:
      for (const auto& e : v.get_array()) {
        if (Holds(e, part, keys)) return true;
      }
      return false;
    case boost::json::kind::object:
      for (const auto& kv : v.get_object()) {
        if ((keys && kv.key().find(part) != std::string_view::npos) || Holds(kv.value(), part, keys)) return true;
      }
      return false;
    default:
      return false;
  }
}

void Check(http::Context& c, const std::string& project) {
  json::value v = http::ParseJSON(c);
  const std::string& path = c.Path();
  const std::string& method = c.Method();
  bool write = method == "PUT" || method == "POST" || method == "PATCH";
  bool substituted = !HasPrefix(path, "/core/data") && !(write && HasPrefix(path, "/core/t/schema"));
  if (substituted && Holds(v, "'", true)) fuzz::Fail("no apostrophe is left in the body", json::Marshal(v));
  // An id that shares no character with the placeholders cannot reappear through them.
  bool plain_id = !project.empty() && project.find_first_of("_projectiu+0027") == std::string::npos;
  if (substituted && write && HasPrefix(path, "/core") && plain_id) {
    // Keys keep the id; values lose it.
    if (Holds(v, project, false)) fuzz::Fail("no text value holds the project id", json::Marshal(v));
  }
  try {
    http::ResJSON(c, 200, v);
  } catch (const std::invalid_argument&) {
    return;  // a number beyond the double range has no JSON form
  }
  try {
    json::Parse(c.response().body);
  } catch (const std::invalid_argument&) {
    fuzz::Fail("the answer is JSON", c.response().body);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input = fuzz::Text(data, size);
  std::string_view request_line = fuzz::NextLine(input);
  std::string project(fuzz::NextLine(input));
  size_t space = request_line.find(' ');
  if (space == std::string_view::npos) return 0;
  http::Request request;
  try {
    request = http::Request(std::string(request_line.substr(0, space)), std::string(request_line.substr(space + 1)));
  } catch (const std::invalid_argument&) {
    return 0;  // the server answers a malformed target before any handler
  }
  if (!project.empty()) request.headers.Add("x-request-project", project);
  request.body.Append(input);
  http::Context c(request);
  try {
    Check(c, http::GetProjectID(c));
  } catch (const errors::ResponseError&) {
  }
  return 0;
}
