/*
 * Runs the rest of the chain and turns what it throws into an answer: a refusal is answered as
 * itself, other exceptions are logged in full and answered with a general server error.
 */
#include "lib/errors/errors.h"
#include "lib/errors/response_error.h"
#include "lib/http/context.h"
#include "lib/http/helpers.h"
#include "lib/http/middleware.h"
#include "lib/log/logger.h"

namespace http {

HandlerFunc RecoveryMiddleware() {
  return [](Context& c) {
    try {
      c.Next();
    } catch (const errors::ResponseError& e) {
      // A refusal thrown by a handler is an ordinary error answer.
      ResError(c, std::current_exception());
    } catch (...) {
      std::exception_ptr fault = std::current_exception();
      std::string text = errors::Text(fault);
      std::string stack = errors::Detail(fault);
      logger::WithContext(c.Values()).WithField("stack", boost::json::string(stack)).Errorf("[panic]: %s", text);
      // Drops headers and body set before the throw, so they do not go out with the error.
      c.response() = Response{};
      ResError(c, errors::ErrInternalServer);
    }
  };
}

}  // namespace http
