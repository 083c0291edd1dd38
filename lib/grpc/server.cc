/*
 * Serves protobuf services over gRPC from their descriptors: messages travel as raw byte buffers,
 * which this code decodes and encodes itself. GrpcServer::Add builds one DescriptorService per
 * binding, and Start registers them all with the library. A unary call becomes a shared UnaryRun;
 * without a time limit it is answered through the callback interface, with one a library thread
 * waits for a pool worker's result. Streaming calls run on the library's thread and pass no
 * filter. The services of one server share its worker pool and its counter of inline operations.
 */
#include "lib/grpc/server.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <grpcpp/grpcpp.h>
#include <grpcpp/impl/codegen/proto_utils.h>
#include <grpcpp/support/method_handler.h>
#include <grpcpp/impl/codegen/server_callback_handlers.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include "lib/context/after_answer.h"
#include "lib/format/sprintf.h"
#include "lib/grpc/status.h"
#include "lib/http/worker_pool.h"
#include "lib/grpc/metadata.h"
#include "lib/grpc/peer.h"

namespace rpc {

namespace server_detail {

using google::protobuf::Message;
using google::protobuf::MethodDescriptor;
using Traits = grpc::SerializationTraits<Message>;

// The prototype belongs to the generated factory; New makes an empty message of the same concrete
// type, which the caller owns.
std::unique_ptr<Message> NewMessage(const google::protobuf::Descriptor* type) {
  const Message* prototype = google::protobuf::MessageFactory::generated_factory()->GetPrototype(type);
  return std::unique_ptr<Message>(prototype->New());
}

// Decodes into a fresh message of the type; false for bytes that are not one.
bool Decode(const grpc::ByteBuffer& in, Message& out) {
  grpc::ByteBuffer copy(in);  // shares the slices; Deserialize consumes its argument
  return Traits::Deserialize(&copy, &out).ok();
}

grpc::ByteBuffer Encode(const Message& m) {
  grpc::ByteBuffer out;
  bool own = false;
  Traits::Serialize(m, &out, &own);
  return out;
}

grpc::Status ToStatus(const FailureStatus& f) {
  return grpc::Status(static_cast<grpc::StatusCode>(f.code), f.message);
}

// The last stop for an exception before the library: an expected one becomes a status silently,
// any other is logged with the call's context first. Streams depend on this, as no filter logs for
// them.
grpc::Status Failed(const ctx::Context& c, const std::exception_ptr& err) {
  if (!IsExpected(err)) LogFault(c, err);
  return ToStatus(StatusOf(err));
}

ctx::Context ContextOf(const grpc::ServerContextBase& sc) {
  rpc::metadata::MD md;
  for (const auto& [key, value] : sc.client_metadata()) {
    // Copied into owned strings because the library's metadata only lives as long as its call,
    // while this context can outlive the call when the answer goes out at the deadline.
    md.emplace(std::string(key.data(), key.size()), std::string(value.data(), value.size()));
  }
  return ctx::Background()
      .With(rpc::metadata::kIncomingKey, std::move(md))
      .With(rpc::kPeerAddressKey, rpc::PeerAddress(sc.peer()));
}

// One unary call: everything a worker needs, owned here, so that a call answered at
// its deadline can leave the operation to finish on its own.
struct UnaryRun {
  UnaryHandler handler;
  std::string method;
  UnaryCall call;
  // What the operation leaves for after its answer; released once the answer is handed to
  // the library (or the call ended without it).
  std::shared_ptr<ctx::AfterAnswer> after_answer = std::make_shared<ctx::AfterAnswer>();
  std::unique_ptr<Message> request, reply;

  // Guards done, status and out between the worker in Run and the thread waiting in Unary.
  // Callback reads the results without it, on the thread that has just finished Run.
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  grpc::Status status;
  grpc::ByteBuffer out;

  // Runs the filters and the operation, then publishes the outcome. An exception from the
  // operation or from encoding becomes a status, so a waiter still gets its answer. The work goes
  // into locals and the lock is taken only to store them; held during the operation, it would keep
  // Unary from returning at its deadline.
  void Run() {
    grpc::Status s;
    grpc::ByteBuffer bytes;
    try {
      handler(call);
      bytes = Encode(*reply);
    } catch (...) {
      s = Failed(call.context, std::current_exception());
    }
    std::lock_guard<std::mutex> lock(mu);
    status = std::move(s);
    out = std::move(bytes);
    done = true;
    cv.notify_all();
  }
};

class Reader : public StreamReader {
 public:
  explicit Reader(grpc::ServerReader<grpc::ByteBuffer>* reader) : reader_(reader) {}
  bool Read(Message& m) override {
    grpc::ByteBuffer bytes;
    if (!reader_->Read(&bytes)) return false;
    m.Clear();
    // Throws instead of returning false, so that the operation does not take undecodable bytes for
    // the end of the stream.
    if (!Decode(bytes, m)) throw StatusError(kStatusInternal, "grpc: failed to unmarshal the received message");
    return true;
  }

 private:
  grpc::ServerReader<grpc::ByteBuffer>* reader_;
};

class Writer : public StreamWriter {
 public:
  explicit Writer(grpc::ServerWriter<grpc::ByteBuffer>* writer) : writer_(writer) {}
  bool Write(const Message& m) override { return writer_->Write(Encode(m)); }

 private:
  grpc::ServerWriter<grpc::ByteBuffer>* writer_;
};

// A service built from its descriptor: one handler per declared method, in declared order.
class DescriptorService : public grpc::Service {
 public:
  DescriptorService(const google::protobuf::ServiceDescriptor* service, ServiceBinding binding,
                    const std::vector<UnaryMiddleware>& chain, std::chrono::seconds timeout, http::WorkerPool* pool,
                    std::atomic<int>* inline_running);

 private:
  void Add(grpc::internal::RpcServiceMethod* method);
  void AddUnary(const MethodDescriptor* m, UnaryHandler op, const std::vector<UnaryMiddleware>& chain);
  void AddClientStream(const MethodDescriptor* m, ClientStreamHandler op);
  void AddServerStream(const MethodDescriptor* m, ServerStreamHandler op);
  // The call made ready for its operation; null for request bytes that are not a message.
  std::shared_ptr<UnaryRun> Prepare(const UnaryHandler& handler, const std::string& method, const MethodDescriptor* m,
                                    const grpc::ServerContextBase& sc, const grpc::ByteBuffer& in);
  grpc::Status Unary(const UnaryHandler& handler, const std::string& method, const MethodDescriptor* m,
                     grpc::ServerContext* sc, const grpc::ByteBuffer* in, grpc::ByteBuffer* out);
  grpc::ServerUnaryReactor* Callback(const UnaryHandler& handler, const std::string& method, const MethodDescriptor* m,
                                     grpc::CallbackServerContext* sc, const grpc::ByteBuffer* in, grpc::ByteBuffer* out);

  std::vector<std::unique_ptr<std::string>> names_;  // the method paths grpc++ keeps pointers to
  int methods_ = 0;  // added so far: the index of the next
  std::chrono::seconds timeout_;
  http::WorkerPool* pool_;
  // Points at the server's counter, shared by its services: the limit of one inline operation
  // holds for the whole server, not per service.
  std::atomic<int>* inline_running_;
};

// The first of several bindings with the same name wins. The pointer refers into b.methods, so it
// is valid only while that vector is alive and unchanged.
const MethodBinding* FindBinding(const ServiceBinding& b, const std::string& name) {
  for (const auto& m : b.methods) {
    if (m.name == name) return &m;
  }
  return nullptr;
}

// Works in two passes. The first checks that every binding names a declared method, so a
// misspelled name fails at registration and not as an unanswered method later. The second walks
// the declared methods and gives each one a handler; a method without a binding gets one that
// calls ThrowNotImplemented.
DescriptorService::DescriptorService(const google::protobuf::ServiceDescriptor* service, ServiceBinding binding,
                                     const std::vector<UnaryMiddleware>& chain, std::chrono::seconds timeout,
                                     http::WorkerPool* pool, std::atomic<int>* inline_running)
    : timeout_(timeout), pool_(pool), inline_running_(inline_running) {
  for (const auto& b : binding.methods) {
    const MethodDescriptor* m = service->FindMethodByName(b.name);
    if (m == nullptr) throw std::logic_error(format::Sprintf("gRPC服务%s没有方法%s", binding.service, b.name));
    // Descriptors are compared by address, so both sides have to come from the same pool. A type
    // left null in the binding is not checked.
    if ((b.request_type && b.request_type != m->input_type()) || (b.reply_type && b.reply_type != m->output_type())) {
      throw std::logic_error("gRPC方法的消息类型不符：" + m->full_name());
    }
  }
  for (int i = 0; i < service->method_count(); ++i) {
    const MethodDescriptor* m = service->method(i);
    const MethodBinding* b = FindBinding(binding, m->name());
    const std::string name = m->name();
    // Thrown even when the method has no binding: a service that declares a bidirectional stream
    // cannot be registered at all.
    if (m->client_streaming() && m->server_streaming()) {
      throw std::logic_error(format::Sprintf("gRPC方法%s是双向流，服务端不支持", m->full_name()));
    } else if (m->client_streaming()) {
      // A binding that lacks the handler for the method's kind is refused here; otherwise an empty
      // function would be called at the first request.
      if (b != nullptr && !b->client_stream) throw std::logic_error("gRPC方法类型不符：" + m->full_name());
      AddClientStream(m, b ? b->client_stream : [name](StreamCall&, StreamReader&, Message&) { ThrowNotImplemented(name); });
    } else if (m->server_streaming()) {
      if (b != nullptr && !b->server_stream) throw std::logic_error("gRPC方法类型不符：" + m->full_name());
      AddServerStream(m, b ? b->server_stream
                           : [name](StreamCall&, const Message&, StreamWriter&) { ThrowNotImplemented(name); });
    } else {
      if (b != nullptr && !b->unary) throw std::logic_error("gRPC方法类型不符：" + m->full_name());
      AddUnary(m, b ? b->unary : [name](UnaryCall&) { ThrowNotImplemented(name); }, chain);
    }
  }
}

// Builds a path such as "/shop.Orders/Get" and stores it in names. Each string has its own
// allocation, so the pointers and c_str() values handed out earlier stay valid when the vector
// grows.
std::string* PathOf(std::vector<std::unique_ptr<std::string>>& names, const MethodDescriptor* m) {
  names.push_back(std::make_unique<std::string>("/" + m->service()->full_name() + "/" + m->name()));
  return names.back().get();
}

// AddMethod takes ownership and appends to the library's list. Methods are later addressed by
// their index there, so every registration has to go through here to keep methods_ in step.
void DescriptorService::Add(grpc::internal::RpcServiceMethod* method) {
  AddMethod(method);
  ++methods_;
}

void DescriptorService::AddUnary(const MethodDescriptor* m, UnaryHandler op, const std::vector<UnaryMiddleware>& chain) {
  const std::string* path = PathOf(names_, m);
  // The chain is wrapped around the operation once, at registration; each call then copies the
  // finished handler.
  UnaryHandler handler = Chain(chain, std::move(op));
  if (timeout_.count() == 0) {
    // Without a time limit the call is served by the callback interface, which answers
    // without a thread of the library waiting on each call.
    Add(new grpc::internal::RpcServiceMethod(path->c_str(), grpc::internal::RpcMethod::NORMAL_RPC, nullptr));
    // The method just added has index methods_ - 1, so 0 after the first Add. Its handler was left
    // null above because the callback handler is installed here.
    MarkMethodRawCallback(
        methods_ - 1, new grpc::internal::CallbackUnaryHandler<grpc::ByteBuffer, grpc::ByteBuffer>(
                          [this, handler, path, m](grpc::CallbackServerContext* sc, const grpc::ByteBuffer* in,
                                                   grpc::ByteBuffer* out) { return Callback(handler, *path, m, sc, in, out); }));
    return;
  }
  // With a time limit the synchronous interface is used, whose thread can block in Unary until the
  // result or the deadline.
  Add(new grpc::internal::RpcServiceMethod(
      path->c_str(), grpc::internal::RpcMethod::NORMAL_RPC,
      new grpc::internal::RpcMethodHandler<DescriptorService, grpc::ByteBuffer, grpc::ByteBuffer>(
          [handler, path, m](DescriptorService* self, grpc::ServerContext* sc, const grpc::ByteBuffer* in,
                             grpc::ByteBuffer* out) { return self->Unary(handler, *path, m, sc, in, out); },
          this)));
}

std::shared_ptr<UnaryRun> DescriptorService::Prepare(const UnaryHandler& handler, const std::string& method,
                                                    const MethodDescriptor* m, const grpc::ServerContextBase& sc,
                                                    const grpc::ByteBuffer& in) {
  auto run = std::make_shared<UnaryRun>();
  run->request = NewMessage(m->input_type());
  // Decoding comes first, so bytes that do not parse cost neither a reply message nor a context.
  if (!Decode(in, *run->request)) return nullptr;
  run->reply = NewMessage(m->output_type());
  run->handler = handler;
  run->method = method;
  // The operation finds in its context the same AfterAnswer object that the run releases later.
  run->call.context = ctx::WithAfterAnswer(ContextOf(sc), run->after_answer);
  run->call.method = run->method;
  // Raw pointers into messages the run owns: they stay valid as long as someone holds the run,
  // even after the call was answered.
  run->call.request = run->request.get();
  run->call.reply = run->reply.get();
  return run;
}

// Undecodable bytes are answered before any filter runs.
const grpc::Status& Unmarshallable() {
  static const grpc::Status status(grpc::StatusCode::INTERNAL, "grpc: error unmarshalling request");
  return status;
}

// The operation runs on the library's thread that delivered the call while no other
// operation does, so that a slow one (a database call) holds at most one of them; the
// others run on the pool, whose thread answers.
grpc::ServerUnaryReactor* DescriptorService::Callback(const UnaryHandler& handler, const std::string& method,
                                                      const MethodDescriptor* m, grpc::CallbackServerContext* sc,
                                                      const grpc::ByteBuffer* in, grpc::ByteBuffer* out) {
  // The reactor belongs to the library's context and is not freed here. It must be finished
  // exactly once, which happens on one of three paths: undecodable bytes, the answer, or a refused
  // Submit.
  grpc::ServerUnaryReactor* reactor = sc->DefaultReactor();
  std::shared_ptr<UnaryRun> run = Prepare(handler, method, m, *sc, *in);
  if (!run) {
    reactor->Finish(Unmarshallable());
    return reactor;
  }
  // Holds the run by shared pointer, because on the pool it executes after Callback has returned.
  // The order inside matters: out is filled before Finish sends it, and Release follows Finish so
  // that leftover work does not delay the answer.
  const auto answer = [run, reactor, out] {
    run->Run();
    *out = std::move(run->out);
    reactor->Finish(run->status);
    run->after_answer->Release();
  };
  // A variable because a failed exchange writes the counter's current value into it.
  int none = 0;
  if (inline_running_->compare_exchange_strong(none, 1)) {
    // The inline slot stays taken through the leftover work too, since Release is part of answer.
    answer();
    *inline_running_ = 0;
    return reactor;
  }
  if (!pool_->Submit(answer)) reactor->Finish(grpc::Status(grpc::StatusCode::RESOURCE_EXHAUSTED, "服务繁忙"));
  return reactor;
}

// Blocks the library's thread until a worker has run the operation or the deadline passes. Nothing
// cancels the operation at the deadline: the worker holds its own reference to the run, so a late
// result lands in live memory and is dropped with the last reference.
grpc::Status DescriptorService::Unary(const UnaryHandler& handler, const std::string& method,
                                      const MethodDescriptor* m, grpc::ServerContext* sc, const grpc::ByteBuffer* in,
                                      grpc::ByteBuffer* out) {
  std::shared_ptr<UnaryRun> run = Prepare(handler, method, m, *sc, *in);
  if (!run) return Unmarshallable();
  // Taken before Submit, so time spent queued counts: with a limit of 5 s and 3 s in the queue, 2
  // s remain for the operation.
  const auto deadline = std::chrono::steady_clock::now() + timeout_;
  // Set before Submit, because afterwards a worker may already be reading the context.
  run->call.context = run->call.context.With(kDeadlineKey, deadline);
  // The call's thread answers once the operation is done (or its deadline passed): what the
  // operation left for after its answer runs on the pool's thread, right after it.
  if (!pool_->Submit([run] {
        run->Run();
        run->after_answer->Release();
      })) {
    return grpc::Status(grpc::StatusCode::RESOURCE_EXHAUSTED, "服务繁忙");
  }
  std::unique_lock<std::mutex> lock(run->mu);
  // The predicate covers a result stored before the wait began as well as spurious wake-ups, and a
  // result present at the deadline still counts.
  if (!run->cv.wait_until(lock, deadline, [&] { return run->done; })) {
    return grpc::Status(grpc::StatusCode::DEADLINE_EXCEEDED, "context deadline exceeded");
  }
  *out = std::move(run->out);
  return run->status;
}

// Registers an operation that reads the client's messages on the library's thread, without pool or
// time limit. The reply is encoded only when the operation returns; if it throws, the client gets
// the status alone.
void DescriptorService::AddClientStream(const MethodDescriptor* m, ClientStreamHandler op) {
  const std::string* path = PathOf(names_, m);
  Add(new grpc::internal::RpcServiceMethod(
      path->c_str(), grpc::internal::RpcMethod::CLIENT_STREAMING,
      new grpc::internal::ClientStreamingHandler<DescriptorService, grpc::ByteBuffer, grpc::ByteBuffer>(
          [op, path, m](DescriptorService*, grpc::ServerContext* sc, grpc::ServerReader<grpc::ByteBuffer>* reader,
                        grpc::ByteBuffer* out) {
            // Declared outside the try so that the handler below can still log with its context.
            StreamCall call{ContextOf(*sc), *path};
            try {
              auto reply = NewMessage(m->output_type());
              Reader r(reader);
              op(call, r, *reply);
              *out = Encode(*reply);
              return grpc::Status::OK;
            } catch (...) {
              return Failed(call.context, std::current_exception());
            }
          },
          this)));
}

// The single request is decoded before the operation starts. Messages written before an exception
// are not taken back; the failure reaches the client as the status that ends the stream.
void DescriptorService::AddServerStream(const MethodDescriptor* m, ServerStreamHandler op) {
  const std::string* path = PathOf(names_, m);
  Add(new grpc::internal::RpcServiceMethod(
      path->c_str(), grpc::internal::RpcMethod::SERVER_STREAMING,
      new grpc::internal::ServerStreamingHandler<DescriptorService, grpc::ByteBuffer, grpc::ByteBuffer>(
          [op, path, m](DescriptorService*, grpc::ServerContext* sc, const grpc::ByteBuffer* in,
                        grpc::ServerWriter<grpc::ByteBuffer>* writer) {
            auto request = NewMessage(m->input_type());
            if (!Decode(*in, *request)) {
              return grpc::Status(grpc::StatusCode::INTERNAL, "grpc: error unmarshalling request");
            }
            StreamCall call{ContextOf(*sc), *path};
            try {
              Writer w(writer);
              op(call, *request, w);
              return grpc::Status::OK;
            } catch (...) {
              return Failed(call.context, std::current_exception());
            }
          },
          this)));
}

}  // namespace server_detail

std::string JoinHostPort(const std::string& host, int port) {
  const bool v6 = host.find(':') != std::string::npos;
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

// Members are destroyed in reverse order: the server goes first, then the counter and the pool,
// and the services last. The server holds plain pointers to the services, and they hold plain
// pointers to the pool and the counter, so keep this order.
struct GrpcServer::Impl {
  GrpcServerOptions options;
  std::vector<std::unique_ptr<server_detail::DescriptorService>> services;
  // Runs operations under a time limit, and callback operations while another one runs
  // on the library's thread.
  std::unique_ptr<http::WorkerPool> pool = std::make_unique<http::WorkerPool>(64, 100000);
  std::atomic<int> inline_running{0};
  std::unique_ptr<grpc::Server> server;
  // The port actually bound, written by BuildAndStart; 0 until then.
  int port = 0;
  std::mutex stop_mu;
  bool stopped = false;
};

GrpcServer::GrpcServer(GrpcServerOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
}

GrpcServer::~GrpcServer() { Stop(); }

void GrpcServer::Add(ServiceBinding binding) {
  // Services are handed to the library only in Start, so one added afterwards would never be
  // served.
  if (impl_->server) throw std::logic_error("gRPC服务须在启动前注册");
  const auto* desc = google::protobuf::DescriptorPool::generated_pool()->FindServiceByName(binding.service);
  if (desc == nullptr) throw std::logic_error("未知的gRPC服务：" + binding.service);
  impl_->services.push_back(std::make_unique<server_detail::DescriptorService>(
      desc, std::move(binding), impl_->options.chain, impl_->options.timeout, impl_->pool.get(),
      &impl_->inline_running));
}

void GrpcServer::Start() {
  // An empty host listens on every interface, IPv4 and IPv6.
  const std::string& host = impl_->options.host;
  const std::string addr = JoinHostPort(host.empty() ? "::" : host, impl_->options.port);
  grpc::ServerBuilder builder;
  builder.AddListeningPort(addr, grpc::InsecureServerCredentials(), &impl_->port);
  builder.SetMaxReceiveMessageSize(kMaxMessageBytes);
  builder.SetMaxSendMessageSize(kMaxMessageBytes);
  for (auto& s : impl_->services) builder.RegisterService(s.get());
  impl_->server = builder.BuildAndStart();
  // The library reports a failed start through a null server or a port left at 0, not by throwing.
  // The reset leaves Stop with no server to shut down.
  if (!impl_->server || impl_->port == 0) {
    impl_->server.reset();
    throw std::runtime_error(format::Sprintf("listen tcp %s: 无法监听gRPC地址", addr));
  }
}

void GrpcServer::Stop() {
  // Held for the whole shutdown, so a second caller returns only after the first has finished.
  std::lock_guard<std::mutex> lock(impl_->stop_mu);
  if (impl_->stopped) return;
  impl_->stopped = true;
  if (impl_->server) {
    // Shutdown refuses new calls and cancels those still running after 10 s; Wait then returns
    // once the handlers are done. The pool is stopped last because running calls get their results
    // from its workers.
    impl_->server->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(10));
    impl_->server->Wait();
  }
  impl_->pool->Stop(std::chrono::seconds(10));
}

int GrpcServer::port() const { return impl_->port; }

// Uses the bound port, so a server configured with port 0 reports the real one after Start.
std::string GrpcServer::address() const { return JoinHostPort(impl_->options.host, impl_->port); }

}  // namespace rpc
