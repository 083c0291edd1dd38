/*
 * Wraps the interpreter's C calls so that callers deal in C++ strings and need not release string
 * references by hand. Text goes in through String, which frees its reference on destruction, and
 * comes out through ToUtf8. ToText and ToJson hand the string they get to a String before
 * converting it.
 */
#include "lib/script/jsc.h"

#include <vector>

namespace script::jsc {

// The copy supplies the terminating NUL that a string_view need not have.
String::String(std::string_view text) : ref_(JSStringCreateWithUTF8CString(std::string(text).c_str())) {}

String::~String() {
  if (ref_ != nullptr) JSStringRelease(ref_);
}

std::string ToUtf8(JSStringRef s) {
  size_t max = JSStringGetMaximumUTF8CStringSize(s);
  std::vector<char> buffer(max);
  size_t written = JSStringGetUTF8CString(s, buffer.data(), max);
  // The count includes the NUL: "é" writes 3 bytes and gives a length of 2. A count of 0 must not
  // be decremented, as size_t would wrap.
  return std::string(buffer.data(), written > 0 ? written - 1 : 0);
}

std::string ToText(JSContextRef ctx, JSValueRef v) {
  JSValueRef exception = nullptr;
  JSStringRef s = JSValueToStringCopy(ctx, v, &exception);
  if (s == nullptr) return "";
  String owned(s);
  return ToUtf8(owned.get());
}

std::string ExceptionText(JSContextRef ctx, JSValueRef exception) {
  if (exception == nullptr) return "";
  return ToText(ctx, exception);
}

JSValueRef MakeString(JSContextRef ctx, std::string_view text) {
  String s(text);
  return JSValueMakeString(ctx, s.get());
}

JSValueRef Get(JSContextRef ctx, JSObjectRef object, std::string_view name) {
  String n(name);
  // An exception from a getter is dropped here, so callers check the value they receive.
  return JSObjectGetProperty(ctx, object, n.get(), nullptr);
}

void Set(JSContextRef ctx, JSObjectRef object, std::string_view name, JSValueRef value,
         JSPropertyAttributes attributes) {
  String n(name);
  JSObjectSetProperty(ctx, object, n.get(), value, attributes, nullptr);
}

JSObjectRef MakeFunction(JSContextRef ctx, std::string_view name, JSObjectCallAsFunctionCallback callback) {
  String n(name);
  return JSObjectMakeFunctionWithCallback(ctx, n.get(), callback);
}

JSValueRef MakeError(JSContextRef ctx, std::string_view message) {
  JSValueRef args[] = {MakeString(ctx, message)};
  return JSObjectMakeError(ctx, 1, args, nullptr);
}

std::optional<std::string> ToJson(JSContextRef ctx, JSValueRef v, JSValueRef* exception) {
  JSStringRef s = JSValueCreateJSONString(ctx, v, 0, exception);
  if (s == nullptr) return std::nullopt;
  String owned(s);
  return ToUtf8(owned.get());
}

}  // namespace script::jsc
