// ResponseError values as the platform client builds them: from a format, around a cause,
// or from the body of a failed REST answer. Only the fields named are set.
#pragma once

#include <exception>
#include <string>
#include <string_view>

#include "lib/errors/response_error.h"
#include "lib/format/sprintf.h"

namespace platform::apierrors {

// Message only.
::errors::ResponseError Msg(std::string message);
template <class... T>
::errors::ResponseError NewMsg(std::string_view format, const T&... args) {
  return Msg(format::Sprintf(format, args...));
}

// Cause only: the error's text is the cause's.
::errors::ResponseError NewError(std::exception_ptr cause);

// Cause and message: the text is the cause's, the message keeps the formatted one.
::errors::ResponseError ErrorMsg(std::exception_ptr cause, std::string message);
template <class... T>
::errors::ResponseError NewErrorMsg(std::exception_ptr cause, std::string_view format, const T&... args) {
  return ErrorMsg(std::move(cause), format::Sprintf(format, args...));
}

// The body of a failed REST answer: a JSON object's "code", "message", "field" and "data"
// members (names matched without regard to case); the whole body as the cause, with no
// message, when it is not such an object or a member has the wrong kind; the status
// always the given one.
::errors::ResponseError ParseBody(int status, std::string_view body);

}  // namespace platform::apierrors
