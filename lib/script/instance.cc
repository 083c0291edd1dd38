#include "lib/script/instance.h"

#include <thread>

#include "lib/format/sprintf.h"
#include "lib/script/host_objects.h"
#include "lib/script/script_errors.h"

namespace script {

namespace {

JSClassRef GlobalClass() {
  // A class of its own lets the global object carry the Instance as private data.
  static JSClassRef cls = [] {
    JSClassDefinition def = kJSClassDefinitionEmpty;
    def.className = "Global";
    return JSClassCreate(&def);
  }();
  return cls;
}

}  // namespace

std::string TimeLimitText(std::chrono::milliseconds limit) {
  return format::Sprintf("JavaScript execution terminated: time limit of %d ms exceeded", limit.count());
}

Instance::Instance(std::chrono::milliseconds limit) : limit_(limit) {
  jsc::ConfigureInterpreter();
  group_ = JSContextGroupCreate();
  ctx_ = JSGlobalContextCreateInGroup(group_, GlobalClass());
  JSObjectSetPrivate(JSContextGetGlobalObject(ctx_), this);
  JSContextGroupSetExecutionTimeLimit(group_, limit_.count() / 1000.0, &Instance::ShouldTerminate, this);
}

Instance::~Instance() {
  if (handler_ != nullptr) JSValueUnprotect(ctx_, handler_);
  JSObjectSetPrivate(JSContextGetGlobalObject(ctx_), nullptr);
  JSGlobalContextRelease(ctx_);
  JSContextGroupRelease(group_);
}

std::unique_ptr<Instance> Instance::Create(const std::vector<Program>& programs, std::chrono::milliseconds limit) {
  std::unique_ptr<Instance> vm(new Instance(limit));
  JSValueRef modules = InstallHostObjects(*vm);
  for (const Program& p : programs) {
    jsc::String url(p.name);
    vm->BeginCall();
    JSValueRef exception = nullptr;
    JSEvaluateScript(vm->ctx_, p.source, nullptr, url.get(), 1, &exception);
    if (auto failure = vm->EndCall(exception)) {
      JSValueUnprotect(vm->ctx_, modules);
      throw InterpreterError(kCodeLibrary, *failure);
    }
  }
  FinishGlobals(*vm, modules);
  return vm;
}

Instance* Instance::From(JSContextRef ctx) {
  return static_cast<Instance*>(JSObjectGetPrivate(JSContextGetGlobalObject(ctx)));
}

bool Instance::ShouldTerminate(JSContextRef, void* self) {
  auto* vm = static_cast<Instance*>(self);
  if (!vm->abort_) vm->timed_out_ = true;
  return true;  // returning false would disarm the watchdog for good
}

// Every top-level entry (a library while the instance is made, a script's load, a call)
// starts a budget of its own: the wall-clock deadline of sleeps here, and the watchdog's
// CPU budget, which the interpreter counts from each entry into it.
void Instance::BeginCall() {
  abort_.reset();
  timed_out_ = false;
  deadline_ = std::chrono::steady_clock::now() + limit_;
}

std::optional<std::string> Instance::EndCall(JSValueRef exception) {
  if (abort_) {
    // Abort shortened the watchdog's budget to stop the script; give the next call its own.
    JSContextGroupSetExecutionTimeLimit(group_, limit_.count() / 1000.0, &Instance::ShouldTerminate, this);
    std::string text = std::move(*abort_);
    abort_.reset();
    return text;
  }
  if (timed_out_) return TimeLimitText(limit_);
  if (exception != nullptr) return jsc::ExceptionText(ctx_, exception);
  return std::nullopt;
}

void Instance::Evaluate(std::string_view source, std::string_view url, int64_t code) {
  jsc::String text(source);
  jsc::String name(url);
  BeginCall();
  JSValueRef exception = nullptr;
  JSEvaluateScript(ctx_, text.get(), nullptr, name.get(), 1, &exception);
  if (auto failure = EndCall(exception)) throw InterpreterError(code, *failure);
}

JSObjectRef Instance::LookupHandler() {
  JSValueRef v = jsc::Get(ctx_, JSContextGetGlobalObject(ctx_), "handler");
  if (!JSValueIsObject(ctx_, v)) throw HandlerError();
  JSObjectRef fn = JSValueToObject(ctx_, v, nullptr);
  if (fn == nullptr || !JSObjectIsFunction(ctx_, fn)) throw HandlerError();
  JSValueProtect(ctx_, fn);
  if (handler_ != nullptr) JSValueUnprotect(ctx_, handler_);
  handler_ = fn;
  return fn;
}

json::value Instance::CallHandler(const std::vector<json::value>& args) {
  if (handler_ == nullptr) throw HandlerError();
  std::vector<JSValueRef> values;
  values.reserve(args.size());
  for (const json::value& a : args) {
    jsc::String text(json::Marshal(a));
    JSValueRef v = JSValueMakeFromJSONString(ctx_, text.get());
    values.push_back(v != nullptr ? v : JSValueMakeNull(ctx_));
  }
  BeginCall();
  JSValueRef exception = nullptr;
  JSValueRef result = JSObjectCallAsFunction(ctx_, handler_, nullptr, values.size(), values.data(), &exception);
  std::optional<std::string> json_text;
  if (exception == nullptr && result != nullptr) json_text = jsc::ToJson(ctx_, result, &exception);
  if (auto failure = EndCall(exception)) throw InterpreterError(kCodeCall, *failure);
  if (!json_text) return nullptr;
  json::value out = json::Parse(*json_text);
  // Integers beyond the signed 64-bit range stay numbers, as doubles.
  if (out.is_uint64() && out.as_uint64() > static_cast<uint64_t>(INT64_MAX)) out = static_cast<double>(out.as_uint64());
  return out;
}

void Instance::SetGlobal(std::string_view name, const json::value& value) {
  jsc::String text(json::Marshal(value));
  JSValueRef v = JSValueMakeFromJSONString(ctx_, text.get());
  if (v == nullptr) throw InterpreterError(kCodeSetGlobal, "value has no script form");
  jsc::String n(name);
  JSValueRef exception = nullptr;
  JSObjectSetProperty(ctx_, JSContextGetGlobalObject(ctx_), n.get(), v, kJSPropertyAttributeNone, &exception);
  if (exception != nullptr) throw InterpreterError(kCodeSetGlobal, jsc::ExceptionText(ctx_, exception));
}

JSValueRef Instance::Abort(JSContextRef ctx, std::string message, JSValueRef* exception) {
  if (!abort_) abort_ = std::move(message);
  // A budget of zero makes the watchdog stop the script at its next check; a try/catch
  // around this call cannot keep it running.
  JSContextGroupSetExecutionTimeLimit(group_, 0, &Instance::ShouldTerminate, this);
  *exception = jsc::MakeError(ctx, *abort_);
  return JSValueMakeUndefined(ctx);
}

JSValueRef Instance::SleepMill(JSContextRef ctx, int64_t milliseconds, JSValueRef* exception) {
  if (milliseconds <= 0) return JSValueMakeUndefined(ctx);
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
  if (milliseconds <= left.count()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    return JSValueMakeUndefined(ctx);
  }
  // The watchdog counts CPU time only, so a sleep is held to the call's wall-clock limit.
  std::this_thread::sleep_until(deadline_);
  return Abort(ctx, TimeLimitText(limit_), exception);
}

}  // namespace script
