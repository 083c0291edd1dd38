/*
 * Gives a new interpreter instance its host objects and the short names of its libraries. The work
 * has two halves, with the loading of the libraries between them. InstallHostObjects sets up
 * crypto and runs the prelude, which receives the native functions and returns the table of
 * modules behind require. FinishGlobals then reads the globals the libraries have defined, such as
 * lodash and cryptoJs, to fill that table and set the short names. Scripts reach writing, logging
 * and sleeping only through the prelude's wrappers.
 */
#include "lib/script/host_objects.h"

#include <sys/random.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "lib/log/logger.h"
#include "lib/script/instance.h"
#include "lib/script/script_errors.h"

namespace script {

namespace host_detail {

// Built-in modules and the script-side half of console, logger and util. It gets the
// native functions as arguments, so none of them is reachable as a global of its own.
// require answers only the built-in modules: scripts never read files of the server.
constexpr const char* kPrelude = R"JS(
(function (write, log, sleep) {
  "use strict";
  function inspect(v) {
    if (typeof v === "string") return v;
    if (typeof v === "function") return "[Function" + (v.name ? ": " + v.name : "") + "]";
    if (v !== null && typeof v === "object") {
      try { var s = JSON.stringify(v); if (s !== undefined) return s; } catch (e) {}
    }
    return String(v);
  }
  function format(f) {
    var args = Array.prototype.slice.call(arguments, 1);
    if (typeof f !== "string") return [f].concat(args).map(inspect).join(" ");
    var i = 0;
    var out = f.replace(/%[sdifjoO%]/g, function (m) {
      if (m === "%%") return "%";
      if (i >= args.length) return m;
      var a = args[i++];
      switch (m) {
        case "%d": return String(Number(a));
        case "%i": return String(parseInt(a, 10));
        case "%f": return String(parseFloat(a));
        default: return inspect(a);
      }
    });
    for (; i < args.length; i++) out += " " + inspect(args[i]);
    return out;
  }
  function inherits(ctor, superCtor) {
    Object.setPrototypeOf(ctor.prototype, superCtor.prototype);
    Object.setPrototypeOf(ctor, superCtor);
  }
  var util = { format: format, inspect: inspect, inherits: inherits };
  function line(stream) { return function () { write(stream, format.apply(null, arguments)); }; }
  var console = {
    log: line(1), info: line(1), debug: line(1), warn: line(2), error: line(2), trace: line(2)
  };
  function logLine(level) {
    return function () { log(level, Array.prototype.map.call(arguments, inspect).join(" ")); };
  }
  var modules = { console: console, util: util };
  function require(name) {
    if (Object.prototype.hasOwnProperty.call(modules, name)) return modules[name];
    throw new Error("Cannot find module '" + name + "': only built-in modules can be required");
  }
  Object.defineProperty(globalThis, "console", { value: console, writable: true, configurable: true });
  globalThis.require = require;
  globalThis.apilib = { SleepMill: function (ms) { return sleep(ms); } };
  globalThis.logger = { Debug: logLine(0), Info: logLine(1), Warn: logLine(2), Error: logLine(3) };
  globalThis._state = {};
  return modules;
})
)JS";

// Short names, the Buffer class and the library modules for require.
constexpr const char* kFinish = R"JS(
(function (modules) {
  var bufferModule = globalThis.Buffer;
  globalThis.Buffer = bufferModule.Buffer;
  globalThis._ = lodash;
  globalThis.CryptoJS = cryptoJs;
  globalThis.formulajs = formulajsformulajs;
  globalThis.iconv = iconvLite;
  modules["buffer"] = bufferModule;
  modules["bcd"] = bcd;
  modules["lodash"] = lodash;
  modules["crypto-js"] = cryptoJs;
  modules["moment"] = moment;
  modules["xml-js"] = xmlJs;
  modules["@formulajs/formulajs"] = formulajsformulajs;
  modules["formulajs"] = formulajsformulajs;
  modules["iconv-lite"] = iconvLite;
})
)JS";

// Takes a stream number and a finished line. The prelude passes 1 for log, info and debug, and 2
// for warn, error and trace.
JSValueRef Write(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[], JSValueRef*) {
  if (argc < 2) return JSValueMakeUndefined(ctx);
  std::string text = jsc::ToText(ctx, argv[1]) + "\n";
  FILE* stream = JSValueToNumber(ctx, argv[0], nullptr) == 2 ? stderr : stdout;
  std::fwrite(text.data(), 1, text.size(), stream);
  // Without the flush, output to a pipe or file would wait in the buffer of stdout.
  std::fflush(stream);
  return JSValueMakeUndefined(ctx);
}

JSValueRef Log(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[], JSValueRef*) {
  if (argc < 2) return JSValueMakeUndefined(ctx);
  int level = static_cast<int>(JSValueToNumber(ctx, argv[0], nullptr));
  std::string text = jsc::ToText(ctx, argv[1]);
  // Fetched on each call, so a logger set later also serves instances that already exist; the
  // logger test relies on this.
  logger::Logger log = logger::Default();
  // The numbers are those the prelude gives to logLine: 0 Debug, 1 Info, 2 Warn, 3 Error. Info
  // also takes whatever else arrives.
  switch (level) {
    case 0: log.Debugln(text); break;
    case 2: log.Warnln(text); break;
    case 3: log.Errorln(text); break;
    default: log.Infoln(text); break;
  }
  return JSValueMakeUndefined(ctx);
}

JSValueRef Sleep(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[],
                 JSValueRef* exception) {
  double ms = argc > 0 ? JSValueToNumber(ctx, argv[0], nullptr) : 0;
  // Casting NaN or an out-of-range double to an integer is undefined, so both are handled first:
  // NaN and negative values become 0, and Infinity becomes 9.0e15, well within int64_t.
  ms = std::isnan(ms) ? 0 : std::clamp(ms, 0.0, 9.0e15);  // beyond any time limit
  // The instance does the waiting, since the time limit of a call covers its sleeps too.
  return Instance::From(ctx)->SleepMill(ctx, static_cast<int64_t>(ms), exception);
}

// crypto.getRandomValues(typedArray): fills the array from the system's random source.
JSValueRef GetRandomValues(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[],
                           JSValueRef* exception) {
  JSObjectRef array = argc > 0 ? JSValueToObject(ctx, argv[0], nullptr) : nullptr;
  // The interface reports an ArrayBuffer as a typed array type of its own, so it has to be ruled
  // out separately from ordinary objects.
  if (array == nullptr || JSValueGetTypedArrayType(ctx, array, nullptr) == kJSTypedArrayTypeNone ||
      JSValueGetTypedArrayType(ctx, array, nullptr) == kJSTypedArrayTypeArrayBuffer) {
    *exception = jsc::MakeError(ctx, "crypto.getRandomValues: a typed array is required");
    return JSValueMakeUndefined(ctx);
  }
  auto* bytes = static_cast<uint8_t*>(JSObjectGetTypedArrayBytesPtr(ctx, array, nullptr));
  size_t size = JSObjectGetTypedArrayByteLength(ctx, array, nullptr);
  // getrandom may return fewer bytes than asked for, or be interrupted by a signal, so the loop
  // goes on from the last byte filled until the array is full. An empty array skips it.
  for (size_t done = 0; done < size;) {
    ssize_t n = getrandom(bytes + done, size - done, 0);
    if (n > 0) done += static_cast<size_t>(n);
  }
  return array;
}

// Evaluates a function expression of ours and calls it; our own code cannot fail but for
// a broken build, which is reported as a library failure.
JSValueRef CallOwn(Instance& vm, const char* source, std::initializer_list<JSValueRef> args) {
  JSContextRef ctx = vm.context();
  jsc::String text(source);
  jsc::String url("packages/host.js");
  JSValueRef exception = nullptr;
  // Each source is a function expression in brackets, so evaluating it yields the function and
  // runs nothing of its body yet.
  JSValueRef fn = JSEvaluateScript(ctx, text.get(), nullptr, url.get(), 1, &exception);
  // Each step runs only when the one before it gave a value, so exception still holds the first
  // error when it is tested below.
  JSObjectRef object = fn != nullptr ? JSValueToObject(ctx, fn, &exception) : nullptr;
  JSValueRef result = nullptr;
  if (object != nullptr) {
    std::vector<JSValueRef> list(args);
    result = JSObjectCallAsFunction(ctx, object, nullptr, list.size(), list.data(), &exception);
  }
  if (exception != nullptr || result == nullptr) {
    throw InterpreterError(kCodeLibrary, jsc::ExceptionText(ctx, exception));
  }
  return result;
}

}  // namespace host_detail

JSValueRef InstallHostObjects(Instance& vm) {
  using namespace host_detail;
  JSContextRef ctx = vm.context();
  JSObjectRef global = JSContextGetGlobalObject(ctx);
  JSObjectRef crypto = JSObjectMake(ctx, nullptr, nullptr);
  // CryptoJS draws on this function for random salts, for example when it encrypts with a
  // passphrase.
  jsc::Set(ctx, crypto, "getRandomValues", jsc::MakeFunction(ctx, "getRandomValues", GetRandomValues));
  jsc::Set(ctx, global, "crypto", crypto);
  // The native functions live on only as variables captured by the prelude's closures. The result
  // is the table that require looks names up in.
  JSValueRef modules = CallOwn(vm, kPrelude,
                               {jsc::MakeFunction(ctx, "write", Write), jsc::MakeFunction(ctx, "log", Log),
                                jsc::MakeFunction(ctx, "sleep", Sleep)});
  // The garbage collector does not track a reference kept in C++ heap memory, so the table is
  // protected until FinishGlobals gives it up. The returned value must therefore be passed on to
  // FinishGlobals.
  JSValueProtect(ctx, modules);
  return modules;
}

void FinishGlobals(Instance& vm, JSValueRef modules) {
  using namespace host_detail;
  JSContextRef ctx = vm.context();
  // Buffer starts as the whole module and is replaced by the class inside it. The module is saved
  // first, so require('buffer') answers the module while scripts can write Buffer.from directly.
  // Each library global named in the source must exist by now, or the call fails with
  // kCodeLibrary.
  CallOwn(vm, kFinish, {modules});
  // Ends the protection begun in InstallHostObjects; the closure of require refers to the table as
  // well.
  JSValueUnprotect(ctx, modules);
  AttachCrc(vm);
}

}  // namespace script
