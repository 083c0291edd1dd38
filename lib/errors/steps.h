// The catch shapes a domain's logic repeats, named, so its code reads as its steps:
//
//   auto rows = errors::WithCode(120050006, [&] { return store.Read(c, project); });
//   auto& form = *errors::WithCodeOn<std::invalid_argument>(100020001, [&] { return &Form(c); });
//   const entity::Row user = errors::WithAnswer(423, 120210030, [&] { return users.Get(c, project, id); });
//   errors::WithCodeBut<SerialRaced>(120050002, [&] { db.Transaction(run); });
//   errors::Recoded(120060001, 120020016, [&] { store.ReplaceWrap(c, project, id, row, users); });
//   errors::Noted([&] { Verify(c, body); }, [&](const std::exception& e) { WriteFailureLog(e.what()); });
//
// (logger::GoOn in lib/log/go_on.h is their partner: a best-effort step whose failure is
// logged and passed over.)
#pragma once

#include <cstdint>
#include <exception>

#include <boost/json/object.hpp>

#include "lib/errors/response_error.h"

namespace errors {

// Runs `step`; whatever it throws is answered as 400 with `code`, the cause kept
// (a response error thrown by `step` becomes the cause: the answer carries `code`).
template <class F>
decltype(auto) WithCode(int64_t code, F&& step) {
  try {
    return step();
  } catch (...) {
    throw Wrap400Err(std::current_exception(), code);
  }
}

// The same for the exceptions of type E alone (a parser's std::invalid_argument, any
// std::exception); others pass unchanged.
template <class E, class F>
decltype(auto) WithCodeOn(int64_t code, F&& step) {
  try {
    return step();
  } catch (const E&) {
    throw Wrap400Err(std::current_exception(), code);
  }
}

// The same answered with `status` as well (423 for an account that is locked), its data
// an empty object.
template <class F>
decltype(auto) WithAnswer(int64_t status, int64_t code, F&& step) {
  try {
    return step();
  } catch (...) {
    throw WrapResponse(std::current_exception(), status, code, boost::json::object(), "");
  }
}

// The same as WithCode, but the exceptions of type Pass (a response error that answers already, a
// race the caller runs again) go on unchanged.
template <class Pass, class F>
decltype(auto) WithCodeBut(int64_t code, F&& step) {
  try {
    return step();
  } catch (const Pass&) {
    throw;
  } catch (...) {
    throw Wrap400Err(std::current_exception(), code);
  }
}

// A response error answered with `from` is answered with `code` instead (the cause
// kept); every other failure goes on unchanged.
template <class F>
decltype(auto) Recoded(int64_t from, int64_t code, F&& step) {
  try {
    return step();
  } catch (const ResponseError& e) {
    if (e.code() != from) throw;
    throw Wrap400Err(std::current_exception(), code);
  }
}

// Runs `step`; a std::exception it throws is shown to `seen` (a failure log, a counter)
// and then goes on unchanged.
template <class F, class Seen>
decltype(auto) Noted(F&& step, Seen&& seen) {
  try {
    return step();
  } catch (const std::exception& e) {
    seen(e);
    throw;
  }
}

}  // namespace errors
