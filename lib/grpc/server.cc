#include "lib/grpc/server.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <grpcpp/grpcpp.h>
#include <grpcpp/impl/codegen/proto_utils.h>
#include <grpcpp/support/method_handler.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include "lib/format/sprintf.h"
#include "lib/grpc/status.h"
#include "lib/http/worker_pool.h"
#include "lib/grpc/metadata.h"

namespace rpc {

namespace server_detail {

using google::protobuf::Message;
using google::protobuf::MethodDescriptor;
using Traits = grpc::SerializationTraits<Message>;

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

grpc::Status Failed(const ctx::Context& c, const std::exception_ptr& err) {
  if (!IsExpected(err)) LogFault(c, err);
  return ToStatus(StatusOf(err));
}

ctx::Context ContextOf(const grpc::ServerContext& sc) {
  rpc::metadata::MD md;
  for (const auto& [key, value] : sc.client_metadata()) {
    md.emplace(std::string(key.data(), key.size()), std::string(value.data(), value.size()));
  }
  return ctx::Background().With(rpc::metadata::kIncomingKey, std::move(md));
}

// One unary call: everything a worker needs, owned here, so that a call answered at
// its deadline can leave the operation to finish on its own.
struct UnaryRun {
  UnaryHandler handler;
  std::string method;
  UnaryCall call;
  std::unique_ptr<Message> request, reply;

  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  grpc::Status status;
  grpc::ByteBuffer out;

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
                    const std::vector<UnaryMiddleware>& chain, std::chrono::seconds timeout, http::WorkerPool* pool);

 private:
  void AddUnary(const MethodDescriptor* m, UnaryHandler op, const std::vector<UnaryMiddleware>& chain);
  void AddClientStream(const MethodDescriptor* m, ClientStreamHandler op);
  void AddServerStream(const MethodDescriptor* m, ServerStreamHandler op);
  grpc::Status Unary(const UnaryHandler& handler, const std::string& method, const MethodDescriptor* m,
                     grpc::ServerContext* sc, const grpc::ByteBuffer* in, grpc::ByteBuffer* out);

  std::vector<std::unique_ptr<std::string>> names_;  // the method paths grpc++ keeps pointers to
  std::chrono::seconds timeout_;
  http::WorkerPool* pool_;
};

const MethodBinding* FindBinding(const ServiceBinding& b, const std::string& name) {
  for (const auto& m : b.methods) {
    if (m.name == name) return &m;
  }
  return nullptr;
}

DescriptorService::DescriptorService(const google::protobuf::ServiceDescriptor* service, ServiceBinding binding,
                                     const std::vector<UnaryMiddleware>& chain, std::chrono::seconds timeout,
                                     http::WorkerPool* pool)
    : timeout_(timeout), pool_(pool) {
  for (const auto& b : binding.methods) {
    const MethodDescriptor* m = service->FindMethodByName(b.name);
    if (m == nullptr) throw std::logic_error(format::Sprintf("gRPC服务%s没有方法%s", binding.service, b.name));
    if ((b.request_type && b.request_type != m->input_type()) || (b.reply_type && b.reply_type != m->output_type())) {
      throw std::logic_error("gRPC方法的消息类型不符：" + m->full_name());
    }
  }
  for (int i = 0; i < service->method_count(); ++i) {
    const MethodDescriptor* m = service->method(i);
    const MethodBinding* b = FindBinding(binding, m->name());
    const std::string name = m->name();
    if (m->client_streaming() && m->server_streaming()) {
      throw std::logic_error(format::Sprintf("gRPC方法%s是双向流，服务端不支持", m->full_name()));
    } else if (m->client_streaming()) {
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

std::string* PathOf(std::vector<std::unique_ptr<std::string>>& names, const MethodDescriptor* m) {
  names.push_back(std::make_unique<std::string>("/" + m->service()->full_name() + "/" + m->name()));
  return names.back().get();
}

void DescriptorService::AddUnary(const MethodDescriptor* m, UnaryHandler op, const std::vector<UnaryMiddleware>& chain) {
  const std::string* path = PathOf(names_, m);
  UnaryHandler handler = Chain(chain, std::move(op));
  AddMethod(new grpc::internal::RpcServiceMethod(
      path->c_str(), grpc::internal::RpcMethod::NORMAL_RPC,
      new grpc::internal::RpcMethodHandler<DescriptorService, grpc::ByteBuffer, grpc::ByteBuffer>(
          [handler, path, m](DescriptorService* self, grpc::ServerContext* sc, const grpc::ByteBuffer* in,
                             grpc::ByteBuffer* out) { return self->Unary(handler, *path, m, sc, in, out); },
          this)));
}

grpc::Status DescriptorService::Unary(const UnaryHandler& handler, const std::string& method,
                                      const MethodDescriptor* m, grpc::ServerContext* sc, const grpc::ByteBuffer* in,
                                      grpc::ByteBuffer* out) {
  auto run = std::make_shared<UnaryRun>();
  run->request = NewMessage(m->input_type());
  // Undecodable bytes are answered before any filter runs.
  if (!Decode(*in, *run->request)) {
    return grpc::Status(grpc::StatusCode::INTERNAL, "grpc: error unmarshalling request");
  }
  run->reply = NewMessage(m->output_type());
  run->handler = handler;
  run->method = method;
  run->call.context = ContextOf(*sc);
  run->call.method = run->method;
  run->call.request = run->request.get();
  run->call.reply = run->reply.get();

  if (timeout_.count() == 0) {
    run->Run();
    *out = std::move(run->out);
    return run->status;
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout_;
  run->call.context = run->call.context.With(kDeadlineKey, deadline);
  if (!pool_->Submit([run] { run->Run(); })) {
    return grpc::Status(grpc::StatusCode::RESOURCE_EXHAUSTED, "服务繁忙");
  }
  std::unique_lock<std::mutex> lock(run->mu);
  if (!run->cv.wait_until(lock, deadline, [&] { return run->done; })) {
    return grpc::Status(grpc::StatusCode::DEADLINE_EXCEEDED, "context deadline exceeded");
  }
  *out = std::move(run->out);
  return run->status;
}

void DescriptorService::AddClientStream(const MethodDescriptor* m, ClientStreamHandler op) {
  const std::string* path = PathOf(names_, m);
  AddMethod(new grpc::internal::RpcServiceMethod(
      path->c_str(), grpc::internal::RpcMethod::CLIENT_STREAMING,
      new grpc::internal::ClientStreamingHandler<DescriptorService, grpc::ByteBuffer, grpc::ByteBuffer>(
          [op, path, m](DescriptorService*, grpc::ServerContext* sc, grpc::ServerReader<grpc::ByteBuffer>* reader,
                        grpc::ByteBuffer* out) {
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

void DescriptorService::AddServerStream(const MethodDescriptor* m, ServerStreamHandler op) {
  const std::string* path = PathOf(names_, m);
  AddMethod(new grpc::internal::RpcServiceMethod(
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

struct GrpcServer::Impl {
  GrpcServerOptions options;
  std::vector<std::unique_ptr<server_detail::DescriptorService>> services;
  std::unique_ptr<http::WorkerPool> pool;  // runs operations under a time limit
  std::unique_ptr<grpc::Server> server;
  int port = 0;
  std::mutex stop_mu;
  bool stopped = false;
};

GrpcServer::GrpcServer(GrpcServerOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  if (impl_->options.timeout.count() > 0) impl_->pool = std::make_unique<http::WorkerPool>(64, 100000);
}

GrpcServer::~GrpcServer() { Stop(); }

void GrpcServer::Add(ServiceBinding binding) {
  if (impl_->server) throw std::logic_error("gRPC服务须在启动前注册");
  const auto* desc = google::protobuf::DescriptorPool::generated_pool()->FindServiceByName(binding.service);
  if (desc == nullptr) throw std::logic_error("未知的gRPC服务：" + binding.service);
  impl_->services.push_back(std::make_unique<server_detail::DescriptorService>(
      desc, std::move(binding), impl_->options.chain, impl_->options.timeout, impl_->pool.get()));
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
  if (!impl_->server || impl_->port == 0) {
    impl_->server.reset();
    throw std::runtime_error(format::Sprintf("listen tcp %s: 无法监听gRPC地址", addr));
  }
}

void GrpcServer::Stop() {
  std::lock_guard<std::mutex> lock(impl_->stop_mu);
  if (impl_->stopped) return;
  impl_->stopped = true;
  if (impl_->server) {
    impl_->server->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(10));
    impl_->server->Wait();
  }
  if (impl_->pool) impl_->pool->Stop(std::chrono::seconds(10));
}

int GrpcServer::port() const { return impl_->port; }

std::string GrpcServer::address() const { return JoinHostPort(impl_->options.host, impl_->port); }

}  // namespace rpc
