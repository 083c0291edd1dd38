#include "core/component/handler.h"

#include "core/router/request_kit.h"
#include "lib/auth/token_check.h"
#include "lib/entity/kinds.h"
#include "lib/errors/response_error.h"
#include "lib/http/helpers.h"
#include "lib/util/loose_values.h"

namespace component::handler {

using router::request::Answer;

namespace {

json::object ComponentDocOf(json::value body, bool patch) {
  if (patch && body.is_object()) util::loose::NestingUpdateMerge(&body.get_object());
  return router::request::KindDocOf(std::move(body), entity::ComponentSchema(), {});
}

void AnswerOK(http::Context& c) { http::ResJSON(c, 200, json::object{{"status", "OK"}}); }

}  // namespace

Component::Component(std::shared_ptr<const logic::Components> components, std::shared_ptr<const auth::Auther> tokens)
    : components_(std::move(components)), tokens_(std::move(tokens)) {}

std::string Component::UserOf(const http::Context& c) const { return auth::RequestCaller(c, *tokens_).user_id; }

void Component::Query(http::Context& c) const {
  Answer(c, [&] {
    db::QueryOption option = router::request::QueryOptionOf(c);
    const std::string user = UserOf(c);
    logic::Page page = components_->Query(c.Values(), http::GetProjectID(c), user, std::move(option));
    router::request::AnswerList(c, page.count, std::move(page.docs));
  });
}

void Component::Get(http::Context& c) const {
  Answer(c, [&] {
    const std::string user = UserOf(c);
    http::ResJSON(c, 200, components_->Get(c.Values(), http::GetProjectID(c), user, c.Param("id")));
  });
}

void Component::Create(http::Context& c) const {
  Answer(c, [&] {
    json::object doc = ComponentDocOf(http::ParseJSON(c), false);
    const std::string user = UserOf(c);
    const std::string id = components_->Create(c.Values(), http::GetProjectID(c), user, std::move(doc));
    http::ResJSON(c, 200, json::object{{"InsertedID", id}});
  });
}

void Component::Update(http::Context& c) const {
  Answer(c, [&] {
    const std::string user = UserOf(c);
    json::object doc = ComponentDocOf(http::ParseJSON(c), true);
    components_->Update(c.Values(), http::GetProjectID(c), user, c.Param("id"), std::move(doc));
    AnswerOK(c);
  });
}

void Component::Replace(http::Context& c) const {
  Answer(c, [&] {
    const std::string user = UserOf(c);
    json::object doc = ComponentDocOf(http::ParseJSON(c), false);
    components_->Replace(c.Values(), http::GetProjectID(c), user, c.Param("id"), std::move(doc));
    AnswerOK(c);
  });
}

void Component::Delete(http::Context& c) const {
  Answer(c, [&] {
    const std::string user = UserOf(c);
    components_->Delete(c.Values(), http::GetProjectID(c), user, c.Param("id"));
    AnswerOK(c);
  });
}

void Component::Package(http::Context& c) const {
  Answer(c, [&] {
    UserOf(c);
    throw errors::NewResponse(501, 501, nullptr, "组件包需要媒体库, 媒体库尚未接入");
  });
}

}  // namespace component::handler
