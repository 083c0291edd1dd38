#include "core/setting/handler.h"

#include "lib/auth/token_check.h"
#include "lib/errors/response_error.h"
#include "lib/http/helpers.h"
#include "lib/util/loose_values.h"

namespace setting::handler {

namespace {

constexpr int64_t kTokenRefused = 123456789;

template <class F>
void Answer(http::Context& c, F&& body) {
  try {
    body();
  } catch (...) {
    http::ResError(c, std::current_exception());
  }
}

db::QueryOption OptionOf(const http::Context& c) {
  const std::string text = c.Query("query");
  if (text.empty()) return {};
  return db::QueryOption::FromJson(json::Parse(text));
}

json::object BodyDocument(http::Context& c) {
  json::value body = http::ParseJSON(c);
  if (!body.is_object()) throw errors::New400Response(100020001, "解析请求参数发生错误");
  return std::move(body.get_object());
}

void AnswerFound(http::Context& c, const logic::Found& found) {
  c.Header("Count", std::to_string(found.count));
  http::ResJSON(c, 200, found.doc);
}

}  // namespace

Setting::Setting(std::shared_ptr<const logic::Document> reads, std::shared_ptr<const logic::Writes> writes,
                 std::shared_ptr<const logic::Access> access, std::shared_ptr<const auth::Auther> tokens)
    : reads_(std::move(reads)), writes_(std::move(writes)), access_(std::move(access)), tokens_(std::move(tokens)) {}

std::string Setting::CallerOf(const http::Context& c) const {
  try {
    return auth::RequestCaller(c, *tokens_).user_id;
  } catch (...) {
    throw errors::Wrap400Err(std::current_exception(), kTokenRefused);
  }
}

void Setting::RequireAdministrator(const http::Context& c, const std::string& project) const {
  if (!access_->Privileged(c.Values(), project, CallerOf(c))) throw errors::ErrNoPerm;
}

void Setting::Create(http::Context& c) const {
  Answer(c, [&] {
    const std::string project = http::GetProjectID(c);
    json::object doc = BodyDocument(c);
    RequireAdministrator(c, project);
    const json::object stored = writes_->Create(c.Values(), project, std::move(doc));
    http::ResJSON(c, 200, json::object{{"InsertedID", stored.at("id")}});
  });
}

void Setting::Update(http::Context& c) const {
  Answer(c, [&] {
    const std::string project = http::GetProjectID(c);
    json::object patch = BodyDocument(c);
    util::loose::NestingUpdateMerge(&patch);
    RequireAdministrator(c, project);
    writes_->Update(c.Values(), project, patch);
    http::ResJSON(c, 200, json::object{{"status", "OK"}});
  });
}

void Setting::Query(http::Context& c) const {
  Answer(c, [&] {
    const std::string project = http::GetProjectID(c);
    if (http::GetToken(c).empty()) {
      c.Header("Count", "0");
      http::ResJSON(c, 200, json::object());
      return;
    }
    const std::string user_id = CallerOf(c);
    db::QueryOption option = OptionOf(c);
    const auto secrets =
        access_->Privileged(c.Values(), project, user_id) ? logic::Secrets::kClear : logic::Secrets::kMasked;
    AnswerFound(c, reads_->Query(c.Values(), project, std::move(option), secrets));
  });
}

void Setting::QuerySafe(http::Context& c) const {
  Answer(c, [&] {
    const std::string project = http::GetProjectID(c);
    AnswerFound(c, reads_->QuerySafe(c.Values(), project, OptionOf(c)));
  });
}

}  // namespace setting::handler
