// The context of one request in the handler chain: the request, the answer being
// built, the route's parameters, the request-scoped values and the position in the
// chain. Middlewares call Next() to run the rest of the chain and may act after it
// returns; Abort() stops the handlers that have not run yet.
#pragma once

#include <chrono>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/context/context.h"
#include "lib/http/handlers.h"
#include "lib/http/request.h"
#include "lib/http/response.h"

namespace http {

class TrustedProxies;

class Context {
 public:
  explicit Context(Request& request) : request_(request) {}
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  Request& request() { return request_; }
  const Request& request() const { return request_; }
  Response& response() { return response_; }
  const Response& response() const { return response_; }

  // Chain control.
  void Next();
  void Abort() { index_ = kAbortIndex; }
  bool IsAborted() const { return index_ >= kAbortIndex; }
  void AbortWithStatus(int status);
  void SetHandlers(const HandlersChain* handlers) { handlers_ = handlers; index_ = -1; }

  // Route parameters (":table", "*id") and the matched route pattern ("/core/t/:table/d").
  std::string Param(std::string_view name) const;
  Params& params() { return params_; }
  const std::string& FullPath() const { return full_path_; }
  void SetFullPath(std::string p) { full_path_ = std::move(p); }

  // Request shortcuts.
  const std::string& Method() const { return request_.method; }
  const std::string& Path() const { return request_.path; }
  std::string Query(std::string_view name) const { return request_.Query(name); }
  std::string GetHeader(std::string_view name) const { return request_.headers.Get(name); }
  // The client's address: the connection's peer, or, when the peer is one of the trusted
  // proxies the serving engine set, the address its forwarding headers name
  // (http::ClientAddress).
  std::string ClientIP() const;
  void SetTrustedProxies(const TrustedProxies* trusted) { trusted_ = trusted; }

  // Answer helpers. Header() with an empty value removes the header.
  void Header(std::string_view name, std::string value);
  void Status(int status) { response_.status = status; }
  void Data(int status, std::string_view content_type, std::string body);
  bool Written() const { return response_.written; }

  // Request-scoped values (logger fields, localiser, trace ids) ride in the context.
  const ctx::Context& Values() const { return values_; }
  template <class T>
  void Set(const ctx::Key<T>& key, T value) {
    values_ = values_.With(key, std::move(value));
  }
  template <class T>
  const T* Get(const ctx::Key<T>& key) const {
    return values_.Get(key);
  }

  // Whether an error answer may show a server fault's detail (the "debug" run mode); set
  // by the engine that serves the request.
  void SetDebugMode(bool on) { debug_mode_ = on; }
  bool DebugMode() const { return debug_mode_; }

  // The per-request time limit set by the server (none when unset).
  void SetDeadline(std::chrono::steady_clock::time_point d) { deadline_ = d; }
  std::optional<std::chrono::steady_clock::time_point> Deadline() const { return deadline_; }
  bool DeadlineExceeded() const { return deadline_ && std::chrono::steady_clock::now() >= *deadline_; }

 private:
  static constexpr int kAbortIndex = std::numeric_limits<int>::max() / 2;

  Request& request_;
  Response response_;
  const HandlersChain* handlers_ = nullptr;
  int index_ = -1;
  Params params_;
  std::string full_path_;
  ctx::Context values_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  bool debug_mode_ = true;
  const TrustedProxies* trusted_ = nullptr;  // owned by the engine
};

}  // namespace http
