// The response errors of the script engine, all with HTTP status 400.
#pragma once

#include <cstdint>
#include <string>

#include "lib/errors/response_error.h"

namespace script {

inline constexpr int64_t kCodeSetGlobal = 100040001;      // a global cannot be set
inline constexpr int64_t kCodeLibrary = 100040002;        // a script library fails in a new instance
inline constexpr int64_t kCodeScript = 100040003;         // the user script fails to run
inline constexpr int64_t kCodeNoHandler = 100040004;      // no function "handler"
inline constexpr int64_t kCodeCall = 100040005;           // the call of handler fails or is stopped
inline constexpr int64_t kCodeNotObject = 100040007;      // byte buffer expected: no object
inline constexpr int64_t kCodeNoBuffer = 100040008;       // no property "buffer"
inline constexpr int64_t kCodeNotArrayBuffer = 100040009; // "buffer" is no ArrayBuffer
inline constexpr int64_t kCodeBufferRange = 100040010;    // offset or length out of range

// "脚本函数handler未找到" (100040004); one shared value.
const errors::ResponseError& HandlerError();

// An error of `code` whose text is the interpreter's error text.
errors::ResponseError InterpreterError(int64_t code, const std::string& text);

}  // namespace script
