// The routes of the messaging accounts. The two "/core/wechat" routes are the account
// server's and public (their check is the signature); the QR code and both template
// lists spend the project's credentials and need a token of the project.
#include "core/messaging/module.h"

namespace messaging {

const frame::RouteTable<handler::Messaging>& Routes() {
  using enum frame::Access;
  using H = handler::Messaging;
  static const frame::RouteTable<H> table = {
      {"GET", "/wechat", &H::ProcessSignature, kPublic},
      {"POST", "/wechat", &H::ProcessEvent, kPublic},
      {"POST", "/wechat/qrcode", &H::GenerateQRCodeWithUserID, kUser},
      {"GET", "/wechat/template", &H::GetWeChatTemplate, kUser},
      {"GET", "/sms/template", &H::GetSmsTemplate, kUser},
  };
  return table;
}

}  // namespace messaging
