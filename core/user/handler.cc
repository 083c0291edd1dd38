/*
 * Turns HTTP requests into calls of the user logic: project, caller and body are taken from the
 * request, handed on, and the result is written as the answer. One class serves two route groups,
 * and app_ decides where they differ: the type a list is filtered by, the type a new row gets, and
 * how an approval notice is answered. Refusals are thrown and left to the route table, except for
 * the notices WithNotice catches.
 */
#include "core/user/handler.h"

#include "core/frame/ports/login_verifier.h"
#include "core/router/request_kit.h"
#include "core/user/logic_support.h"
#include "core/user/reads.h"
#include "lib/entity/kinds.h"
#include "lib/crypto/random_id.h"
#include "lib/errors/response_error.h"
#include "lib/http/helpers.h"
#include "lib/http/request.h"

namespace user::handler {

namespace request = router::request;

namespace {

// An approval notice on "/core/user": status 200 with the error record itself as body.
void AnswerNotice(http::Context& c, const errors::ResponseError& e) {
  // The error's own field, "examineFlag" on this path, is not passed on: Field goes out blank.
  http::ResJSON(c, 200,
                json::object{{"Code", e.code()},
                             {"Message", e.message()},
                             {"StatusCode", e.status_code()},
                             {"ERR", json::object()},
                             {"Field", ""},
                             {"Data", json::object()}});
}

// Runs a write of "/core/user": an approval notice it throws is answered as a notice; any
// other refusal, and every refusal on "/core/app", goes on to the route table's answer.
template <class F>
void WithNotice(http::Context& c, bool app, F&& write) {
  try {
    // The callers' lambdas answer only after their logic call has returned, so a notice thrown by
    // that call finds no success answer written.
    write();
  } catch (const errors::ResponseError& e) {
    if (app || e.field() != "examineFlag") throw;
    AnswerNotice(c, e);
  }
}

}  // namespace

User::User(std::shared_ptr<logic::User> users, std::shared_ptr<const auth::Auther> tokens, bool app,
           std::shared_ptr<const frame::ports::LoginVerifier> login)
    : users_(std::move(users)), tokens_(std::move(tokens)), app_(app), login_(std::move(login)) {}

logic::Caller User::CallerOf(const http::Context& c) const { return request::CallerAs<logic::Caller>(c, *tokens_); }

void User::Register(http::Context& c) const {
  const std::string project = request::Project(c);
  const logic::Registrant who{http::GetToken(c), request::ClientIP(c)};
  // Who registers is decided before the body is read or anything of the project made.
  users_->AdmitRegistration(request::Values(c), project, who);
  json::object body = request::BodyDoc(c);
  auto done = users_->RegisterAdmin(request::Values(c), project, who.address, std::move(body));
  // The login body carries the same token, so a client may take it from either place.
  request::SetHeader(c, "Token", done.token);
  http::ResJSON(c, 200, done.login);
}

void User::Query(http::Context& c) const {
  db::QueryOption option = request::QueryOptionOf(c);
  const std::string project = request::Project(c);
  const logic::Caller caller = CallerOf(c);
  // Set after the query is parsed, so a type in the client's own filter is overwritten on both
  // groups.
  option.filter["type"] = app_ ? json::value("app") : json::value(nullptr);
  auto page = users_->QueryV2(request::Values(c), project, caller, std::move(option));
  request::AnswerList(c, page.count, std::move(page.docs));
}

void User::Get(http::Context& c) const {
  const std::string project = request::Project(c);
  http::ResJSON(c, 200, users_->GetV2(request::Values(c), project, CallerOf(c), request::Param(c)));
}

void User::Create(http::Context& c) const {
  const std::string project = request::Project(c);
  json::object doc = request::BodyDoc(c);
  // A client may choose the id; a key that is present counts as chosen, whatever its value.
  if (!doc.contains("id")) doc["id"] = crypto::NewObjectID();
  const logic::Caller caller = CallerOf(c);
  if (app_) doc["type"] = "app";
  WithNotice(c, app_, [&] { request::AnswerInserted(c, users_->Create(request::Values(c), project, caller, doc)); });
}

void User::Update(http::Context& c) const {
  json::object body = request::BodyDoc(c);
  const std::string project = request::Project(c);
  WithNotice(c, app_, [&] {
    // The body can be moved because WithNotice runs the lambda just once.
    users_->Update(request::Values(c), project, CallerOf(c), request::Param(c), std::move(body));
    http::ResOK(c);
  });
}

void User::Replace(http::Context& c) const {
  json::object body = request::BodyDoc(c);
  const std::string project = request::Project(c);
  users_->Replace(request::Values(c), project, CallerOf(c), request::Param(c), std::move(body));
  http::ResOK(c);
}

void User::Delete(http::Context& c) const {
  const std::string project = request::Project(c);
  users_->Delete(request::Values(c), project, CallerOf(c), request::Param(c));
  http::ResOK(c);
}

void User::ChangePassword(http::Context& c) const {
  const std::string project = request::Project(c);
  json::object body = request::RawBodyDoc(c);
  // login_ may be null: the logic then gets a null pointer and the route still works, whereas
  // Check refuses.
  users_->ChangeOwnPassword(request::Values(c), project, CallerOf(c), body, login_.get(),
                            request::RawRequest(c).headers.Values("X-Access-Path"));
  // Checking a password and changing it get this same answer.
  http::ResJSON(c, 200, json::string("传入参数中旧密码正确"));
}

void User::Check(http::Context& c) const {
  json::object body = request::BodyDoc(c);
  const std::string project = request::Project(c);
  if (!login_) throw errors::New400Response(400, "登录校验未启用");
  std::string peer = request::RawRequest(c).remote_addr;
  // Cuts the port at the last colon, since a bracketed IPv6 host has colons of its own:
  // "[v6]:5000" becomes "[v6]" here and "v6" by the next line.
  if (const size_t colon = peer.rfind(':'); colon != std::string::npos) peer.resize(colon);
  if (peer.size() > 2 && peer.front() == '[' && peer.back() == ']') peer = peer.substr(1, peer.size() - 2);
  const entity::Row user = login_->Verify(request::Values(c), project, peer, request::Header(c, "User-Agent"),
                                            request::RawRequest(c).headers.Values("X-Access-Path"), body);
  // The verified row can still hold the password hash and the old passwords, so DropSecrets has to
  // run before the answer is written.
  json::object doc = entity::UserSchemaNoStruct().RowJson(user);
  logic::DropSecrets(doc);
  http::ResJSON(c, 200, doc);
}

}  // namespace user::handler
