// The interpreter's shared library is loaded on the first call into it, not with the
// process: it brings some thirty libraries (GLib, ICU, ...) whose loading and relocation
// were a large part of the start, while most processes run no script for a long time.
// Each entry point the folder uses is defined here under its own name and forwards to the
// library's, looked up once; nothing links the library itself.
#include <dlfcn.h>
#include <jsc/jsc.h>

#include <stdexcept>
#include <string>

#include "lib/script/jsc.h"

namespace script::jsc {
namespace {

constexpr const char* kLibrary = "libjavascriptcoregtk-4.1.so.0";

void* LoadedLibrary() {
  static void* const handle = [] {
    void* h = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) throw std::runtime_error(std::string("脚本引擎加载失败,") + dlerror());
    return h;
  }();
  return handle;
}

template <class F>
F LibraryEntry(const char* name) {
  void* entry = dlsym(LoadedLibrary(), name);
  if (entry == nullptr) throw std::runtime_error(std::string("脚本引擎缺少") + name);
  return reinterpret_cast<F>(entry);
}

}  // namespace
}  // namespace script::jsc

// The library's constant, all members empty.
extern "C" const JSClassDefinition kJSClassDefinitionEmpty = {};

#define LAZY_ENTRY(ret, name, params, args)                                              \
  extern "C" ret name params {                                                           \
    static const auto entry = script::jsc::LibraryEntry<decltype(&name)>(#name);                \
    return entry args;                                                                   \
  }

LAZY_ENTRY(bool, JSCheckScriptSyntax, (JSContextRef ctx, JSStringRef script, JSStringRef sourceURL, int startingLineNumber, JSValueRef* exception), (ctx, script, sourceURL, startingLineNumber, exception))
LAZY_ENTRY(JSClassRef, JSClassCreate, (const JSClassDefinition* definition), (definition))
LAZY_ENTRY(JSObjectRef, JSContextGetGlobalObject, (JSContextRef ctx), (ctx))
LAZY_ENTRY(void, JSContextGroupClearExecutionTimeLimit, (JSContextGroupRef group), (group))
LAZY_ENTRY(JSContextGroupRef, JSContextGroupCreate, (void), ())
LAZY_ENTRY(void, JSContextGroupRelease, (JSContextGroupRef group), (group))
LAZY_ENTRY(void, JSContextGroupSetExecutionTimeLimit, (JSContextGroupRef group, double limit, JSShouldTerminateCallback callback, void* context), (group, limit, callback, context))
LAZY_ENTRY(JSValueRef, JSEvaluateScript, (JSContextRef ctx, JSStringRef script, JSObjectRef thisObject, JSStringRef sourceURL, int startingLineNumber, JSValueRef* exception), (ctx, script, thisObject, sourceURL, startingLineNumber, exception))
LAZY_ENTRY(JSGlobalContextRef, JSGlobalContextCreate, (JSClassRef globalObjectClass), (globalObjectClass))
LAZY_ENTRY(JSGlobalContextRef, JSGlobalContextCreateInGroup, (JSContextGroupRef group, JSClassRef globalObjectClass), (group, globalObjectClass))
LAZY_ENTRY(void, JSGlobalContextRelease, (JSGlobalContextRef ctx), (ctx))
LAZY_ENTRY(JSValueRef, JSObjectCallAsFunction, (JSContextRef ctx, JSObjectRef object, JSObjectRef thisObject, size_t argumentCount, const JSValueRef arguments[], JSValueRef* exception), (ctx, object, thisObject, argumentCount, arguments, exception))
LAZY_ENTRY(size_t, JSObjectGetArrayBufferByteLength, (JSContextRef ctx, JSObjectRef object, JSValueRef* exception), (ctx, object, exception))
LAZY_ENTRY(void*, JSObjectGetArrayBufferBytesPtr, (JSContextRef ctx, JSObjectRef object, JSValueRef* exception), (ctx, object, exception))
LAZY_ENTRY(void*, JSObjectGetPrivate, (JSObjectRef object), (object))
LAZY_ENTRY(JSValueRef, JSObjectGetProperty, (JSContextRef ctx, JSObjectRef object, JSStringRef propertyName, JSValueRef* exception), (ctx, object, propertyName, exception))
LAZY_ENTRY(size_t, JSObjectGetTypedArrayByteLength, (JSContextRef ctx, JSObjectRef object, JSValueRef* exception), (ctx, object, exception))
LAZY_ENTRY(void*, JSObjectGetTypedArrayBytesPtr, (JSContextRef ctx, JSObjectRef object, JSValueRef* exception), (ctx, object, exception))
LAZY_ENTRY(bool, JSObjectHasProperty, (JSContextRef ctx, JSObjectRef object, JSStringRef propertyName), (ctx, object, propertyName))
LAZY_ENTRY(bool, JSObjectIsFunction, (JSContextRef ctx, JSObjectRef object), (ctx, object))
LAZY_ENTRY(JSObjectRef, JSObjectMake, (JSContextRef ctx, JSClassRef jsClass, void* data), (ctx, jsClass, data))
LAZY_ENTRY(JSObjectRef, JSObjectMakeError, (JSContextRef ctx, size_t argumentCount, const JSValueRef arguments[], JSValueRef* exception), (ctx, argumentCount, arguments, exception))
LAZY_ENTRY(JSObjectRef, JSObjectMakeFunctionWithCallback, (JSContextRef ctx, JSStringRef name, JSObjectCallAsFunctionCallback callAsFunction), (ctx, name, callAsFunction))
LAZY_ENTRY(bool, JSObjectSetPrivate, (JSObjectRef object, void* data), (object, data))
LAZY_ENTRY(void, JSObjectSetProperty, (JSContextRef ctx, JSObjectRef object, JSStringRef propertyName, JSValueRef value, JSPropertyAttributes attributes, JSValueRef* exception), (ctx, object, propertyName, value, attributes, exception))
LAZY_ENTRY(JSStringRef, JSStringCreateWithUTF8CString, (const char* string), (string))
LAZY_ENTRY(size_t, JSStringGetMaximumUTF8CStringSize, (JSStringRef string), (string))
LAZY_ENTRY(size_t, JSStringGetUTF8CString, (JSStringRef string, char* buffer, size_t bufferSize), (string, buffer, bufferSize))
LAZY_ENTRY(void, JSStringRelease, (JSStringRef string), (string))
LAZY_ENTRY(JSStringRef, JSStringRetain, (JSStringRef string), (string))
LAZY_ENTRY(JSStringRef, JSValueCreateJSONString, (JSContextRef ctx, JSValueRef value, unsigned indent, JSValueRef* exception), (ctx, value, indent, exception))
LAZY_ENTRY(JSTypedArrayType, JSValueGetTypedArrayType, (JSContextRef ctx, JSValueRef value, JSValueRef* exception), (ctx, value, exception))
LAZY_ENTRY(bool, JSValueIsNull, (JSContextRef ctx, JSValueRef value), (ctx, value))
LAZY_ENTRY(bool, JSValueIsNumber, (JSContextRef ctx, JSValueRef value), (ctx, value))
LAZY_ENTRY(bool, JSValueIsObject, (JSContextRef ctx, JSValueRef value), (ctx, value))
LAZY_ENTRY(bool, JSValueIsUndefined, (JSContextRef ctx, JSValueRef value), (ctx, value))
LAZY_ENTRY(JSValueRef, JSValueMakeFromJSONString, (JSContextRef ctx, JSStringRef string), (ctx, string))
LAZY_ENTRY(JSValueRef, JSValueMakeNull, (JSContextRef ctx), (ctx))
LAZY_ENTRY(JSValueRef, JSValueMakeNumber, (JSContextRef ctx, double number), (ctx, number))
LAZY_ENTRY(JSValueRef, JSValueMakeString, (JSContextRef ctx, JSStringRef string), (ctx, string))
LAZY_ENTRY(JSValueRef, JSValueMakeUndefined, (JSContextRef ctx), (ctx))
LAZY_ENTRY(void, JSValueProtect, (JSContextRef ctx, JSValueRef value), (ctx, value))
LAZY_ENTRY(double, JSValueToNumber, (JSContextRef ctx, JSValueRef value, JSValueRef* exception), (ctx, value, exception))
LAZY_ENTRY(JSObjectRef, JSValueToObject, (JSContextRef ctx, JSValueRef value, JSValueRef* exception), (ctx, value, exception))
LAZY_ENTRY(JSStringRef, JSValueToStringCopy, (JSContextRef ctx, JSValueRef value, JSValueRef* exception), (ctx, value, exception))
LAZY_ENTRY(void, JSValueUnprotect, (JSContextRef ctx, JSValueRef value), (ctx, value))
LAZY_ENTRY(gboolean, jsc_options_set_boolean, (const char *option, gboolean value), (option, value))
