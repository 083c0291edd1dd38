// The HTTP side of the messaging accounts: the official account's server check and
// events (public: their check is the signature), its QR code and templates, and the SMS
// templates (any signed-in user of the project; the route table declares the kinds).
#pragma once

#include <memory>

#include "core/messaging/logic_impl.h"
#include "lib/http/handlers.h"

namespace auth {
class Auther;
}

namespace messaging::handler {

class Messaging {
 public:
  Messaging(std::shared_ptr<const logic::WeChat> wechat, std::shared_ptr<const logic::Sms> sms,
            std::shared_ptr<const auth::Auther> tokens);

  // GET "/core/wechat": the "echostr" as plain text once the signature holds.
  void ProcessSignature(http::Context& c) const;
  // POST "/core/wechat": the signature, then the XML event; answers "".
  void ProcessEvent(http::Context& c) const;
  // POST "/core/wechat/qrcode": the QR code of the caller.
  void GenerateQRCodeWithUserID(http::Context& c) const;
  // GET "/core/wechat/template" and "/core/sms/template".
  void GetWeChatTemplate(http::Context& c) const;
  void GetSmsTemplate(http::Context& c) const;

 private:
  std::shared_ptr<const logic::WeChat> wechat_;
  std::shared_ptr<const logic::Sms> sms_;
  std::shared_ptr<const auth::Auther> tokens_;
};

}  // namespace messaging::handler
