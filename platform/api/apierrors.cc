#include "platform/api/apierrors.h"

#include <boost/json.hpp>

#include <cctype>
#include <optional>

#include "lib/json/json.h"

namespace platform::apierrors {

::errors::ResponseError Msg(std::string message) {
  ::errors::ResponseError::Fields f;
  f.message = std::move(message);
  return ::errors::ResponseError(std::move(f));
}

::errors::ResponseError NewError(std::exception_ptr cause) {
  ::errors::ResponseError::Fields f;
  f.err = std::move(cause);
  return ::errors::ResponseError(std::move(f));
}

::errors::ResponseError ErrorMsg(std::exception_ptr cause, std::string message) {
  ::errors::ResponseError::Fields f;
  f.err = std::move(cause);
  f.message = std::move(message);
  return ::errors::ResponseError(std::move(f));
}

namespace {

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

std::optional<int64_t> WholeNumber(const boost::json::value& v) {
  if (v.is_int64()) return v.as_int64();
  if (v.is_uint64() && v.as_uint64() <= static_cast<uint64_t>(INT64_MAX)) return static_cast<int64_t>(v.as_uint64());
  return std::nullopt;
}

// Stores the members it can; false when one has the wrong kind. A null member leaves its
// field as it was.
bool Decode(const boost::json::object& obj, ::errors::ResponseError::Fields& f) {
  bool ok = true;
  for (const auto& member : obj) {
    std::string_view key = member.key();
    const boost::json::value& v = member.value();
    if (v.is_null()) continue;
    if (SameName(key, "code") || SameName(key, "statusCode")) {
      auto n = WholeNumber(v);
      if (!n) {
        ok = false;
      } else if (SameName(key, "code")) {
        f.code = *n;
      } else {
        f.status_code = *n;
      }
    } else if (SameName(key, "message") || SameName(key, "field")) {
      if (!v.is_string()) {
        ok = false;
      } else {
        (SameName(key, "message") ? f.message : f.field) = std::string(v.as_string());
      }
    } else if (SameName(key, "data")) {
      f.data = v;
    } else if (SameName(key, "err")) {
      ok = false;  // a cause cannot be decoded from JSON
    }
  }
  return ok;
}

}  // namespace

::errors::ResponseError ParseBody(int status, std::string_view body) {
  ::errors::ResponseError::Fields f;
  bool ok = false;
  try {
    boost::json::value v = json::Parse(body);
    if (v.is_object()) ok = Decode(v.as_object(), f);
  } catch (const std::exception&) {
    ok = false;
  }
  // A body that is not the platform's error shape is what some server said (a proxy's
  // page, a stack trace): it is the cause, which an answer shows only in debug mode.
  if (!ok) {
    f.message.clear();
    if (!body.empty()) f.err = std::make_exception_ptr(::errors::Plain(body));
  }
  f.status_code = status;
  return ::errors::ResponseError(std::move(f));
}

}  // namespace platform::apierrors
