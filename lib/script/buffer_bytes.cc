/*
 * Checks a script value step by step until it is known to view an ArrayBuffer, then returns a span
 * over the engine's own memory instead of a copy. Offset and length come from the object's
 * properties, so a plain object with the right three properties is accepted as well.
 */
#include "lib/script/buffer_bytes.h"

#include <cmath>

#include "lib/json/json.h"
#include "lib/script/script_errors.h"

namespace script {

namespace {

// The property as an integer (fraction dropped), -1 when absent.
int64_t IntegerProperty(JSContextRef ctx, JSObjectRef object, const char* name) {
  JSValueRef v = jsc::Get(ctx, object, name);
  // The -1 for a missing property makes the range check in BufferToBytes fail.
  if (v == nullptr || JSValueIsUndefined(ctx, v)) return -1;
  double d = JSValueToNumber(ctx, v, nullptr);
  if (std::isnan(d)) return 0;
  // Converting a double outside the int64_t range is undefined, so values are clamped just short
  // of 2^63, about 9.22e18.
  if (d >= 9.2e18) return INT64_MAX;
  if (d <= -9.2e18) return INT64_MIN;
  return static_cast<int64_t>(d);
}

}  // namespace

bool IsValid(JSContextRef ctx, JSValueRef v) {
  if (v == nullptr || JSValueIsUndefined(ctx, v) || JSValueIsNull(ctx, v)) return false;
  return !(JSValueIsNumber(ctx, v) && std::isnan(JSValueToNumber(ctx, v, nullptr)));
}

bool IsBuffer(JSContextRef ctx, JSValueRef v) {
  if (!IsValid(ctx, v) || !JSValueIsObject(ctx, v)) return false;
  jsc::String name("buffer");
  return JSObjectHasProperty(ctx, JSValueToObject(ctx, v, nullptr), name.get());
}

std::span<const uint8_t> BufferToBytes(JSContextRef ctx, JSValueRef v) {
  if (v == nullptr || !JSValueIsObject(ctx, v)) {
    throw errors::New400Response(kCodeNotObject, "参数格式非Object");
  }
  JSObjectRef object = JSValueToObject(ctx, v, nullptr);
  jsc::String name("buffer");
  if (!JSObjectHasProperty(ctx, object, name.get())) throw errors::New400Response(kCodeNoBuffer, "未找到buffer");
  JSValueRef store = JSObjectGetProperty(ctx, object, name.get(), nullptr);
  if (JSValueGetTypedArrayType(ctx, store, nullptr) != kJSTypedArrayTypeArrayBuffer) {
    throw errors::New400Response(kCodeNotArrayBuffer, "参数格式非arrayBuffer");
  }
  JSObjectRef array_buffer = JSValueToObject(ctx, store, nullptr);
  auto* bytes = static_cast<const uint8_t*>(JSObjectGetArrayBufferBytesPtr(ctx, array_buffer, nullptr));
  auto n = static_cast<int64_t>(JSObjectGetArrayBufferByteLength(ctx, array_buffer, nullptr));
  int64_t offset = IntegerProperty(ctx, object, "offset");
  int64_t length = IntegerProperty(ctx, object, "length");
  // Compares with n - offset because offset + length could overflow on huge script values. With n
  // = 8, offset 6 allows a length up to 2, and offset 8 is refused even with length 0.
  if (offset >= 0 && length >= 0 && offset < n && length <= n - offset) {
    return {bytes + offset, static_cast<size_t>(length)};
  }
  json::object data{{"offset", offset}, {"length", length}};
  throw errors::New400ErrResponse(kCodeBufferRange, data, "offset %d 或 length %d 超出 buffer 大小", offset, length);
}

}  // namespace script
