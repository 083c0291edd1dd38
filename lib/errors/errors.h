// Plain errors with a call stack, and the helpers that look through wrapped causes.
//
// An error travels as an exception. A cause is held as std::exception_ptr, so any thrown
// value can be wrapped; an absent cause is a null exception_ptr.
#pragma once

#include <exception>
#include <memory>
#include <string>
#include <string_view>

namespace errors {

namespace detail {
struct Stack;  // captured frames; symbolised only when printed
struct PlainData;
}  // namespace detail

// A plain error: a text, optionally the call stack where it was made and a wrapped cause.
// Copies share the same data, so a copy is the same error for Is().
class Error : public std::exception {
 public:
  const char* what() const noexcept override;
  bool HasStack() const;
  // Frames of the captured stack, one "\n<function>\n\t<file>:<line>" per frame.
  std::string StackText() const;
  // The wrapped cause (WithStack), or null.
  const std::exception_ptr& Cause() const;

  bool operator==(const Error& other) const { return data_ == other.data_; }

 private:
  friend Error New(std::string_view text);
  friend Error Plain(std::string_view text);
  friend std::exception_ptr WithStack(std::exception_ptr err);
  explicit Error(std::shared_ptr<const detail::PlainData> data) : data_(std::move(data)) {}
  std::shared_ptr<const detail::PlainData> data_;
};

// A new error with the given text and the call stack of the caller.
Error New(std::string_view text);

// A new error with the given text and no stack.
Error Plain(std::string_view text);

// The error annotated with the current call stack; a null error stays null.
std::exception_ptr WithStack(std::exception_ptr err);

// The text of any thrown value: what() of a std::exception, else "unknown error".
// Empty for a null pointer.
std::string Text(const std::exception_ptr& err);

// The cause an error wraps (the cause of a ResponseError, of a WithStack annotation), or null.
std::exception_ptr Unwrap(const std::exception& err);

// Whether err is target or wraps it, following causes. ResponseError and Error compare
// by identity (shared data); other exceptions by address.
bool Is(const std::exception& err, const std::exception& target);
bool Is(const std::exception_ptr& err, const std::exception& target);

// The detailed form that "%+v" prints: the error text, then the frames of the first stack
// found along the chain of causes.
std::string Detail(const std::exception& err);
// The same for any thrown value: the text alone for one that is not a std::exception.
std::string Detail(const std::exception_ptr& err);

}  // namespace errors
