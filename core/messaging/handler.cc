/*
 * Maps the HTTP requests of the messaging accounts onto the WeChat and SMS logic and writes each
 * result as a 200 answer. The handlers have no failure branch: a refusal is thrown by the logic
 * and leaves the handler, so every check has to run before the answer is written. The logic
 * objects are shared and const, and no request state is kept here.
 */
#include "core/messaging/handler.h"

#include "core/router/request_kit.h"
#include "lib/http/helpers.h"
#include "lib/http/request.h"
#include "lib/json/json.h"

namespace messaging::handler {

namespace request = router::request;

namespace {

constexpr size_t kEventBytes = 64 * 1024;

}  // namespace

Messaging::Messaging(std::shared_ptr<const logic::WeChat> wechat, std::shared_ptr<const logic::Sms> sms,
                     std::shared_ptr<const auth::Auther> tokens)
    : wechat_(std::move(wechat)), sms_(std::move(sms)), tokens_(std::move(tokens)) {}

void Messaging::ProcessSignature(http::Context& c) const {
  const std::string echostr = request::Query(c, "echostr");
  wechat_->ProcessSignature(request::Query(c, "timestamp"), request::Query(c, "nonce"), request::Query(c, "signature"),
                            echostr);
  request::AnswerData(c, 200, "text/plain; charset=utf-8", echostr);
}

void Messaging::ProcessEvent(http::Context& c) const {
  wechat_->CheckSignature(request::Query(c, "timestamp"), request::Query(c, "nonce"), request::Query(c, "signature"));
  // Only a signed push is read, and only up to the limit.
  const http::Body& body = request::RawRequest(c).body;
  // An oversized body is not read at all. 65537 spaces are decoded in its place, one byte over
  // DecodeEvent's limit, so the caller gets the same decoding error; a body of exactly 65536 bytes
  // is still read.
  const logic::SubscribeEvent event =
      body.size() > kEventBytes ? logic::DecodeEvent(std::string(kEventBytes + 1, ' ')) : logic::DecodeEvent(body.ReadAll());
  wechat_->ProcessEvent(request::Values(c), event);
  http::ResJSON(c, 200, json::value(""));
}

void Messaging::GenerateQRCodeWithUserID(http::Context& c) const {
  const std::string user_id = request::CallerId(c, *tokens_);
  http::ResJSON(c, 200, wechat_->GenerateQRCodeWithUserID(request::Values(c), request::Project(c), user_id));
}

void Messaging::GetWeChatTemplate(http::Context& c) const {
  http::ResJSON(c, 200, wechat_->GetTemplate(request::Values(c), request::Project(c)));
}

void Messaging::GetSmsTemplate(http::Context& c) const {
  http::ResJSON(c, 200, sms_->GetTemplate(request::Values(c), request::Project(c)));
}

}  // namespace messaging::handler
