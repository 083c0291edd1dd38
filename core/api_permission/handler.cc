#include "core/api_permission/handler.h"

#include "core/router/request_kit.h"
#include "lib/entity/kinds.h"
#include "lib/http/helpers.h"
#include "lib/util/loose_values.h"

namespace api_permission::handler {

namespace request = router::request;

namespace {

// The body as a record document; a PATCH body's dotted keys set their nested path first.
json::object RecordDocOf(json::value body, bool patch) {
  if (patch && body.is_object()) util::loose::NestingUpdateMerge(&body.get_object());
  return request::KindDocOf(std::move(body), entity::APIPermissionSchema(), {});
}

}  // namespace

APIPermission::APIPermission(std::shared_ptr<const logic::APIPermission> records) : records_(std::move(records)) {}

void APIPermission::Create(http::Context& c) const {
  json::object doc = RecordDocOf(request::Body(c), false);
  records_->Create(c.Values(), request::Project(c), doc);
  request::AnswerInserted(c, doc.at("id"));
}

void APIPermission::Delete(http::Context& c) const {
  records_->Delete(c.Values(), request::Project(c), request::Param(c));
  request::AnswerStatusOK(c);
}

void APIPermission::Update(http::Context& c) const {
  records_->Update(c.Values(), request::Project(c), request::Param(c), RecordDocOf(request::Body(c), true));
  request::AnswerStatusOK(c);
}

void APIPermission::Replace(http::Context& c) const {
  records_->Replace(c.Values(), request::Project(c), request::Param(c), RecordDocOf(request::Body(c), false));
  request::AnswerStatusOK(c);
}

void APIPermission::Get(http::Context& c) const {
  http::ResJSON(c, 200, records_->Get(c.Values(), request::Project(c), request::Param(c)));
}

void APIPermission::Query(http::Context& c) const {
  logic::Page page = records_->Query(c.Values(), request::Project(c), request::QueryOptionOf(c));
  request::AnswerList(c, page.count, std::move(page.docs));
}

}  // namespace api_permission::handler
