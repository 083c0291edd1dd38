// Reading the bytes of a script byte buffer (the Buffer class: a Uint8Array with the
// properties "buffer", "offset" and "length").
#pragma once

#include <cstdint>
#include <span>

#include "lib/script/jsc.h"

namespace script {

// Present, and neither undefined, null nor NaN.
bool IsValid(JSContextRef ctx, JSValueRef v);
// Valid, an object, and has a property "buffer" (whatever its value).
bool IsBuffer(JSContextRef ctx, JSValueRef v);
// The bytes v views; throws 100040007 (no object), 100040008 (no "buffer"), 100040009
// ("buffer" is no ArrayBuffer) or 100040010 (offset or length out of range, an empty
// buffer included). The span is valid until the script runs again.
std::span<const uint8_t> BufferToBytes(JSContextRef ctx, JSValueRef v);

}  // namespace script
