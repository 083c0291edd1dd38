// Loopback calls for the gRPC tests: a client calling a loopback server through generated
// stubs or with raw bytes. The services' messages come from the test that names them: the
// frame knows no service.
#pragma once

#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/grpcpp.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lib/grpc/server.h"

namespace rpc_test {

using Metadata = std::multimap<std::string, std::string>;

inline std::shared_ptr<grpc::Channel> Dial(const std::string& address) {
  grpc::ChannelArguments args;
  args.SetMaxReceiveMessageSize(rpc::kMaxMessageBytes);
  args.SetMaxSendMessageSize(rpc::kMaxMessageBytes);
  return grpc::CreateCustomChannel(address, grpc::InsecureChannelCredentials(), args);
}

inline void AddMetadata(grpc::ClientContext& c, const Metadata& md) {
  for (const auto& [k, v] : md) c.AddMetadata(k, v);
}

// A unary call with a generous limit, so that a broken server fails the test instead of
// hanging it.
template <class Stub, class Request, class Reply, class Method>
grpc::Status Call(Stub& stub, Method method, const Request& request, Reply& reply, const Metadata& md = {}) {
  grpc::ClientContext c;
  c.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(30));
  AddMetadata(c, md);
  return (stub.*method)(&c, request, &reply);
}

// Raw request bytes to any full method name; the reply bytes into `reply`.
inline grpc::Status CallRaw(grpc::Channel& channel, const std::string& method, const std::string& bytes,
                            std::string* reply = nullptr, const Metadata& md = {}) {
  grpc::GenericStub stub(std::shared_ptr<grpc::Channel>(&channel, [](grpc::Channel*) {}));
  grpc::ClientContext c;
  c.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(30));
  AddMetadata(c, md);
  grpc::Slice slice(bytes);
  grpc::ByteBuffer in(&slice, 1), out;
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  grpc::Status status;
  stub.UnaryCall(&c, method, grpc::StubOptions(), &in, &out, [&](grpc::Status s) {
    std::lock_guard<std::mutex> lock(mu);
    status = std::move(s);
    done = true;
    cv.notify_all();
  });
  std::unique_lock<std::mutex> lock(mu);
  cv.wait(lock, [&] { return done; });
  if (reply != nullptr && status.ok()) {
    std::vector<grpc::Slice> slices;
    out.Dump(&slices);
    reply->clear();
    for (const auto& s : slices) reply->append(reinterpret_cast<const char*>(s.begin()), s.size());
  }
  return status;
}

// A unary call of a full method name ("/shop.Orders/Get") with a typed request and
// reply, through the generic stub: the frame's own tests need no service's generated code.
template <class Request, class Reply>
grpc::Status CallMethod(grpc::Channel& channel, const std::string& method, const Request& request, Reply& reply,
                        const Metadata& md = {}) {
  std::string bytes;
  grpc::Status status = CallRaw(channel, method, request.SerializeAsString(), &bytes, md);
  if (status.ok() && !reply.ParseFromString(bytes)) return {grpc::StatusCode::INTERNAL, "the reply does not parse"};
  return status;
}

}  // namespace rpc_test
