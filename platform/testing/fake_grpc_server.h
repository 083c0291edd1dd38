// A gRPC server on loopback that stands in for any platform service in tests: one generic
// service answers every full method ("/core.UserService/Query") with the reply scripted
// for it, and records what each call carried (metadata and the raw request messages).
//
// Unary calls, client streams and server streams look alike here: the fake reads request
// messages until the client half-closes, records the call, waits the reply's delay, then
// writes the reply's messages (none, one, or the pieces of a download) and its status.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace platform::fakes {

using Metadata = std::multimap<std::string, std::string>;

// One call as the fake received it.
struct ReceivedCall {
  std::string method;
  Metadata metadata;                  // the client's metadata, keys lower case
  std::vector<std::string> messages;  // raw request messages in order

  // The first request message (a unary call's request), empty when none came.
  std::string Request() const { return messages.empty() ? std::string() : messages.front(); }
  // Every value of a metadata key.
  std::vector<std::string> Values(const std::string& key) const;
};

// The reply envelopes the platform services answer with, without their generated types.
struct Response {
  bool status = false;
  int32_t code = 0;
  std::string info;
  std::string detail;
  std::string result;
  int64_t count = 0;

  static Response Ok(std::string result = "", int64_t count = 0) {
    Response r;
    r.status = true;
    r.result = std::move(result);
    r.count = count;
    return r;
  }
  static Response Failed(int32_t code, std::string info, std::string detail) {
    Response r;
    r.code = code;
    r.info = std::move(info);
    r.detail = std::move(detail);
    return r;
  }
};

struct RunResponse {
  std::string job;
};

// The data service's proxy reply: the envelope's fields and the interface's HTTP answer.
struct ProxyResponse : Response {
  int32_t http_code = 0;
  std::string headers;
};

// What the fake answers one call with.
struct Reply {
  std::vector<std::string> messages;  // raw reply messages, written in order
  int status_code = 0;                // a grpc::StatusCode; 0 is OK
  std::string status_message;
  std::chrono::milliseconds delay{0};  // waited before the first message

  static Reply Of(const Response& r);
  static Reply Of(const RunResponse& r);
  static Reply Of(const ProxyResponse& r);
  static Reply Empty();  // the well-known empty message
  // A server stream of DownloadFileResponse messages, one per piece, then OK.
  static Reply Pieces(const std::vector<std::string>& pieces);
  // No message, a failing status.
  static Reply Error(int status_code, std::string message);

  Reply&& After(std::chrono::milliseconds d) && {
    delay = d;
    return std::move(*this);
  }
};

class FakeGrpcServer {
 public:
  using Handler = std::function<Reply(const ReceivedCall&)>;

  // Starts serving on 127.0.0.1 at `port` (0: a free port). Unscripted methods answer
  // UNIMPLEMENTED.
  explicit FakeGrpcServer(int port = 0);
  ~FakeGrpcServer();
  FakeGrpcServer(const FakeGrpcServer&) = delete;
  FakeGrpcServer& operator=(const FakeGrpcServer&) = delete;

  // "127.0.0.1:port", for a channel or a discovery entry.
  std::string address() const;
  int port() const;

  // The same reply to every later call of the method.
  void Script(const std::string& method, Reply reply);
  // A reply made per call (run on a server thread).
  void Script(const std::string& method, Handler handler);
  void ClearScripts();

  std::vector<ReceivedCall> Calls() const;
  std::vector<ReceivedCall> Calls(const std::string& method) const;
  size_t CallCount(const std::string& method) const;
  // The newest call of the method; throws std::out_of_range when there is none.
  ReceivedCall LastCall(const std::string& method) const;
  void ClearCalls();

  struct Impl;  // the generic service, defined with the server

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::fakes
