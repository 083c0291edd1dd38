/*
 * Builds the engine's response errors: the missing-handler error once, on first use, the others
 * afresh around the given text.
 */
#include "lib/script/script_errors.h"

namespace script {

const errors::ResponseError& HandlerError() {
  static const errors::ResponseError error = errors::New400Response(kCodeNoHandler, "脚本函数handler未找到");
  return error;
}

errors::ResponseError InterpreterError(int64_t code, const std::string& text) {
  return errors::Wrap400Err(std::make_exception_ptr(errors::Plain(text)), code);
}

}  // namespace script
