#include "core/component/handler.h"

#include "core/router/request_kit.h"
#include "lib/entity/kinds.h"
#include "lib/errors/response_error.h"
#include "lib/http/helpers.h"

namespace component::handler {

namespace request = router::request;

Component::Component(std::shared_ptr<const logic::Components> components, std::shared_ptr<const auth::Auther> tokens)
    : components_(std::move(components)), tokens_(std::move(tokens)) {}

void Component::Query(http::Context& c) const {
  db::QueryOption option = request::QueryOptionOf(c);
  const std::string user = request::CallerId(c, *tokens_);
  logic::Page page = components_->Query(request::Values(c), request::Project(c), user, std::move(option));
  request::AnswerList(c, page.count, std::move(page.docs));
}

void Component::Get(http::Context& c) const {
  const std::string user = request::CallerId(c, *tokens_);
  http::ResJSON(c, 200, components_->Get(request::Values(c), request::Project(c), user, request::Param(c)));
}

void Component::Create(http::Context& c) const {
  json::object doc = request::RecordBody(c, entity::ComponentSchema(), false);
  const std::string user = request::CallerId(c, *tokens_);
  request::AnswerInserted(c, components_->Create(request::Values(c), request::Project(c), user, std::move(doc)));
}

void Component::Update(http::Context& c) const {
  const std::string user = request::CallerId(c, *tokens_);
  json::object doc = request::RecordBody(c, entity::ComponentSchema(), true);
  components_->Update(request::Values(c), request::Project(c), user, request::Param(c), std::move(doc));
  request::AnswerStatusOK(c);
}

void Component::Replace(http::Context& c) const {
  const std::string user = request::CallerId(c, *tokens_);
  json::object doc = request::RecordBody(c, entity::ComponentSchema(), false);
  components_->Replace(request::Values(c), request::Project(c), user, request::Param(c), std::move(doc));
  request::AnswerStatusOK(c);
}

void Component::Delete(http::Context& c) const {
  const std::string user = request::CallerId(c, *tokens_);
  components_->Delete(request::Values(c), request::Project(c), user, request::Param(c));
  request::AnswerStatusOK(c);
}

void Component::Package(http::Context& c) const {
  request::CallerId(c, *tokens_);
  throw errors::NewResponse(501, 501, nullptr, "组件包需要媒体库, 媒体库尚未接入");
}

}  // namespace component::handler
