#include "core/catalog/handler.h"

#include "core/router/request_kit.h"
#include "lib/auth/token_check.h"
#include "lib/entity/kinds.h"
#include "lib/http/helpers.h"
#include "lib/util/loose_values.h"

namespace catalog::handler {

using router::request::Answer;

namespace {

json::object CatalogDocOf(json::value body, bool patch) {
  if (patch && body.is_object()) util::loose::NestingUpdateMerge(&body.get_object());
  return router::request::KindDocOf(std::move(body), entity::CatalogSchema(), {});
}

void AnswerOK(http::Context& c) { http::ResJSON(c, 200, json::object{{"status", "OK"}}); }

}  // namespace

Catalog::Catalog(std::shared_ptr<const logic::Catalogs> catalogs, std::shared_ptr<const auth::Auther> tokens)
    : catalogs_(std::move(catalogs)), tokens_(std::move(tokens)) {}

std::string Catalog::UserOf(const http::Context& c) const { return auth::RequestCaller(c, *tokens_).user_id; }

void Catalog::Query(http::Context& c) const {
  Answer(c, [&] {
    logic::Page page = catalogs_->Query(c.Values(), http::GetProjectID(c), router::request::QueryOptionOf(c));
    router::request::AnswerList(c, page.count, std::move(page.docs));
  });
}

void Catalog::Get(http::Context& c) const {
  Answer(c, [&] { http::ResJSON(c, 200, catalogs_->Get(c.Values(), http::GetProjectID(c), c.Param("id"))); });
}

void Catalog::Create(http::Context& c) const {
  Answer(c, [&] {
    json::object doc = CatalogDocOf(http::ParseJSON(c), false);
    const std::string project = http::GetProjectID(c);
    const std::string id = catalogs_->Create(c.Values(), project, UserOf(c), std::move(doc));
    http::ResJSON(c, 200, json::object{{"InsertedID", id}});
  });
}

void Catalog::Update(http::Context& c) const {
  Answer(c, [&] {
    UserOf(c);
    json::object fields = CatalogDocOf(http::ParseJSON(c), true);
    catalogs_->Update(c.Values(), http::GetProjectID(c), c.Param("id"), std::move(fields));
    AnswerOK(c);
  });
}

void Catalog::Replace(http::Context& c) const {
  Answer(c, [&] {
    UserOf(c);
    json::object doc = CatalogDocOf(http::ParseJSON(c), false);
    catalogs_->Replace(c.Values(), http::GetProjectID(c), c.Param("id"), std::move(doc));
    AnswerOK(c);
  });
}

void Catalog::Delete(http::Context& c) const {
  Answer(c, [&] {
    const std::string user = UserOf(c);
    const std::vector<std::string> ids =
        catalogs_->Delete(c.Values(), http::GetProjectID(c), user, c.Param("id"), c.Query("cascade"));
    json::array out;
    for (const auto& id : ids) out.emplace_back(id);
    http::ResJSON(c, 200, json::object{{"ids", std::move(out)}});
  });
}

}  // namespace catalog::handler
