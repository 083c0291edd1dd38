// The script engine: runs user JavaScript that defines a function "handler". Each script
// gets its own interpreter instance, prepared with the script libraries (lodash as "_",
// CryptoJS, moment, xmlJs, formulajs, iconv, Buffer, bcd) and the host objects (apilib,
// logger, crc, console, require for built-in modules only, _state). Instances are cached
// by project and script id and reused for a while after their last use.
//
// Every call is held to a time limit: a script that loops or sleeps past it is stopped and
// the call fails with 100040005; the instance stays usable. The limit counts from the
// call's own start: making the instance (each library) and loading the script are held
// to budgets of their own, never taken from the call's.
//
// The service makes one engine at start-up (the script module of core/app) and hands it to
// the code that runs scripts; there is no process-wide engine.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "lib/json/json.h"

namespace script {

class Instance;
struct Program;

struct Options {
  std::chrono::milliseconds time_limit{5000};                     // per top-level call
  std::chrono::milliseconds lifetime{std::chrono::minutes(5)};    // after the last use
  std::chrono::milliseconds sweep_interval{std::chrono::minutes(10)};
};

// The engine's settings section: "TimeLimit" in milliseconds (0 keeps the default).
struct Settings {
  int64_t time_limit = 5000;

  template <class V> void Fields(V& v) { v("TimeLimit", time_limit); }
  Options ToOptions() const;
};

// One interpreter instance with the script that defined its handler. Calls hold its lock,
// so they run one at a time; holders keep it alive even when the cache drops it.
class JsVm {
 public:
  explicit JsVm(std::unique_ptr<Instance> vm);
  ~JsVm();
  JsVm(const JsVm&) = delete;
  JsVm& operator=(const JsVm&) = delete;

  // Runs script in the instance and takes its "handler" (100040003, 100040004); on a
  // failure the previous handler and script stay.
  void Load(std::string_view script);
  // Calls the handler with the arguments (converted as JSON); 100040005 when it throws,
  // is aborted or runs past the time limit.
  json::value Call(const std::vector<json::value>& args);
  // Sets a global of the instance (100040001).
  void SetObj(std::string_view name, const json::value& value);
  std::string Script() const;

 private:
  friend class Engine;
  // Whether script is the one whose handler this instance holds.
  bool Holds(std::string_view script) const;

  mutable std::mutex lock_;
  std::unique_ptr<Instance> vm_;
  bool has_handler_ = false;
  std::string script_;
};

// Starts converting and checking the built-in libraries on a thread of their own, so
// that the work overlaps the rest of the start-up; the first engine waits for it. Once per
// process; later calls do nothing.
void PrepareLibraries();

class Engine {
 public:
  // Costs nothing until first used: the first instance takes the built-in libraries
  // (PrepareLibraries, waited for; "compile %s err,%s" when one does not compile, again
  // at the next use) and the first cached instance starts the sweep.
  explicit Engine(Options options = {});
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // A new prepared instance, not cached (100040002 when a library fails in it).
  std::shared_ptr<JsVm> GetVm();
  // The cached instance of (project, id), made or reloaded when its script changed.
  std::shared_ptr<JsVm> GetJsVm(std::string_view project, std::string_view id, std::string_view script);
  json::value RunByIdAndScript(std::string_view project, std::string_view id, std::string_view script,
                               const std::vector<json::value>& args);
  // The id is the MD5 of the script text.
  json::value Run(std::string_view project, std::string_view script, const std::vector<json::value>& args);

  const Options& options() const { return options_; }
  size_t CachedCount();
  // Drops the expired entries now (the background sweep does this every sweep_interval).
  void SweepExpired();

 private:
  struct Entry {
    std::shared_ptr<JsVm> vm;
    std::chrono::steady_clock::time_point expires;
  };
  void SweepLoop();
  // The libraries this engine holds, taken on the first call.
  const std::vector<Program>& Programs();
  // Removes the expired entries (cache_lock_ held) and answers their instances.
  std::vector<std::shared_ptr<JsVm>> TakeExpired();

  Options options_;
  std::once_flag programs_taken_;
  std::vector<Program> programs_;
  std::mutex cache_lock_;
  std::unordered_map<std::string, Entry> cache_;
  std::condition_variable sweep_wake_;
  bool stopping_ = false;
  std::thread sweeper_;
};

// The lowercase hexadecimal MD5 of the text (32 characters).
std::string ScriptID(std::string_view script);

}  // namespace script
