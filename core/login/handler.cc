#include "core/login/handler.h"

#include "lib/auth/token_check.h"
#include "lib/errors/response_error.h"
#include "lib/http/cookie.h"
#include "lib/http/headers.h"
#include "lib/http/helpers.h"

namespace login::handler {

namespace {

constexpr const char* kCaptchaCookie = "sessionCaptchaId";

template <class F>
void Answer(http::Context& c, F&& body) {
  try {
    body();
  } catch (...) {
    http::ResError(c, std::current_exception());
  }
}

json::object BodyObject(http::Context& c) {
  json::value body = http::ParseJSON(c);
  if (!body.is_object()) throw errors::New400Response(100020001, "解析请求参数发生错误 - %s", "not an object");
  return std::move(body.get_object());
}

}  // namespace

logic::Client ClientOf(const http::Context& c) {
  logic::Client client;
  client.address = c.ClientIP();
  // Forwarded headers name the client only behind a trusted proxy (TrustedProxies).
  client.remote_addr = client.address;
  client.user_agent = c.GetHeader("User-Agent");
  client.fingerprint = c.GetHeader("X-Fingerprint");
  client.access_path = c.request().headers.Values("X-Access-Path");
  client.request_type = auth::GetRequestType(c);
  return client;
}

void Auth::Captcha(http::Context& c) const {
  Answer(c, [&] {
    auto captcha = logic_->GenerateCaptcha(http::GetCookie(c, kCaptchaCookie).value_or(""));
    if (!captcha.new_key.empty()) {
      http::Cookie cookie;
      cookie.name = kCaptchaCookie;
      cookie.value = captcha.new_key;
      cookie.max_age = 300;
      cookie.path = "/";
      http::SetCookie(c, cookie);
    }
    http::ResJSON(c, 200, captcha.answer);
  });
}

void Auth::Login(http::Context& c) const {
  Answer(c, [&] {
    const json::object body = BodyObject(c);
    const std::string project = http::GetProjectID(c);
    const logic::Client client = ClientOf(c);
    const ctx::Context values = logic::ReadsSettingsOnce(c.Values());
    const std::string typed_name = logic::TextOf(body, "username");
    if (client.request_type != "service") {
      try {
        logic_->VerifyCaptcha(project, http::GetCookie(c, kCaptchaCookie).value_or(""), client, body);
      } catch (const std::exception&) {
        logic_->WriteLoginLog(values, project, client.remote_addr, "登录失败", "", typed_name, "验证码错误", {});
        throw;
      }
    }
    entity::Row user, refused;
    try {
      user = logic_->Verify(values, project, client, body, &refused);
    } catch (const std::exception& e) {
      std::string detail = e.what();
      if (detail == "无用户数据" || detail == "No User Data") detail = "用户不存在，请重新输入";
      const std::string id = refused.Text("id");
      logic_->WriteLoginLog(values, project, client.remote_addr, "登录失败", id,
                            id.empty() ? typed_name : refused.Text("name"), detail, {});
      throw;
    }
    json::object result;
    try {
      result = logic_->Login(values, project, client, user);
    } catch (const std::exception& e) {
      logic_->WriteLoginLog(values, project, client.remote_addr, "登录失败", "", "", e.what(), {});
      throw;
    }
    c.Header("Token", logic::TextOf(result, "token"));
    http::ResJSON(c, 200, result);
  });
}

void Auth::RefreshToken(http::Context& c) const {
  Answer(c, [&] {
    const auto info = logic_->RefreshToken(c.Values(), http::GetProjectID(c), http::GetToken(c), ClientOf(c));
    http::ResJSONOrdered(c, 200, info.ToJSON());
  });
}

void Auth::AppToken(http::Context& c) const {
  Answer(c, [&] {
    const std::string project = http::GetProjectID(c);
    const entity::Row app = logic_->VerifyApp(c.Values(), project, c.Query("appkey"), c.Query("appsecret"));
    const json::object answer = logic_->LoginApp(c.Values(), project, ClientOf(c), app);
    c.Header("Token", logic::TextOf(answer, "token"));
    http::ResJSONOrdered(c, 200, answer);
  });
}

void Auth::ProjectToken(http::Context& c) const {
  Answer(c, [&] {
    const json::object body = BodyObject(c);
    const json::object result = logic_->GetProjectTokenFromVsk(c.Values(), http::GetProjectID(c), c.ClientIP(),
                                                               logic::TextOf(body, "portalToken"));
    c.Header("Token", logic::TextOf(result, "token"));
    http::ResJSON(c, 200, result);
  });
}

void Auth::Logout(http::Context& c) const {
  Answer(c, [&] {
    logic_->Logout(c.Values(), http::GetProjectID(c), http::GetToken(c), c.ClientIP());
    http::ResOK(c);
  });
}

void Auth::Languages(http::Context& c) const {
  Answer(c, [&] { http::ResJSONOrdered(c, 200, json::Parse(LanguageList())); });
}

void Auth::GetCurrentUserInfo(http::Context& c) const {
  Answer(c, [&] {
    const std::string project = http::GetProjectID(c);
    // A project without users yet tells the front end so, whoever asks ("无用户数据").
    if (logic_->UserCount(c.Values(), project) == 0) {
      c.Data(204, "application/json; charset=utf-8", "");
      return;
    }
    const auth::TokenOwner owner = auth::RequestCaller(c, logic_->tokens());
    http::ResJSON(c, 200, logic_->GetCurrentUserInfo(c.Values(), project, owner.user_id));
  });
}

void Auth::ModifyCurrentUserInfo(http::Context& c) const {
  Answer(c, [&] {
    const json::object body = BodyObject(c);
    const std::string project = http::GetProjectID(c);
    const auth::TokenOwner owner = auth::RequestCaller(c, logic_->tokens());
    http::ResJSON(c, 200, logic_->ModifyCurrentUserInfo(c.Values(), project, owner.user_id, body));
  });
}

}  // namespace login::handler
