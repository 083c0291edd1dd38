#include "core/oauth_app/handler.h"

#include "core/router/request_kit.h"
#include "lib/entity/kinds.h"
#include "lib/http/helpers.h"
#include "lib/util/loose_values.h"

namespace oauth_app::handler {

namespace request = router::request;

namespace {

// The body as a record document; a PATCH body's dotted keys set their nested path first.
json::object RecordDocOf(json::value body, bool patch) {
  if (patch && body.is_object()) util::loose::NestingUpdateMerge(&body.get_object());
  return request::KindDocOf(std::move(body), entity::OauthAppSchema(), {});
}

}  // namespace

OauthApp::OauthApp(std::shared_ptr<const logic::OauthApp> records) : records_(std::move(records)) {}

void OauthApp::Create(http::Context& c) const {
  json::object doc = RecordDocOf(request::Body(c), false);
  records_->Create(c.Values(), request::Project(c), doc);
  request::AnswerInserted(c, doc.at("id"));
}

void OauthApp::Delete(http::Context& c) const {
  records_->Delete(c.Values(), request::Project(c), request::Param(c));
  request::AnswerStatusOK(c);
}

void OauthApp::Update(http::Context& c) const {
  records_->Update(c.Values(), request::Project(c), request::Param(c), RecordDocOf(request::Body(c), true));
  request::AnswerStatusOK(c);
}

void OauthApp::Replace(http::Context& c) const {
  records_->Replace(c.Values(), request::Project(c), request::Param(c), RecordDocOf(request::Body(c), false));
  request::AnswerStatusOK(c);
}

void OauthApp::Get(http::Context& c) const {
  http::ResJSON(c, 200, records_->Get(c.Values(), request::Project(c), request::Param(c)));
}

void OauthApp::Query(http::Context& c) const {
  logic::Page page = records_->Query(c.Values(), request::Project(c), request::QueryOptionOf(c));
  request::AnswerList(c, page.count, std::move(page.docs));
}

}  // namespace oauth_app::handler
