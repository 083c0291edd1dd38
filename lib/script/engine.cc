/*
 * Runs user scripts in cached interpreter instances. Run hashes the text to an id, GetJsVm finds
 * or makes the JsVm for project and id, and Call runs the handler under that instance's lock. The
 * libraries are converted once for the process; each engine takes references to them on first use
 * and releases them after clearing its cache. cache_lock_ guards the cache and the stop flag,
 * which callers share with the sweep thread, and it is not held while a script loads or runs.
 */
#include "lib/script/engine.h"

#include <openssl/evp.h>

#include <future>
#include <mutex>
#include <stdexcept>

#include "lib/format/sprintf.h"
#include "lib/script/instance.h"
#include "lib/script/jsc.h"
#include "lib/script/library_files.h"
#include "lib/script/script_errors.h"

namespace script {

Options Settings::ToOptions() const {
  Options o;
  // Zero and negative settings leave the default of 5000 ms in place.
  if (time_limit > 0) o.time_limit = std::chrono::milliseconds(time_limit);
  return o;
}

std::string ScriptID(std::string_view script) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(script.data(), script.size(), digest, &size, EVP_md5(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < size; ++i) {
    // The high half of the byte comes first: 0x9d becomes "9d".
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

JsVm::JsVm(std::unique_ptr<Instance> vm) : vm_(std::move(vm)) {}
JsVm::~JsVm() = default;

void JsVm::Load(std::string_view script) {
  std::lock_guard hold(lock_);
  // Either call may throw, so the flag and the text change only after both; a failed load leaves
  // script_ naming the script whose handler is still in use.
  vm_->Evaluate(script, "script.js", kCodeScript);
  vm_->LookupHandler();
  has_handler_ = true;
  script_ = std::string(script);
}

json::value JsVm::Call(const std::vector<json::value>& args) {
  std::lock_guard hold(lock_);
  if (!has_handler_) throw HandlerError();
  return vm_->CallHandler(args);
}

void JsVm::SetObj(std::string_view name, const json::value& value) {
  std::lock_guard hold(lock_);
  vm_->SetGlobal(name, value);
}

std::string JsVm::Script() const {
  std::lock_guard hold(lock_);
  return script_;
}

bool JsVm::Holds(std::string_view script) const {
  std::lock_guard hold(lock_);
  return has_handler_ && script_ == script;
}

namespace {

// The built-in libraries converted and syntax-checked, once per process; throws "compile
// %s err,%s" when one does not compile. Never released: every engine holds its own
// references.
std::vector<Program> CompileLibraries() {
  jsc::ConfigureInterpreter();
  std::vector<Program> programs;
  JSGlobalContextRef check = JSGlobalContextCreate(nullptr);
  for (const LibraryFile& file : LibraryFiles()) {
    Program p{std::string(file.name), JSStringCreateWithUTF8CString(file.text.data())};
    jsc::String url(file.name);
    JSValueRef exception = nullptr;
    bool ok = !file.text.empty() && JSCheckScriptSyntax(check, p.source, url.get(), 1, &exception);
    if (!ok) {
      std::string why = file.text.empty() ? "empty file" : jsc::ExceptionText(check, exception);
      JSStringRelease(p.source);
      for (Program& done : programs) JSStringRelease(done.source);
      JSGlobalContextRelease(check);
      throw std::runtime_error(format::Sprintf("compile %s err,%s", file.name, why));
    }
    programs.push_back(std::move(p));
  }
  JSGlobalContextRelease(check);
  return programs;
}

std::once_flag prepare_once;
std::shared_future<std::vector<Program>> prepared;

}  // namespace

void PrepareLibraries() {
  // The shared future lets every engine wait for one result; a failure is stored in it and thrown
  // again to each of them.
  std::call_once(prepare_once, [] { prepared = std::async(std::launch::async, CompileLibraries).share(); });
}

Engine::Engine(Options options) : options_(options) {}

const std::vector<Program>& Engine::Programs() {
  // When get() throws, the flag stays unset, so the next call tries again and meets the same
  // stored error.
  std::call_once(programs_taken_, [this] {
    jsc::ConfigureInterpreter();
    PrepareLibraries();
    std::vector<Program> taken;
    for (const Program& p : prepared.get()) {
      JSStringRetain(p.source);
      taken.push_back(Program{p.name, p.source});
    }
    programs_ = std::move(taken);
  });
  return programs_;
}

Engine::~Engine() {
  {
    // Set under the lock, so that the sweeper cannot test the flag, miss the change and then sleep
    // through the notification.
    std::lock_guard hold(cache_lock_);
    stopping_ = true;
  }
  sweep_wake_.notify_all();
  // The sweeper works on the cache, so it must have ended before the cache is cleared.
  if (sweeper_.joinable()) sweeper_.join();
  cache_.clear();
  for (Program& p : programs_) JSStringRelease(p.source);
}

void Engine::SweepLoop() {
  std::unique_lock hold(cache_lock_);
  while (!stopping_) {
    // The wait gives up the lock, and its predicate keeps a spurious wake-up from starting a sweep
    // early.
    sweep_wake_.wait_for(hold, options_.sweep_interval, [this] { return stopping_; });
    if (stopping_) break;
    // Dropped instances are destroyed outside the lock, or later by a call that holds one.
    std::vector<std::shared_ptr<JsVm>> dropped = TakeExpired();
    hold.unlock();
    dropped.clear();
    hold.lock();
  }
}

std::vector<std::shared_ptr<JsVm>> Engine::TakeExpired() {
  std::vector<std::shared_ptr<JsVm>> dropped;
  auto now = std::chrono::steady_clock::now();
  for (auto it = cache_.begin(); it != cache_.end();) {
    if (it->second.expires <= now) {
      // Moving the pointer out keeps the instance alive past the erase, so the caller decides when
      // it is destroyed.
      dropped.push_back(std::move(it->second.vm));
      it = cache_.erase(it);
    } else {
      ++it;
    }
  }
  return dropped;
}

void Engine::SweepExpired() {
  // Declared before the lock and so destroyed after its release: tearing down instances does not
  // hold up the cache.
  std::vector<std::shared_ptr<JsVm>> dropped;
  std::lock_guard hold(cache_lock_);
  dropped = TakeExpired();
}

size_t Engine::CachedCount() {
  std::lock_guard hold(cache_lock_);
  return cache_.size();
}

std::shared_ptr<JsVm> Engine::GetVm() {
  return std::make_shared<JsVm>(Instance::Create(Programs(), options_.time_limit));
}

std::shared_ptr<JsVm> Engine::GetJsVm(std::string_view project, std::string_view id, std::string_view script) {
  // Keyed by project as well: two projects with the same script never share its _state.
  std::string key = std::string(project) + '\n' + std::string(id);
  std::shared_ptr<JsVm> vm;
  {
    std::lock_guard hold(cache_lock_);
    auto it = cache_.find(key);
    if (it != cache_.end() && it->second.expires > std::chrono::steady_clock::now()) vm = it->second.vm;
  }
  if (vm) {
    // Loading happens without cache_lock_, so a slow script does not block other keys. A throw
    // skips the store below, and an existing entry keeps its old expiry.
    if (!vm->Holds(script)) vm->Load(script);
  } else {
    vm = GetVm();
    vm->Load(script);
  }
  std::lock_guard hold(cache_lock_);
  // Each successful lookup renews the expiry. If two callers missed together, the later store wins
  // and the other instance lives as long as its caller holds it.
  cache_[key] = Entry{vm, std::chrono::steady_clock::now() + options_.lifetime};
  if (!sweeper_.joinable() && !stopping_) sweeper_ = std::thread([this] { SweepLoop(); });
  return vm;
}

json::value Engine::RunByIdAndScript(std::string_view project, std::string_view id, std::string_view script,
                                     const std::vector<json::value>& args) {
  return GetJsVm(project, id, script)->Call(args);
}

json::value Engine::Run(std::string_view project, std::string_view script, const std::vector<json::value>& args) {
  return RunByIdAndScript(project, ScriptID(script), script, args);
}

}  // namespace script
