// What a gRPC route table hands the server: per service its name (as the protocol files
// declare it) and the operation of each method. The server builds the service from the
// generated descriptor, so the method list, the request and reply types and the stream
// kinds come from the protocol files, not from the table.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/grpc/call.h"

namespace google::protobuf {
class Descriptor;
class Message;
}  // namespace google::protobuf

namespace rpc {

// The messages of a client stream, one at a time; false at the end of the stream.
class StreamReader {
 public:
  virtual ~StreamReader() = default;
  virtual bool Read(google::protobuf::Message& message) = 0;
};

// Sends one message of a server stream; false when the call has ended.
class StreamWriter {
 public:
  virtual ~StreamWriter() = default;
  virtual bool Write(const google::protobuf::Message& message) = 0;
};

// A streaming call passes no unary filter; it sees the context and the method alone.
struct StreamCall {
  ctx::Context context;
  std::string_view method;
};

using ClientStreamHandler = std::function<void(StreamCall&, StreamReader&, google::protobuf::Message& reply)>;
using ServerStreamHandler =
    std::function<void(StreamCall&, const google::protobuf::Message& request, StreamWriter&)>;

// One method's operation: exactly one of the three, as the method's kind asks.
struct MethodBinding {
  std::string name;  // "Get"
  // The message types the operation casts to; when set, registration checks them
  // against the protocol files.
  const google::protobuf::Descriptor* request_type = nullptr;
  const google::protobuf::Descriptor* reply_type = nullptr;
  UnaryHandler unary;
  ClientStreamHandler client_stream;
  ServerStreamHandler server_stream;
};

struct ServiceBinding {
  std::string service;  // "shop.Orders"
  std::vector<MethodBinding> methods;
};

// Where a route table registers its services, before the server serves.
class ServiceRegistry {
 public:
  virtual ~ServiceRegistry() = default;
  // Throws std::logic_error for a service the protocol files do not declare, a method it
  // does not have, or a binding of the wrong kind.
  virtual void Add(ServiceBinding binding) = 0;
};

class GrpcIRouter {
 public:
  virtual ~GrpcIRouter() = default;
  virtual void Register(ServiceRegistry& registry) = 0;
};

// The gRPC part handed to the frame: the route table and the filters that run right
// before each operation, inside the error answer (the token check).
struct Grpc {
  std::shared_ptr<GrpcIRouter> router;
  std::vector<UnaryMiddleware> middlewares;
};

}  // namespace rpc
