// The gRPC side of in-site messages: MessageService. Both methods take a valid token of
// the project; `Query` lists what the token's user may see.
#pragma once

#include <memory>

#include "core/message/logic.h"
#include "platform/core/servers.h"

namespace auth {
class Auther;
}

namespace message::provider {

class MessageProvider : public core::MessageServiceServer {
 public:
  MessageProvider(std::shared_ptr<const logic::Messages> messages, std::shared_ptr<const auth::Auther> tokens);

  void Create(const ctx::Context& c, const api::CreateRequest& request, api::Response& reply) override;
  void Query(const ctx::Context& c, const api::QueryRequest& request, api::Response& reply) override;

 private:
  std::shared_ptr<const logic::Messages> messages_;
  std::shared_ptr<const auth::Auther> tokens_;
};

}  // namespace message::provider
