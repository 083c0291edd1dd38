/*
 * Implements errors that carry a text, an optional call stack and an optional cause, all held in
 * immutable data that copies share. New and WithStack capture the stack when called; names and
 * lines are looked up only when StackText prints it. Is and Detail both walk the chain of causes
 * by rethrowing each one and unwrapping it, stopping at the first match or the first stack.
 * Loading this code also registers Detail as the "%+v" form of exceptions in the format library.
 */
#include "lib/errors/errors.h"

#include <boost/stacktrace.hpp>

#include "lib/errors/response_error.h"
#include "lib/format/sprintf.h"

namespace errors {
namespace detail {

// The header only declares this type, which keeps Boost.Stacktrace out of the files that include
// it.
struct Stack {
  boost::stacktrace::stacktrace frames;
};

struct PlainData {
  std::string text;
  std::shared_ptr<const Stack> stack;  // null: no stack
  std::exception_ptr cause;            // set by WithStack
};

// Keeps at most 64 frames. Inlining can change how many frames the fixed skip should cover, so
// StackText also filters leading frames by file.
std::shared_ptr<const Stack> CaptureStack() {
  // Skip this function and the errors-module function that asked for the stack.
  return std::make_shared<const Stack>(Stack{boost::stacktrace::stacktrace(2, 64)});
}

// Compares path endings because debug data may hold a longer path: "/src/lib/errors/errors.cc"
// matches. The size test comes first so that the subtraction cannot wrap around. A frame without a
// known file never matches.
bool IsOwnFrame(std::string_view file) {
  for (std::string_view own : {"lib/errors/errors.cc", "lib/errors/response_error.cc", "lib/errors/response_error.h"}) {
    if (file.size() >= own.size() && file.substr(file.size() - own.size()) == own) return true;
  }
  return false;
}

}  // namespace detail

const char* Error::what() const noexcept { return data_->text.c_str(); }

bool Error::HasStack() const { return data_->stack != nullptr; }

std::string Error::StackText() const {
  std::string out;
  if (!data_->stack) return out;
  // Own frames are dropped only until the first foreign one is printed; a later one is a real part
  // of the call path and stays.
  bool leading = true;
  for (const auto& frame : data_->stack->frames) {
    std::string file = frame.source_file();
    // The frames of this module's own constructors say nothing about the failure.
    if (leading && detail::IsOwnFrame(file)) continue;
    leading = false;
    out += '\n';
    std::string name = frame.name();
    out += name.empty() ? "unknown" : name;
    if (!file.empty()) {
      out += "\n\t";
      out += file;
      out += ':';
      out += std::to_string(frame.source_line());
    }
  }
  return out;
}

const std::exception_ptr& Error::Cause() const { return data_->cause; }

Error New(std::string_view text) {
  return Error(std::make_shared<const detail::PlainData>(
      detail::PlainData{std::string(text), detail::CaptureStack(), nullptr}));
}

Error Plain(std::string_view text) {
  return Error(std::make_shared<const detail::PlainData>(detail::PlainData{std::string(text), nullptr, nullptr}));
}

std::exception_ptr WithStack(std::exception_ptr err) {
  if (!err) return nullptr;
  // The annotation is a new error with the same text, so it is not equal to its cause; Is still
  // finds the original by following Cause.
  return std::make_exception_ptr(Error(std::make_shared<const detail::PlainData>(
      detail::PlainData{Text(err), detail::CaptureStack(), err})));
}

std::string Text(const std::exception_ptr& err) {
  if (!err) return "";
  try {
    std::rethrow_exception(err);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

std::exception_ptr Unwrap(const std::exception& err) {
  if (auto* r = dynamic_cast<const ResponseError*>(&err)) return r->err();
  if (auto* p = dynamic_cast<const Error*>(&err)) return p->Cause();
  return nullptr;
}

namespace {

// Compares identity, not text: two calls of New("x") give different errors, while a copy of
// either, as throwing may make, equals its source.
bool SameError(const std::exception& a, const std::exception& b) {
  if (&a == &b) return true;
  if (auto* ra = dynamic_cast<const ResponseError*>(&a)) {
    auto* rb = dynamic_cast<const ResponseError*>(&b);
    return rb && *ra == *rb;
  }
  if (auto* pa = dynamic_cast<const Error*>(&a)) {
    auto* pb = dynamic_cast<const Error*>(&b);
    return pb && *pa == *pb;
  }
  return false;
}

// Calls f on each error of the chain that starts at err until f returns true.
template <class F>
bool AnyInChain(const std::exception& err, F&& f) {
  if (f(err)) return true;
  std::exception_ptr next = Unwrap(err);
  // Causes are short chains; the bound guards against a cycle built by hand.
  for (int depth = 0; next && depth < 100; ++depth) {
    try {
      std::rethrow_exception(next);
    } catch (const std::exception& e) {
      if (f(e)) return true;
      // Unwrap copies the next cause before the current pointer is released, and the active
      // handler keeps e alive meanwhile.
      next = Unwrap(e);
    } catch (...) {
      // A thrown value that is not a std::exception cannot hold a cause, so the search ends here.
      return false;
    }
  }
  return false;
}

}  // namespace

bool Is(const std::exception& err, const std::exception& target) {
  return AnyInChain(err, [&](const std::exception& e) { return SameError(e, target); });
}

bool Is(const std::exception_ptr& err, const std::exception& target) {
  // Rethrowing a null exception_ptr is undefined behaviour, so null has to be answered first.
  if (!err) return false;
  try {
    std::rethrow_exception(err);
  } catch (const std::exception& e) {
    return Is(e, target);
  } catch (...) {
    return false;
  }
}

std::string Detail(const std::exception& err) {
  std::string out = err.what();
  // Returning true ends the walk, so only the stack nearest to the outer error is printed; an
  // error without any yields its text alone.
  AnyInChain(err, [&](const std::exception& e) {
    auto* p = dynamic_cast<const Error*>(&e);
    if (!p || !p->HasStack()) return false;
    out += p->StackText();
    return true;
  });
  return out;
}

std::string Detail(const std::exception_ptr& err) {
  try {
    std::rethrow_exception(err);
  } catch (const std::exception& e) {
    return Detail(e);
  } catch (...) {
    return Text(err);
  }
}

namespace {
// "%+v" of an error prints its text and stack.
const bool detail_installed =
    (format::SetErrorDetail(static_cast<std::string (*)(const std::exception&)>(&Detail)), true);
}  // namespace

}  // namespace errors
