/*
 * Turns HTTP requests about messages into calls on logic::Message and writes the answers. A
 * handler parses its body or query first, then finds the caller from the token, and passes the
 * request's values, project and id on to the logic. Parsing comes first, so a malformed query to
 * ReadQuery is a 400 even without a token. Errors leave the handlers as exceptions, so a success
 * answer is written only after the logic has returned.
 */
#include "core/message/handler.h"

#include "core/router/request_kit.h"
#include "lib/errors/response_error.h"
#include "lib/http/helpers.h"
#include "lib/util/loose_values.h"

namespace message::handler {

namespace request = router::request;

Message::Message(std::shared_ptr<const logic::Message> messages, std::shared_ptr<const auth::Auther> tokens,
                 ChangeCheck may_change)
    : messages_(std::move(messages)), tokens_(std::move(tokens)), may_change_(std::move(may_change)) {}

std::string Message::Caller(const http::Context& c) const { return request::CallerId(c, *tokens_); }

std::string Message::CallerOrNone(const http::Context& c) const {
  try {
    return Caller(c);
  } catch (const std::exception&) {
    return {};  // no caller, or a token that does not read: the reader sees what everyone may
  }
}

// Caller throws first when there is no valid token, so may_change_ is asked only about a known
// user. An unset may_change_ refuses everyone instead of letting everyone through.
void Message::RequireChanger(const http::Context& c, const std::string& project) const {
  const std::string user_id = Caller(c);
  if (!may_change_ || !may_change_(request::Values(c), project, user_id)) throw errors::ErrNoPerm;
}

void Message::Create(http::Context& c) const {
  json::object doc = request::BodyDoc(c);
  // Called just for its check: it throws without a valid token. The user's id is not needed,
  // because the receivers come from the body.
  Caller(c);
  messages_->Create(request::Values(c), request::Project(c), doc);
  // Create takes doc by reference and fills in an id when the body has no usable one, so "id" is
  // present here.
  request::AnswerInserted(c, doc.at("id"));
}

void Message::Delete(http::Context& c) const {
  const std::string user_id = Caller(c);
  messages_->Delete(request::Values(c), request::Project(c), user_id, request::Param(c));
  request::AnswerStatusOK(c);
}

void Message::Update(http::Context& c) const {
  json::object doc = request::BodyDoc(c);
  // The merge changes doc in place and belongs to PATCH alone; Replace hands the body on as it was
  // read.
  util::loose::NestingUpdateMerge(&doc);
  const std::string project = request::Project(c);
  RequireChanger(c, project);
  messages_->Update(request::Values(c), project, request::Param(c), std::move(doc));
  request::AnswerStatusOK(c);
}

void Message::Replace(http::Context& c) const {
  json::object doc = request::BodyDoc(c);
  const std::string project = request::Project(c);
  RequireChanger(c, project);
  messages_->Replace(request::Values(c), project, request::Param(c), std::move(doc));
  request::AnswerStatusOK(c);
}

void Message::Get(http::Context& c) const {
  http::ResJSON(c, 200, messages_->Get(request::Values(c), request::Project(c), CallerOrNone(c), request::Param(c)));
}

void Message::Query(http::Context& c) const {
  db::QueryOption option = request::QueryOptionOf(c);
  // CallerOrNone gives an empty user id instead of throwing, so the logic must accept an empty
  // user here and in Get.
  logic::Page page = messages_->Query(request::Values(c), request::Project(c), CallerOrNone(c), std::move(option));
  request::AnswerList(c, page.count, std::move(page.docs));
}

void Message::Restore(http::Context& c) const {
  const std::string user_id = Caller(c);
  messages_->Restore(request::Values(c), request::Project(c), user_id, request::Param(c));
  request::AnswerStatusOK(c);
}

void Message::Read(http::Context& c) const {
  const std::string user_id = Caller(c);
  messages_->Read(request::Values(c), request::Project(c), user_id, request::Param(c));
  request::AnswerStatusOK(c);
}

void Message::ReadBatch(http::Context& c) const {
  std::vector<std::string> ids = request::BodyTexts(c);
  const std::string user_id = Caller(c);
  messages_->ReadBatch(request::Values(c), request::Project(c), user_id, ids);
  request::AnswerStatusOK(c);
}

void Message::ReadQuery(http::Context& c) const {
  db::QueryOption option = request::QueryOptionOf(c);
  const std::string user_id = Caller(c);
  logic::Page page = messages_->ReadQuery(request::Values(c), request::Project(c), user_id, std::move(option));
  // The body carries just the status, so the number of matches goes out in a header, set before
  // the answer is written.
  request::SetHeader(c, "Count", std::to_string(page.count));
  request::AnswerStatusOK(c);
}

}  // namespace message::handler
