#include "core/dashboard_version/handler.h"

#include "core/router/request_kit.h"
#include "lib/auth/token_check.h"
#include "lib/entity/kinds.h"
#include "lib/http/helpers.h"
#include "lib/util/loose_values.h"

namespace dashboard_version::handler {

using router::request::Answer;

namespace {

json::object VersionDocOf(json::value body, bool patch) {
  if (patch && body.is_object()) util::loose::NestingUpdateMerge(&body.get_object());
  return router::request::KindDocOf(std::move(body), entity::DashboardDraftSchema(), {});
}

void AnswerOK(http::Context& c) { http::ResJSON(c, 200, json::object{{"status", "OK"}}); }

}  // namespace

Version::Version(std::shared_ptr<const logic::Versions> versions, std::shared_ptr<const auth::Auther> tokens)
    : versions_(std::move(versions)), tokens_(std::move(tokens)) {}

std::string Version::UserOf(const http::Context& c) const { return auth::RequestCaller(c, *tokens_).user_id; }

void Version::Query(http::Context& c) const {
  Answer(c, [&] {
    const std::string project = http::GetProjectID(c);
    logic::Page page = versions_->Query(c.Values(), project, UserOf(c), router::request::QueryOptionOf(c));
    router::request::AnswerList(c, page.count, std::move(page.docs));
  });
}

void Version::Get(http::Context& c) const {
  Answer(c, [&] {
    const std::string project = http::GetProjectID(c);
    http::ResJSON(c, 200, versions_->Get(c.Values(), project, UserOf(c), c.Param("id")));
  });
}

void Version::Create(http::Context& c) const {
  Answer(c, [&] {
    const std::string project = http::GetProjectID(c);
    json::object doc = VersionDocOf(http::ParseJSON(c), false);
    const std::string id = versions_->Create(c.Values(), project, UserOf(c), std::move(doc));
    http::ResJSON(c, 200, json::object{{"InsertedID", id}});
  });
}

void Version::Update(http::Context& c) const {
  Answer(c, [&] {
    const std::string user = UserOf(c);
    const std::string project = http::GetProjectID(c);
    versions_->Update(c.Values(), project, user, c.Param("id"), VersionDocOf(http::ParseJSON(c), true));
    AnswerOK(c);
  });
}

void Version::Replace(http::Context& c) const {
  Answer(c, [&] {
    const std::string user = UserOf(c);
    const std::string project = http::GetProjectID(c);
    versions_->Replace(c.Values(), project, user, c.Param("id"), VersionDocOf(http::ParseJSON(c), false));
    AnswerOK(c);
  });
}

void Version::Delete(http::Context& c) const {
  Answer(c, [&] {
    const std::string user = UserOf(c);
    versions_->Delete(c.Values(), http::GetProjectID(c), user, c.Param("id"));
    AnswerOK(c);
  });
}

}  // namespace dashboard_version::handler
