// JavaScriptCore helpers shared by the files of this folder. JavaScriptCore types never
// leave lib/script: the public headers speak JSON values.
#pragma once

#include <JavaScriptCore/JavaScript.h>

#include <optional>
#include <string>
#include <string_view>

// Exported by the shipped library but not declared in its public headers: the per-group
// watchdog that stops a running script once it has used its CPU-time budget.
extern "C" {
typedef bool (*JSShouldTerminateCallback)(JSContextRef ctx, void* context);
void JSContextGroupSetExecutionTimeLimit(JSContextGroupRef group, double limit, JSShouldTerminateCallback callback,
                                         void* context);
void JSContextGroupClearExecutionTimeLimit(JSContextGroupRef group);
}

namespace script::jsc {

// Sets the interpreter's process-wide options once. Every context of this folder is made
// after it: the interpreter freezes its options with its first context, and a later
// change faults. The time limit stops a script through the interpreter's traps; by
// default a signal arms them in the running code, which a loop inside try can miss for
// good on a loaded machine (the call then never ends), so the compiled code polls them at
// every loop head instead.
void ConfigureInterpreter();

// An owned JSStringRef.
class String {
 public:
  explicit String(std::string_view text);
  explicit String(JSStringRef adopted) : ref_(adopted) {}
  String(const String&) = delete;
  String& operator=(const String&) = delete;
  ~String();
  JSStringRef get() const { return ref_; }

 private:
  JSStringRef ref_;
};

// UTF-8 text of a JavaScript string.
std::string ToUtf8(JSStringRef s);
// The value as text, as String(v) would give it; "" when that throws.
std::string ToText(JSContextRef ctx, JSValueRef v);
// The message of an exception value: its string form ("TypeError: ...").
std::string ExceptionText(JSContextRef ctx, JSValueRef exception);

JSValueRef MakeString(JSContextRef ctx, std::string_view text);
JSValueRef Get(JSContextRef ctx, JSObjectRef object, std::string_view name);
void Set(JSContextRef ctx, JSObjectRef object, std::string_view name, JSValueRef value,
         JSPropertyAttributes attributes = kJSPropertyAttributeNone);
JSObjectRef MakeFunction(JSContextRef ctx, std::string_view name, JSObjectCallAsFunctionCallback callback);
// A new Error object with the message, to throw from a native function.
JSValueRef MakeError(JSContextRef ctx, std::string_view message);

// JSON text of the value (JSON.stringify), nullopt when it has no JSON form (undefined, a
// function); a throwing conversion (cycles, BigInt) puts the exception in *exception.
std::optional<std::string> ToJson(JSContextRef ctx, JSValueRef v, JSValueRef* exception);

}  // namespace script::jsc
