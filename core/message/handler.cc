#include "core/message/handler.h"

#include "core/router/request_kit.h"
#include "lib/auth/token_check.h"
#include "lib/errors/response_error.h"
#include "lib/http/context.h"
#include "lib/http/helpers.h"
#include "lib/util/loose_values.h"

namespace message::handler {

namespace {


json::object BodyDocument(http::Context& c) {
  json::value body = http::ParseJSON(c);
  if (!body.is_object()) throw errors::New400Response(100020001, "解析请求参数发生错误");
  return std::move(body.get_object());
}

std::vector<std::string> BodyIds(http::Context& c) {
  json::value body = http::ParseJSON(c);
  if (!body.is_array()) throw errors::New400Response(100020001, "解析请求参数发生错误");
  std::vector<std::string> ids;
  for (const auto& v : body.get_array()) {
    if (!v.is_string()) throw errors::New400Response(100020001, "解析请求参数发生错误");
    ids.emplace_back(v.get_string());
  }
  return ids;
}

void AnswerOK(http::Context& c) { http::ResJSON(c, 200, json::object{{"status", "OK"}}); }

}  // namespace

Message::Message(std::shared_ptr<const logic::Message> messages, std::shared_ptr<const auth::Auther> tokens,
                 ChangeCheck may_change)
    : messages_(std::move(messages)), tokens_(std::move(tokens)), may_change_(std::move(may_change)) {}

std::string Message::Caller(const http::Context& c) const { return auth::RequestCaller(c, *tokens_).user_id; }

std::string Message::CallerOrNone(const http::Context& c) const {
  try {
    return Caller(c);
  } catch (...) {
    return {};
  }
}

void Message::RequireChanger(const http::Context& c, const std::string& project) const {
  const std::string user_id = Caller(c);
  if (!may_change_ || !may_change_(c.Values(), project, user_id)) throw errors::ErrNoPerm;
}

void Message::Create(http::Context& c) const {
  json::object doc = BodyDocument(c);
  Caller(c);
  messages_->Create(c.Values(), http::GetProjectID(c), doc);
  http::ResJSON(c, 200, json::object{{"InsertedID", doc.at("id")}});
}

void Message::Delete(http::Context& c) const {
  const std::string user_id = Caller(c);
  messages_->Delete(c.Values(), http::GetProjectID(c), user_id, c.Param("id"));
  AnswerOK(c);
}

void Message::Update(http::Context& c) const {
  json::object doc = BodyDocument(c);
  util::loose::NestingUpdateMerge(&doc);
  const std::string project = http::GetProjectID(c);
  RequireChanger(c, project);
  messages_->Update(c.Values(), project, c.Param("id"), std::move(doc));
  AnswerOK(c);
}

void Message::Replace(http::Context& c) const {
  json::object doc = BodyDocument(c);
  const std::string project = http::GetProjectID(c);
  RequireChanger(c, project);
  messages_->Replace(c.Values(), project, c.Param("id"), std::move(doc));
  AnswerOK(c);
}

void Message::Get(http::Context& c) const {
  http::ResJSON(c, 200, messages_->Get(c.Values(), http::GetProjectID(c), CallerOrNone(c), c.Param("id")));
}

void Message::Query(http::Context& c) const {
  db::QueryOption option = router::request::QueryOptionOf(c);
  logic::Page page = messages_->Query(c.Values(), http::GetProjectID(c), CallerOrNone(c), std::move(option));
  router::request::AnswerList(c, page.count, std::move(page.docs));
}

void Message::Restore(http::Context& c) const {
  const std::string user_id = Caller(c);
  messages_->Restore(c.Values(), http::GetProjectID(c), user_id, c.Param("id"));
  AnswerOK(c);
}

void Message::Read(http::Context& c) const {
  const std::string user_id = Caller(c);
  messages_->Read(c.Values(), http::GetProjectID(c), user_id, c.Param("id"));
  AnswerOK(c);
}

void Message::ReadBatch(http::Context& c) const {
  std::vector<std::string> ids = BodyIds(c);
  const std::string user_id = Caller(c);
  messages_->ReadBatch(c.Values(), http::GetProjectID(c), user_id, ids);
  AnswerOK(c);
}

void Message::ReadQuery(http::Context& c) const {
  db::QueryOption option = router::request::QueryOptionOf(c);
  const std::string user_id = Caller(c);
  logic::Page page = messages_->ReadQuery(c.Values(), http::GetProjectID(c), user_id, std::move(option));
  c.Header("Count", std::to_string(page.count));
  AnswerOK(c);
}

}  // namespace message::handler
