/*
 * Answers gRPC calls from a table of scripted handlers, without knowing the services, and keeps a
 * log of what arrived. Each call gets its own CallReactor, which gathers the metadata and request
 * messages and hands them to Impl::Answer once reading ends. Answer logs the call and runs the
 * handler; the reactor then writes the reply message by message and finishes with its status. The
 * script table and the log are shared by the gRPC threads and the test thread, so both are used
 * only under Impl::mu.
 */
#include "platform/testing/fake_grpc_server.h"

#include <grpcpp/alarm.h>
#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/grpcpp.h>

#include <google/protobuf/empty.pb.h>
#include <google/protobuf/message_lite.h>

#include <mutex>
#include <stdexcept>
#include <string>

#include "api/api.pb.h"
#include "platform/api/byte_buffer.h"
#include "core/core.pb.h"
#include "dataService/ds.pb.h"
#include "engine/engine.pb.h"
#include "lib/grpc/call.h"

namespace platform::fakes {

std::vector<std::string> ReceivedCall::Values(const std::string& key) const {
  std::vector<std::string> out;
  // An unknown key gives an empty range and so an empty vector. The comparison is exact, so a key
  // with capitals won't match the lower-case metadata.
  auto [first, last] = metadata.equal_range(key);
  for (auto it = first; it != last; ++it) out.push_back(it->second);
  return out;
}

namespace {

Reply OneMessage(const google::protobuf::MessageLite& m) {
  Reply r;
  r.messages.push_back(m.SerializeAsString());
  return r;
}

grpc::ByteBuffer ToBuffer(const std::string& bytes) {
  // The slice holds its own copy of the bytes, so the buffer does not depend on how long the
  // string lives.
  grpc::Slice slice(bytes);
  return grpc::ByteBuffer(&slice, 1);
}

}  // namespace

namespace {

// The envelope's fields, shared by the response and the proxy reply.
template <class Message>
void FillEnvelope(Message& m, const Response& r) {
  m.set_status(r.status);
  m.set_code(r.code);
  m.set_info(r.info);
  m.set_detail(r.detail);
  m.set_result(r.result);
  m.set_count(r.count);
}

}  // namespace

Reply Reply::Of(const Response& r) {
  api::Response m;
  FillEnvelope(m, r);
  return OneMessage(m);
}

Reply Reply::Of(const RunResponse& r) {
  engine::RunResponse m;
  m.set_job(r.job);
  return OneMessage(m);
}

// Overload resolution prefers this exact match for a ProxyResponse; going through the Response
// base would lose http_code and headers.
Reply Reply::Of(const ProxyResponse& r) {
  dataService::ProxyResponse m;
  FillEnvelope(m, r);
  m.set_http_code(r.http_code);
  m.set_headers(r.headers);
  return OneMessage(m);
}

Reply Reply::Empty() { return OneMessage(google::protobuf::Empty()); }

Reply Reply::Pieces(const std::vector<std::string>& pieces) {
  Reply r;
  for (const auto& piece : pieces) {
    // An empty piece still becomes a message of its own, so the client reads exactly as many
    // messages as there are pieces.
    core::DownloadFileResponse m;
    m.set_data(piece);
    r.messages.push_back(m.SerializeAsString());
  }
  return r;
}

Reply Reply::Error(int status_code, std::string message) {
  Reply r;
  r.status_code = status_code;
  r.status_message = std::move(message);
  return r;
}

struct FakeGrpcServer::Impl : grpc::CallbackGenericService {
  mutable std::mutex mu;
  std::map<std::string, FakeGrpcServer::Handler> scripts;
  std::vector<ReceivedCall> calls;
  std::unique_ptr<grpc::Server> server;
  int port = 0;

  // Records the call and picks its reply.
  Reply Answer(const ReceivedCall& call) {
    // The handler is copied out under the lock but run after it is released. It may therefore call
    // Script or Calls on the same fake, which would deadlock on this non-recursive mutex
    // otherwise, and a slow handler does not hold up other calls.
    FakeGrpcServer::Handler handler;
    {
      std::lock_guard<std::mutex> lock(mu);
      // Logged before the lookup, so unscripted calls are recorded too, and before any reply is
      // written, so a client that has its answer will find the call in the log.
      calls.push_back(call);
      auto it = scripts.find(call.method);
      if (it != scripts.end()) handler = it->second;
    }
    if (!handler) {
      return Reply::Error(static_cast<int>(grpc::StatusCode::UNIMPLEMENTED), "no reply scripted for " + call.method);
    }
    return handler(call);
  }

  grpc::ServerGenericBidiReactor* CreateReactor(grpc::GenericCallbackServerContext* context) override;
};

namespace {

// Owns itself: CreateReactor allocates it and OnDone deletes it. Each step is started by the
// completion of the one before, so its fields need no lock.
class CallReactor : public grpc::ServerGenericBidiReactor {
 public:
  CallReactor(FakeGrpcServer::Impl* server, grpc::GenericCallbackServerContext* context) : server_(server) {
    call_.method = context->method();
    for (const auto& [key, value] : context->client_metadata()) {
      // The keys and values are string_refs without a terminating zero, hence the copies by
      // pointer and length.
      call_.metadata.emplace(std::string(key.data(), key.size()), std::string(value.data(), value.size()));
    }
    StartRead(&in_);
  }

  void OnReadDone(bool ok) override {
    if (ok) {
      call_.messages.push_back(wire::ByteBufferText(in_));
      in_.Clear();
      StartRead(&in_);
      return;
    }
    // The client half-closed (or went away): answer.
    reply_ = server_->Answer(call_);
    if (reply_.delay.count() > 0) {
      // An alarm waits without blocking a gRPC thread. Finish has not been called yet, so the
      // reactor still exists when the alarm fires, even if the client has given up by then.
      alarm_.Set(std::chrono::system_clock::now() + reply_.delay, [this](bool) { WriteNext(); });
    } else {
      WriteNext();
    }
  }

  void OnWriteDone(bool ok) override {
    if (!ok) {
      // The remaining messages are dropped, but Finish must still be called: without it OnDone
      // would not run and the reactor would leak.
      Finish(grpc::Status(grpc::StatusCode::CANCELLED, "reply not written"));
      return;
    }
    WriteNext();
  }

  void OnDone() override { delete this; }

 private:
  void WriteNext() {
    // With three messages next_ goes from 0 to 3, each OnWriteDone leading back here, and then the
    // status is sent. A reply without messages goes straight to Finish.
    if (next_ < reply_.messages.size()) {
      out_ = ToBuffer(reply_.messages[next_++]);
      StartWrite(&out_);
      return;
    }
    Finish(grpc::Status(static_cast<grpc::StatusCode>(reply_.status_code), reply_.status_message));
  }

  FakeGrpcServer::Impl* server_;
  ReceivedCall call_;
  Reply reply_;
  size_t next_ = 0;
  // gRPC works on these buffers until the matching Done callback, so they have to be members and
  // not locals.
  grpc::ByteBuffer in_, out_;
  grpc::Alarm alarm_;
};

}  // namespace

grpc::ServerGenericBidiReactor* FakeGrpcServer::Impl::CreateReactor(grpc::GenericCallbackServerContext* context) {
  return new CallReactor(this, context);
}

FakeGrpcServer::FakeGrpcServer(int port) : impl_(std::make_unique<Impl>()) {
  grpc::ServerBuilder builder;
  // BuildAndStart fills in impl_->port with the port really bound, which matters when 0 was asked
  // for; it stays 0 if binding failed.
  builder.AddListeningPort("127.0.0.1:" + std::to_string(port), grpc::InsecureServerCredentials(), &impl_->port);
  builder.SetMaxReceiveMessageSize(rpc::kMaxMessageBytes);
  builder.SetMaxSendMessageSize(rpc::kMaxMessageBytes);
  builder.RegisterCallbackGenericService(impl_.get());
  impl_->server = builder.BuildAndStart();
  if (!impl_->server || impl_->port == 0) throw std::runtime_error("fake gRPC server did not start");
}

FakeGrpcServer::~FakeGrpcServer() {
  // Calls still running after five seconds are cancelled. The server must be down before impl_
  // goes, since the reactors hold a raw pointer to it.
  impl_->server->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(5));
  impl_->server->Wait();
}

std::string FakeGrpcServer::address() const { return "127.0.0.1:" + std::to_string(impl_->port); }
int FakeGrpcServer::port() const { return impl_->port; }

void FakeGrpcServer::Script(const std::string& method, Reply reply) {
  Script(method, Handler([reply](const ReceivedCall&) { return reply; }));
}

void FakeGrpcServer::Script(const std::string& method, Handler handler) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  // Replaces an earlier script of the method; a call that has already copied the old handler still
  // finishes with it.
  impl_->scripts[method] = std::move(handler);
}

void FakeGrpcServer::ClearScripts() {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->scripts.clear();
}

std::vector<ReceivedCall> FakeGrpcServer::Calls() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->calls;
}

std::vector<ReceivedCall> FakeGrpcServer::Calls(const std::string& method) const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  std::vector<ReceivedCall> out;
  for (const auto& c : impl_->calls) {
    if (c.method == method) out.push_back(c);
  }
  return out;
}

size_t FakeGrpcServer::CallCount(const std::string& method) const { return Calls(method).size(); }

ReceivedCall FakeGrpcServer::LastCall(const std::string& method) const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  // Searched from the back because calls are appended in the order they were answered.
  for (auto it = impl_->calls.rbegin(); it != impl_->calls.rend(); ++it) {
    if (it->method == method) return *it;
  }
  throw std::out_of_range("no call of " + method);
}

void FakeGrpcServer::ClearCalls() {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->calls.clear();
}

}  // namespace platform::fakes
