// ResponseError: the one error type that reaches callers over HTTP and gRPC. It carries the
// answer's status, the business code that selects the localised message, the message, the
// cause, the offending field and the values for the message's placeholders.
//
// A ResponseError is a cheap handle to shared immutable data: copying or throwing it keeps
// its identity, so a standard value such as ErrNotFound is recognised with == or Is().
// Nothing modifies a ResponseError after construction; a writer that needs another status
// or message takes fields(), changes the copy and builds a new ResponseError from it.
#pragma once

#include <boost/json/value.hpp>

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include "lib/errors/errors.h"
#include "lib/format/sprintf.h"

namespace errors {

class ResponseError : public std::exception {
 public:
  struct Fields {
    int64_t code = 0;
    std::string message;
    int64_t status_code = 0;
    std::exception_ptr err;    // the cause; null when none
    std::string field;         // offending input field; empty when none
    boost::json::value data;   // placeholder values; null when absent, else an object
  };

  explicit ResponseError(Fields fields);

  int64_t code() const { return data_->fields.code; }
  const std::string& message() const { return data_->fields.message; }
  int64_t status_code() const { return data_->fields.status_code; }
  const std::exception_ptr& err() const { return data_->fields.err; }
  const std::string& field() const { return data_->fields.field; }
  const boost::json::value& data() const { return data_->fields.data; }
  bool has_data() const { return !data_->fields.data.is_null(); }

  // A copy of the fields, to build a different error from.
  Fields fields() const { return data_->fields; }

  // The cause's text when a cause is set, otherwise the message.
  const char* what() const noexcept override { return data_->text.c_str(); }
  const std::string& Text() const { return data_->text; }

  // Identity: the same error only when both handles share the same data.
  bool operator==(const ResponseError& other) const { return data_ == other.data_; }

 private:
  struct Shared {
    Fields fields;
    std::string text;
  };
  std::shared_ptr<const Shared> data_;
};

namespace detail {
ResponseError MakeWrapped(std::exception_ptr cause, int64_t status, std::string field, int64_t code,
                          boost::json::value data, std::string message);
ResponseError MakeNew(int64_t status, std::string field, int64_t code, boost::json::value data,
                      std::string message);
}  // namespace detail

// Constructors. "data" is null (absent) or an object of placeholder values; the message is
// always the format run over the arguments, even when there are none, so a literal "%" in
// a ready message must be doubled.
//
// The Wrap... forms keep the cause annotated with the current call stack (a null cause
// stays null); their error text is the cause's text.
template <class... T>
ResponseError WrapResponseWithField(std::exception_ptr cause, int64_t status, std::string field,
                                    int64_t code, boost::json::value data, std::string_view format,
                                    const T&... args) {
  return detail::MakeWrapped(std::move(cause), status, std::move(field), code, std::move(data),
                             format::Sprintf(format, args...));
}

template <class... T>
ResponseError WrapResponse(std::exception_ptr cause, int64_t status, int64_t code,
                           boost::json::value data, std::string_view format, const T&... args) {
  return detail::MakeWrapped(std::move(cause), status, "", code, std::move(data),
                             format::Sprintf(format, args...));
}

template <class... T>
ResponseError Wrap400ErrResponse(std::exception_ptr cause, int64_t code, boost::json::value data,
                                 std::string_view format, const T&... args) {
  return detail::MakeWrapped(std::move(cause), 400, "", code, std::move(data),
                             format::Sprintf(format, args...));
}

// Message left empty: the error writers answer with the cause's text.
ResponseError Wrap400Err(std::exception_ptr cause, int64_t code);
ResponseError Wrap400ErrWithField(std::exception_ptr cause, std::string field, int64_t code);

// The New... forms take as cause a plain error (no stack) whose text is the message.
template <class... T>
ResponseError NewResponseWithField(int64_t status, std::string field, int64_t code,
                                   boost::json::value data, std::string_view format,
                                   const T&... args) {
  return detail::MakeNew(status, std::move(field), code, std::move(data),
                         format::Sprintf(format, args...));
}

template <class... T>
ResponseError NewResponse(int64_t status, int64_t code, boost::json::value data,
                          std::string_view format, const T&... args) {
  return detail::MakeNew(status, "", code, std::move(data), format::Sprintf(format, args...));
}

template <class... T>
ResponseError New400ErrResponse(int64_t code, boost::json::value data, std::string_view format,
                                const T&... args) {
  return detail::MakeNew(400, "", code, std::move(data), format::Sprintf(format, args...));
}

// Data is an empty object.
template <class... T>
ResponseError New400Response(int64_t code, std::string_view format, const T&... args) {
  return detail::MakeNew(400, "", code, boost::json::object(), format::Sprintf(format, args...));
}

// The standard values, built once at start and shared by every request and thread.
extern const ResponseError ErrBadRequest;
extern const ResponseError ErrInvalidParent;
extern const ResponseError ErrNotAllowDeleteWithChild;
extern const ResponseError ErrNotAllowDelete;
extern const ResponseError ErrInvalidUserName;
extern const ResponseError ErrInvalidPassword;
extern const ResponseError ErrInvalidUser;
extern const ResponseError ErrUserDisable;
extern const ResponseError ErrNoPerm;
extern const ResponseError ErrInvalidToken;
extern const ResponseError ErrNotToken;
extern const ResponseError ErrNotFound;  // status 400, code 100030002, cause with stack
extern const ResponseError ErrMethodNotAllow;
extern const ResponseError ErrTooManyRequests;
extern const ResponseError ErrInternalServer;

// The error an answer is made from: a ResponseError as it is; anything else a new error
// with the status, code and data of ErrBadRequest, the value as cause and no message of
// its own (the shared standard value stays untouched).
ResponseError AsResponseError(const std::exception_ptr& err);

}  // namespace errors
