#include "core/model/handler.h"

#include <string>
#include <vector>

#include "core/router/request_kit.h"
#include "lib/auth/token_check.h"
#include "lib/errors/response_error.h"
#include "lib/http/context.h"
#include "lib/http/helpers.h"

namespace model::handler {

namespace request = router::request;

namespace handler_detail {

// The parameter "query" decoded; a text that is not JSON of the expected shape is the
// shared bad request carrying the decoder's message.
json::value QueryParam(const http::Context& c) { return http::ParseQueryJSON(c, "query"); }

json::object MapParam(const http::Context& c) {
  json::value v = QueryParam(c);
  if (v.is_null()) return {};
  if (!v.is_object()) {
    throw errors::NewResponse(400, errors::ErrBadRequest.code(), json::object(), "query参数不是JSON对象");
  }
  return std::move(v.get_object());
}

[[noreturn]] void ThrowBodyShape() { throw errors::New400Response(100020001, "解析请求参数发生错误"); }

std::vector<std::string> BodyTexts(http::Context& c) {
  json::value body = http::ParseJSON(c);
  if (!body.is_array()) ThrowBodyShape();
  std::vector<std::string> out;
  for (const auto& v : body.get_array()) {
    if (!v.is_string()) ThrowBodyShape();
    out.emplace_back(v.get_string());
  }
  return out;
}

json::array ToArray(std::vector<json::object> docs) {
  json::array out;
  out.reserve(docs.size());
  for (auto& d : docs) out.push_back(std::move(d));
  return out;
}

// The PATCH path value without its leading "/", and for an id change without the first
// "/change/".
std::string WithoutFirst(std::string path, std::string_view part) {
  if (auto at = path.find(part); at != std::string::npos) path.erase(at, part.size());
  return path;
}

}  // namespace handler_detail

using namespace handler_detail;

TableSchema::TableSchema(std::shared_ptr<logic::TableSchema> models, std::shared_ptr<const auth::Auther> tokens)
    : models_(std::move(models)), tokens_(std::move(tokens)) {}

std::string TableSchema::UserOf(const http::Context& c) const { return auth::RequestCaller(c, *tokens_).user_id; }

logic::Caller TableSchema::CallerOf(const http::Context& c) const {
  logic::Caller caller;
  caller.user_id = UserOf(c);
  caller.remote_addr = c.ClientIP();
  caller.request_type = auth::GetRequestType(c);
  return caller;
}

void TableSchema::Query(http::Context& c) const {
  const std::string project = request::Project(c);
  db::QueryOption option = request::QueryOptionOf(c);
  const std::string user = UserOf(c);
  logic::Page page = models_->Query(c.Values(), project, user, std::move(option));
  c.Header("Count", std::to_string(page.total));
  http::ResJSON(c, 200, ToArray(std::move(page.models)));
}

void TableSchema::Get(http::Context& c) const {
  const std::string project = request::Project(c);
  const std::string user = UserOf(c);
  http::ResJSON(c, 200, models_->Get(c.Values(), project, request::Param(c), user));
}

void TableSchema::Create(http::Context& c) const {
  json::object doc = request::BodyDoc(c);
  const logic::Caller caller = CallerOf(c);
  const std::string project = request::Project(c);
  http::ResJSON(c, 200, models_->Create(c.Values(), project, caller, std::move(doc)));
}

void TableSchema::Replace(http::Context& c) const {
  json::object doc = request::BodyDoc(c);
  const std::string project = request::Project(c);
  const std::string id = request::Param(c);
  models_->Replace(c.Values(), project, CallerOf(c), id, std::move(doc));
  http::ResOK(c);
}

void TableSchema::GetHandler(http::Context& c) const {
  if (request::Param(c).find("change/") != std::string::npos) {
    Change(c);
  } else {
    Update(c);
  }
}

void TableSchema::Update(http::Context& c) const {
  json::object doc = request::BodyDoc(c);
  const std::string project = request::Project(c);
  const std::string id = WithoutFirst(request::Param(c), "/");
  models_->Update(c.Values(), project, CallerOf(c), id, std::move(doc));
  http::ResOK(c);
}

void TableSchema::Change(http::Context& c) const {
  json::object doc = request::BodyDoc(c);
  const std::string project = request::Project(c);
  const std::string id = WithoutFirst(request::Param(c), "/change/");
  models_->CheckWriter(c.Values(), project, CallerOf(c), id);
  models_->Change(c.Values(), project, id, doc);
  http::ResOK(c);
}

void TableSchema::Delete(http::Context& c) const {
  const std::string project = request::Project(c);
  const logic::Caller caller = CallerOf(c);
  models_->Delete(c.Values(), project, caller, request::Param(c));
  http::ResOK(c);
}

void TableSchema::FindTagByID(http::Context& c) const {
  const std::string project = request::Project(c);
  http::ResJSON(c, 200, models_->FindTagByID(c.Values(), project, request::Param(c)).ToJSON());
}

void TableSchema::FindCommandsByID(http::Context& c) const {
  const std::string project = request::Project(c);
  http::ResJSON(c, 200, models_->FindCommandsByID(c.Values(), project, request::Param(c)));
}

void TableSchema::FindCommandsByIDs(http::Context& c) const {
  const std::string project = request::Project(c);
  const std::vector<std::string> ids = BodyTexts(c);
  http::ResJSON(c, 200, models_->FindCommandsByIDs(c.Values(), project, ids));
}

void TableSchema::GetChildTable(http::Context& c) const {
  const std::string project = request::Project(c);
  http::ResJSON(c, 200, models_->GetChildTable(c.Values(), project, request::Param(c)));
}

void TableSchema::GetParentTable(http::Context& c) const {
  const std::string project = request::Project(c);
  http::ResJSON(c, 200, models_->GetParentTable(c.Values(), project, request::Param(c)));
}

void TableSchema::GetTableRelations(http::Context& c) const {
  const std::string project = request::Project(c);
  const std::string type = c.Query("type");
  http::ResJSON(c, 200, models_->GetTableRelations(c.Values(), project, request::Param(c), type));
}

void TableSchema::GetTableRelationsBatch(http::Context& c) const {
  const std::string project = request::Project(c);
  const std::string type = c.Query("type");
  json::array out;
  for (const auto& id : BodyTexts(c)) out.push_back(models_->GetTableRelations(c.Values(), project, id, type));
  http::ResJSON(c, 200, out);
}

void TableSchema::GetDeptMappingBatch(http::Context& c) const {
  const std::string project = request::Project(c);
  const std::vector<std::string> ids = BodyTexts(c);
  http::ResJSON(c, 200, models_->GetTableDeptRelations(c.Values(), project, ids));
}

void TableSchema::StatsNodeUnderModel(http::Context& c) const {
  const std::string project = request::Project(c);
  const std::string user = UserOf(c);
  logic::Stats stats = models_->StatsNodeUnderModel(c.Values(), project, user);
  c.Header("Count", std::to_string(stats.device_models));
  http::ResJSON(c, 200, stats.entries);
}

void TableSchema::StatsQuery(http::Context& c) const {
  const std::string project = request::Project(c);
  const std::string user = UserOf(c);
  const json::object params = MapParam(c);
  http::ResJSON(c, 200, models_->StatsQuery(c.Values(), project, user, params));
}

}  // namespace model::handler
