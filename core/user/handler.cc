#include "core/user/handler.h"

#include "core/user/logic_support.h"
#include "lib/auth/token_check.h"
#include "lib/entity/kinds.h"
#include "lib/crypto/random_id.h"
#include "lib/errors/response_error.h"
#include "lib/http/helpers.h"

namespace user::handler {

namespace {

// Runs the handler body and answers what it throws.
template <class F>
void Answer(http::Context& c, F&& body) {
  try {
    body();
  } catch (...) {
    http::ResError(c, std::current_exception());
  }
}

// An approval notice on "/core/user": status 200 with the error record itself as body.
void AnswerNotice(http::Context& c, const errors::ResponseError& e) {
  http::ResJSON(c, 200,
                json::object{{"Code", e.code()},
                             {"Message", e.message()},
                             {"StatusCode", e.status_code()},
                             {"ERR", json::object()},
                             {"Field", ""},
                             {"Data", json::object()}});
}

db::QueryOption QueryOf(const http::Context& c) {
  json::value v = http::ParseQueryJSON(c, "query");
  if (v.is_null()) return {};
  return db::QueryOption::FromJson(v);
}

}  // namespace

User::User(std::shared_ptr<logic::User> users, std::shared_ptr<const auth::Auther> tokens, bool app,
           std::shared_ptr<const logic::LoginVerifierSlot> login)
    : users_(std::move(users)), tokens_(std::move(tokens)), app_(app), login_(std::move(login)) {}

logic::Caller User::CallerOf(const http::Context& c) const {
  logic::Caller caller;
  caller.user_id = auth::RequestCaller(c, *tokens_).user_id;
  caller.remote_addr = c.ClientIP();
  caller.request_type = auth::GetRequestType(c);
  return caller;
}

void User::Register(http::Context& c) const {
  Answer(c, [&] {
    const std::string project = http::GetProjectID(c);
    json::value body = http::ParseJSON(c);
    if (!body.is_object()) throw errors::New400Response(100020001, "解析请求参数发生错误");
    auto done = users_->RegisterAdmin(c.Values(), project, c.ClientIP(), std::move(body.get_object()));
    c.Header("Token", done.token);
    http::ResJSON(c, 200, done.login);
  });
}

void User::Query(http::Context& c) const {
  Answer(c, [&] {
    db::QueryOption option = QueryOf(c);
    const std::string project = http::GetProjectID(c);
    const logic::Caller caller = CallerOf(c);
    option.filter["type"] = app_ ? json::value("app") : json::value(nullptr);
    auto page = users_->QueryV2(c.Values(), project, caller, std::move(option));
    c.Header("Count", std::to_string(page.count));
    // Built in place as the answer's value: the documents move in and are not copied again.
    json::value list(boost::json::array_kind);
    json::array& docs = list.get_array();
    docs.reserve(page.docs.size());
    for (auto& d : page.docs) docs.emplace_back(std::move(d));
    http::ResJSON(c, 200, list);
  });
}

void User::Get(http::Context& c) const {
  Answer(c, [&] {
    const std::string project = http::GetProjectID(c);
    http::ResJSON(c, 200, users_->GetV2(c.Values(), project, CallerOf(c), c.Param("id")));
  });
}

void User::Create(http::Context& c) const {
  Answer(c, [&] {
    const std::string project = http::GetProjectID(c);
    json::value body = http::ParseJSON(c);
    if (!body.is_object()) throw errors::New400Response(100020001, "解析请求参数发生错误");
    json::object& doc = body.get_object();
    if (!doc.contains("id")) doc["id"] = crypto::NewObjectID();
    const logic::Caller caller = CallerOf(c);
    if (app_) doc["type"] = "app";
    try {
      const std::string id = users_->Create(c.Values(), project, caller, doc);
      http::ResJSON(c, 200, json::object{{"InsertedID", id}});
    } catch (const errors::ResponseError& e) {
      if (!app_ && e.field() == "examineFlag") {
        AnswerNotice(c, e);
        return;
      }
      throw;
    }
  });
}

void User::Update(http::Context& c) const {
  Answer(c, [&] {
    json::value body = http::ParseJSON(c);
    if (!body.is_object()) throw errors::New400Response(100020001, "解析请求参数发生错误");
    const std::string project = http::GetProjectID(c);
    try {
      users_->Update(c.Values(), project, CallerOf(c), c.Param("id"), std::move(body.get_object()));
    } catch (const errors::ResponseError& e) {
      if (!app_ && e.field() == "examineFlag") {
        AnswerNotice(c, e);
        return;
      }
      throw;
    }
    http::ResOK(c);
  });
}

void User::Replace(http::Context& c) const {
  Answer(c, [&] {
    json::value body = http::ParseJSON(c);
    if (!body.is_object()) throw errors::New400Response(100020001, "解析请求参数发生错误");
    const std::string project = http::GetProjectID(c);
    users_->Replace(c.Values(), project, CallerOf(c), c.Param("id"), std::move(body.get_object()));
    http::ResOK(c);
  });
}

void User::Delete(http::Context& c) const {
  Answer(c, [&] {
    const std::string project = http::GetProjectID(c);
    users_->Delete(c.Values(), project, CallerOf(c), c.Param("id"));
    http::ResOK(c);
  });
}

void User::ChangePassword(http::Context& c) const {
  Answer(c, [&] {
    const std::string project = http::GetProjectID(c);
    json::value body = http::ReadJSONBody(c);
    if (!body.is_object()) throw errors::New400Response(100020001, "解析请求参数发生错误");
    users_->ChangeOwnPassword(c.Values(), project, CallerOf(c), body.get_object(),
                              login_ ? login_->verifier.get() : nullptr, c.request().headers.Values("X-Access-Path"));
    http::ResJSON(c, 200, json::string("传入参数中旧密码正确"));
  });
}

void User::Check(http::Context& c) const {
  Answer(c, [&] {
    json::value body = http::ParseJSON(c);
    if (!body.is_object()) throw errors::New400Response(100020001, "解析请求参数发生错误");
    const std::string project = http::GetProjectID(c);
    const auto verifier = login_ ? login_->verifier : nullptr;
    if (!verifier) throw errors::New400Response(400, "登录校验未启用");
    std::string peer = c.request().remote_addr;
    if (const size_t colon = peer.rfind(':'); colon != std::string::npos) peer.resize(colon);
    if (peer.size() > 2 && peer.front() == '[' && peer.back() == ']') peer = peer.substr(1, peer.size() - 2);
    const entity::Row user = verifier->Verify(c.Values(), project, peer, c.GetHeader("User-Agent"),
                                              c.request().headers.Values("X-Access-Path"), body.get_object());
    json::object doc = entity::UserSchemaNoStruct().RowJson(user);
    logic::DropSecrets(doc);
    http::ResJSON(c, 200, doc);
  });
}

}  // namespace user::handler
