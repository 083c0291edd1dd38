// One interpreter instance: its own context group (so instances run in parallel) and
// global context, prepared with the host objects and the script libraries. Not locked:
// the owner (JsVm) runs one call at a time.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json/json.h"
#include "lib/script/crc.h"
#include "lib/script/jsc.h"

namespace script {

// The library sources, converted once per engine and shared by its instances.
struct Program {
  std::string name;
  JSStringRef source = nullptr;  // thread-safe, immutable
};

class Instance {
 public:
  // A prepared instance; a library that fails to run throws the 100040002 error.
  static std::unique_ptr<Instance> Create(const std::vector<Program>& programs, std::chrono::milliseconds limit);
  ~Instance();
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  JSGlobalContextRef context() const { return ctx_; }

  // Runs source as a non-strict script; a failure throws the error of `code` wrapping the
  // interpreter's error.
  void Evaluate(std::string_view source, std::string_view url, int64_t code);
  // The global function "handler", protected from collection; throws HandlerError.
  JSObjectRef LookupHandler();
  // Calls the handler taken last with JSON arguments; a failure throws the 100040005
  // error. The result is the handler's value in JSON form (undefined and null give null).
  json::value CallHandler(const std::vector<json::value>& args);
  // Sets a global to a JSON value; a failure throws the 100040001 error.
  void SetGlobal(std::string_view name, const json::value& value);

  // Host services for native functions. Abort stops the running script with message in a
  // way script code cannot catch; the call then fails with that message.
  JSValueRef Abort(JSContextRef ctx, std::string message, JSValueRef* exception);
  // Sleeps, but never past the current call's time limit (reaching it aborts the script).
  JSValueRef SleepMill(JSContextRef ctx, int64_t milliseconds, JSValueRef* exception);

  Crc16& crc16() { return crc16_; }
  Crc32& crc32() { return crc32_; }
  Crc64& crc64() { return crc64_; }

  // The instance a native function runs in.
  static Instance* From(JSContextRef ctx);

 private:
  Instance(std::chrono::milliseconds limit);
  static bool ShouldTerminate(JSContextRef ctx, void* self);
  void BeginCall();
  // The failure text of a finished top-level call, or nullopt when it succeeded.
  std::optional<std::string> EndCall(JSValueRef exception);

  JSContextGroupRef group_ = nullptr;
  JSGlobalContextRef ctx_ = nullptr;
  JSObjectRef handler_ = nullptr;
  std::chrono::milliseconds limit_;
  std::chrono::steady_clock::time_point deadline_;
  std::optional<std::string> abort_;
  bool timed_out_ = false;
  Crc16 crc16_;
  Crc32 crc32_;
  Crc64 crc64_;
};

// The message of a call stopped at the time limit.
std::string TimeLimitText(std::chrono::milliseconds limit);

}  // namespace script
