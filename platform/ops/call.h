// One call of a remote operation on the wire: its outgoing metadata (the project header,
// the entries an operation adds, the client's own token) and the unary call itself over
// the request's bytes. Streams share the metadata step.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "lib/context/context.h"
#include "platform/api/apicontext.h"
#include "platform/client/service.h"

namespace grpc {
class ClientContext;
}

namespace platform::ops {

// How an operation names its project to the called service.
enum class Header : uint8_t {
  kProject,      // "x-request-project": the project id, "default" when it is empty
  kProjectAsIs,  // "x-request-project": the project id as given
  kNone,         // nothing: the caller's context goes out as it is
};

// The call's context: for a project header, a new outgoing set of that header and the
// extra entries (replacing what the caller's context carried); for kNone the caller's.
ctx::Context CallContext(const ctx::Context& c, Header header, const std::string& project_id,
                         apicontext::Pairs extra = {});

// A call that failed before any reply: no instance, the client's token, or the wire.
// Its text is what the failure says.
class TransportError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Puts the context's outgoing metadata on the call and adds the client's own token under
// "authorization" as the client's credential rule says (client::CallAuthorization: not
// for the token fetches and the health watch, nor when the caller's own token is there).
// An empty caller's token gives way to the client's. Throws TransportError when the token
// cannot be had.
void ApplyMetadata(const ctx::Context& c, const char* method, client::TokenSource* token, grpc::ClientContext& call);

// One unary call of `method` on an instance of the service, with the service's time
// limit; answers the reply's bytes. Throws TransportError.
std::string UnaryCall(client::Service& service, client::TokenSource* token, const char* method,
                      const ctx::Context& call_context, const std::string& request);

// The platform's reply envelope (api.Response) as the operations read it.
struct Reply {
  bool status = false;
  int32_t code = 0;
  std::string info;
  std::string detail;
  std::string result;
  int64_t count = 0;
};

// Reads the reply bytes; throws TransportError when they are no envelope.
Reply ParseReply(const std::string& bytes);

}  // namespace platform::ops
