// The interpreter's shared library is loaded on the first call into it, not with the
// process: it brings some thirty libraries (GLib, ICU, ...) whose loading and relocation
// were a large part of the start, while most processes run no script for a long time.
// Each entry point the folder uses is defined here under its own name and forwards to the
// library's, looked up once; nothing links the library itself.
#include <jsc/jsc.h>

#include "lib/lazy_library/lazy_library.h"
#include "lib/script/jsc.h"

namespace script::jsc {
namespace {

// Holds the one library object that every entry below goes through, so an option set by
// jsc_options_set_boolean and the contexts created later concern the same loaded interpreter. The
// static inside is built on the first call; threads that arrive together wait for one of them to
// finish, so callers need no lock of their own. Although it sits in an unnamed namespace, the rest
// of this file can still reach it as script::jsc::Interpreter.
const lazy::Library& Interpreter() {
  // The name carries the ABI version (".so.0"), which is the name a runtime installation provides;
  // the plain ".so" usually comes only with development packages. The signatures listed below have
  // to fit this library, so a change of name or version means checking them again. The second
  // argument is the text for a failed load, "script engine failed to load," and ends in a comma.
  // Should the constructor throw, the static stays unbuilt and the next call tries again.
  static const lazy::Library library("libjavascriptcoregtk-4.1.so.0", "脚本引擎加载失败,");
  return library;
}

}  // namespace
}  // namespace script::jsc

// The library's constant, all members empty.
extern "C" const JSClassDefinition kJSClassDefinitionEmpty = {};

// Fixes the library argument, so that each line below gives only what differs. params is the
// parameter list with types and args the same names in the same order, for passing on. Both are
// wrapped in parentheses because the preprocessor would otherwise split them at their commas:
// (JSObjectRef object, void* data) counts as one argument, not two. The accessor is fully
// qualified because the lines expand at global scope, outside script::jsc. Only functions can be
// forwarded this way, which is why the constant above is defined outright.
#define JSC_ENTRY(ret, name, params, args) LAZY_ENTRY(script::jsc::Interpreter, ret, name, params, args)

// A call from this folder to an interpreter function not listed here fails at link time, so a new
// call needs a new line, placed by name. Return type and parameters must repeat the declaration in
// the headers, since the call is forwarded with exactly these types. The two execution time limit
// functions take theirs from lib/script/jsc.h, as the public headers lack them. The last line
// belongs to the GLib interface, hence the include of jsc/jsc.h and the gboolean type. A function
// without parameters is written with (void) and (), as JSContextGroupCreate shows.
JSC_ENTRY(bool, JSCheckScriptSyntax, (JSContextRef ctx, JSStringRef script, JSStringRef sourceURL, int startingLineNumber, JSValueRef* exception), (ctx, script, sourceURL, startingLineNumber, exception))
JSC_ENTRY(JSClassRef, JSClassCreate, (const JSClassDefinition* definition), (definition))
JSC_ENTRY(JSObjectRef, JSContextGetGlobalObject, (JSContextRef ctx), (ctx))
JSC_ENTRY(void, JSContextGroupClearExecutionTimeLimit, (JSContextGroupRef group), (group))
JSC_ENTRY(JSContextGroupRef, JSContextGroupCreate, (void), ())
JSC_ENTRY(void, JSContextGroupRelease, (JSContextGroupRef group), (group))
JSC_ENTRY(void, JSContextGroupSetExecutionTimeLimit, (JSContextGroupRef group, double limit, JSShouldTerminateCallback callback, void* context), (group, limit, callback, context))
JSC_ENTRY(JSValueRef, JSEvaluateScript, (JSContextRef ctx, JSStringRef script, JSObjectRef thisObject, JSStringRef sourceURL, int startingLineNumber, JSValueRef* exception), (ctx, script, thisObject, sourceURL, startingLineNumber, exception))
JSC_ENTRY(JSGlobalContextRef, JSGlobalContextCreate, (JSClassRef globalObjectClass), (globalObjectClass))
JSC_ENTRY(JSGlobalContextRef, JSGlobalContextCreateInGroup, (JSContextGroupRef group, JSClassRef globalObjectClass), (group, globalObjectClass))
JSC_ENTRY(void, JSGlobalContextRelease, (JSGlobalContextRef ctx), (ctx))
JSC_ENTRY(JSValueRef, JSObjectCallAsFunction, (JSContextRef ctx, JSObjectRef object, JSObjectRef thisObject, size_t argumentCount, const JSValueRef arguments[], JSValueRef* exception), (ctx, object, thisObject, argumentCount, arguments, exception))
JSC_ENTRY(size_t, JSObjectGetArrayBufferByteLength, (JSContextRef ctx, JSObjectRef object, JSValueRef* exception), (ctx, object, exception))
JSC_ENTRY(void*, JSObjectGetArrayBufferBytesPtr, (JSContextRef ctx, JSObjectRef object, JSValueRef* exception), (ctx, object, exception))
JSC_ENTRY(void*, JSObjectGetPrivate, (JSObjectRef object), (object))
JSC_ENTRY(JSValueRef, JSObjectGetProperty, (JSContextRef ctx, JSObjectRef object, JSStringRef propertyName, JSValueRef* exception), (ctx, object, propertyName, exception))
JSC_ENTRY(size_t, JSObjectGetTypedArrayByteLength, (JSContextRef ctx, JSObjectRef object, JSValueRef* exception), (ctx, object, exception))
JSC_ENTRY(void*, JSObjectGetTypedArrayBytesPtr, (JSContextRef ctx, JSObjectRef object, JSValueRef* exception), (ctx, object, exception))
JSC_ENTRY(bool, JSObjectHasProperty, (JSContextRef ctx, JSObjectRef object, JSStringRef propertyName), (ctx, object, propertyName))
JSC_ENTRY(bool, JSObjectIsFunction, (JSContextRef ctx, JSObjectRef object), (ctx, object))
JSC_ENTRY(JSObjectRef, JSObjectMake, (JSContextRef ctx, JSClassRef jsClass, void* data), (ctx, jsClass, data))
JSC_ENTRY(JSObjectRef, JSObjectMakeError, (JSContextRef ctx, size_t argumentCount, const JSValueRef arguments[], JSValueRef* exception), (ctx, argumentCount, arguments, exception))
JSC_ENTRY(JSObjectRef, JSObjectMakeFunctionWithCallback, (JSContextRef ctx, JSStringRef name, JSObjectCallAsFunctionCallback callAsFunction), (ctx, name, callAsFunction))
JSC_ENTRY(bool, JSObjectSetPrivate, (JSObjectRef object, void* data), (object, data))
JSC_ENTRY(void, JSObjectSetProperty, (JSContextRef ctx, JSObjectRef object, JSStringRef propertyName, JSValueRef value, JSPropertyAttributes attributes, JSValueRef* exception), (ctx, object, propertyName, value, attributes, exception))
JSC_ENTRY(JSStringRef, JSStringCreateWithUTF8CString, (const char* string), (string))
JSC_ENTRY(size_t, JSStringGetMaximumUTF8CStringSize, (JSStringRef string), (string))
JSC_ENTRY(size_t, JSStringGetUTF8CString, (JSStringRef string, char* buffer, size_t bufferSize), (string, buffer, bufferSize))
JSC_ENTRY(void, JSStringRelease, (JSStringRef string), (string))
JSC_ENTRY(JSStringRef, JSStringRetain, (JSStringRef string), (string))
JSC_ENTRY(JSStringRef, JSValueCreateJSONString, (JSContextRef ctx, JSValueRef value, unsigned indent, JSValueRef* exception), (ctx, value, indent, exception))
JSC_ENTRY(JSTypedArrayType, JSValueGetTypedArrayType, (JSContextRef ctx, JSValueRef value, JSValueRef* exception), (ctx, value, exception))
JSC_ENTRY(bool, JSValueIsNull, (JSContextRef ctx, JSValueRef value), (ctx, value))
JSC_ENTRY(bool, JSValueIsNumber, (JSContextRef ctx, JSValueRef value), (ctx, value))
JSC_ENTRY(bool, JSValueIsObject, (JSContextRef ctx, JSValueRef value), (ctx, value))
JSC_ENTRY(bool, JSValueIsUndefined, (JSContextRef ctx, JSValueRef value), (ctx, value))
JSC_ENTRY(JSValueRef, JSValueMakeFromJSONString, (JSContextRef ctx, JSStringRef string), (ctx, string))
JSC_ENTRY(JSValueRef, JSValueMakeNull, (JSContextRef ctx), (ctx))
JSC_ENTRY(JSValueRef, JSValueMakeNumber, (JSContextRef ctx, double number), (ctx, number))
JSC_ENTRY(JSValueRef, JSValueMakeString, (JSContextRef ctx, JSStringRef string), (ctx, string))
JSC_ENTRY(JSValueRef, JSValueMakeUndefined, (JSContextRef ctx), (ctx))
JSC_ENTRY(void, JSValueProtect, (JSContextRef ctx, JSValueRef value), (ctx, value))
JSC_ENTRY(double, JSValueToNumber, (JSContextRef ctx, JSValueRef value, JSValueRef* exception), (ctx, value, exception))
JSC_ENTRY(JSObjectRef, JSValueToObject, (JSContextRef ctx, JSValueRef value, JSValueRef* exception), (ctx, value, exception))
JSC_ENTRY(JSStringRef, JSValueToStringCopy, (JSContextRef ctx, JSValueRef value, JSValueRef* exception), (ctx, value, exception))
JSC_ENTRY(void, JSValueUnprotect, (JSContextRef ctx, JSValueRef value), (ctx, value))
JSC_ENTRY(gboolean, jsc_options_set_boolean, (const char *option, gboolean value), (option, value))
