/*
 * Turns HTTP requests for models into calls on the shared model logic and writes the results back.
 * A method takes the project, and where needed the caller, the body or the path value, from the
 * request, passes them on with the request's context values, and answers with JSON or a plain OK.
 * Writes hand over a full caller, while the reads that need a token hand over just the user id.
 * Nothing is caught here, so an exception from parsing or from the logic leaves the method before
 * its answer is written.
 */
#include "core/model/handler.h"

#include <string>
#include <vector>

#include "core/model/devices/devices.h"
#include "core/model/read/relations.h"
#include "core/router/request_kit.h"
#include "lib/errors/response_error.h"
#include "lib/http/helpers.h"

namespace model::handler {

namespace request = router::request;

namespace handler_detail {

// The parameter "query" decoded; a text that is not JSON of the expected shape is the
// shared bad request carrying the decoder's message.
json::value QueryParam(const http::Context& c) { return http::ParseQueryJSON(c, "query"); }

// A null value counts as no parameters and gives an empty object, while an array such as [1] or a
// bare number is refused with 400, so callers can look up keys without checking the shape again.
json::object MapParam(const http::Context& c) {
  json::value v = QueryParam(c);
  if (v.is_null()) return {};
  if (!v.is_object()) {
    throw errors::NewResponse(400, errors::ErrBadRequest.code(), json::object(), "query参数不是JSON对象");
  }
  return std::move(v.get_object());
}

// The PATCH path value without its leading "/", and for an id change without the first
// "/change/".
std::string WithoutFirst(std::string path, std::string_view part) {
  // Only the first match is erased: "/change/m1" without "/change/" becomes "m1", and a path that
  // lacks the part comes back unchanged.
  if (auto at = path.find(part); at != std::string::npos) path.erase(at, part.size());
  return path;
}

}  // namespace handler_detail

using namespace handler_detail;

// Both pointers are shared, so the logic and the token authority live at least as long as this
// handler.
TableSchema::TableSchema(std::shared_ptr<logic::TableSchema> models, std::shared_ptr<const auth::Auther> tokens)
    : models_(std::move(models)), tokens_(std::move(tokens)) {}

std::string TableSchema::UserOf(const http::Context& c) const { return request::CallerId(c, *tokens_); }

logic::Caller TableSchema::CallerOf(const http::Context& c) const {
  return request::CallerAs<logic::Caller>(c, *tokens_);
}

void TableSchema::Query(http::Context& c) const {
  const std::string project = request::Project(c);
  db::QueryOption option = request::QueryOptionOf(c);
  const std::string user = UserOf(c);
  logic::Page page = models_->Query(request::Values(c), project, user, std::move(option));
  request::AnswerList(c, page.total, std::move(page.models));
}

void TableSchema::Get(http::Context& c) const {
  const std::string project = request::Project(c);
  const std::string user = UserOf(c);
  http::ResJSON(c, 200, models_->Get(request::Values(c), project, request::Param(c), user));
}

// Unlike the other writes, this one answers with the document the logic returns instead of a plain
// OK.
void TableSchema::Create(http::Context& c) const {
  json::object doc = request::BodyDoc(c);
  const logic::Caller caller = CallerOf(c);
  const std::string project = request::Project(c);
  http::ResJSON(c, 200, models_->Create(request::Values(c), project, caller, std::move(doc)));
}

void TableSchema::Replace(http::Context& c) const {
  json::object doc = request::BodyDoc(c);
  const std::string project = request::Project(c);
  const std::string id = request::Param(c);
  models_->Replace(request::Values(c), project, CallerOf(c), id, std::move(doc));
  http::ResOK(c);
}

// "/change/m1" goes to Change and "/m1" to Update; both read the path value again and strip their
// own prefix.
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
  models_->Update(request::Values(c), project, CallerOf(c), id, std::move(doc));
  http::ResOK(c);
}

void TableSchema::Change(http::Context& c) const {
  json::object doc = request::BodyDoc(c);
  const std::string project = request::Project(c);
  const std::string id = WithoutFirst(request::Param(c), "/change/");
  // The logic's Change takes no caller, so the right to write is checked here first. CheckWriter
  // returns nothing, so a refusal can only arrive as an exception, which keeps the next line from
  // running; swapping the two would change the id before the check.
  models_->CheckWriter(request::Values(c), project, CallerOf(c), id);
  models_->Change(request::Values(c), project, id, doc);
  http::ResOK(c);
}

// No CheckWriter call is needed, because the logic's Delete receives the caller and itself refuses
// one who may not change the model.
void TableSchema::Delete(http::Context& c) const {
  const std::string project = request::Project(c);
  const logic::Caller caller = CallerOf(c);
  models_->Delete(request::Values(c), project, caller, request::Param(c));
  http::ResOK(c);
}

void TableSchema::FindTagByID(http::Context& c) const {
  const std::string project = request::Project(c);
  http::ResJSON(c, 200, models_->devices().FindTagByID(request::Values(c), project, request::Param(c)).ToJSON());
}

void TableSchema::FindCommandsByID(http::Context& c) const {
  const std::string project = request::Project(c);
  http::ResJSON(c, 200, models_->devices().FindCommandsByID(request::Values(c), project, request::Param(c)));
}

// The ids come from the request body as a list of texts and go to the logic in a single call.
void TableSchema::FindCommandsByIDs(http::Context& c) const {
  const std::string project = request::Project(c);
  const std::vector<std::string> ids = request::BodyTexts(c);
  http::ResJSON(c, 200, models_->devices().FindCommandsByIDs(request::Values(c), project, ids));
}

void TableSchema::GetChildTable(http::Context& c) const {
  const std::string project = request::Project(c);
  http::ResJSON(c, 200, models_->relations().GetChildTable(request::Values(c), project, request::Param(c)));
}

void TableSchema::GetParentTable(http::Context& c) const {
  const std::string project = request::Project(c);
  http::ResJSON(c, 200, models_->relations().GetParentTable(request::Values(c), project, request::Param(c)));
}

void TableSchema::GetTableRelations(http::Context& c) const {
  const std::string project = request::Project(c);
  const std::string type = request::Query(c, "type");
  http::ResJSON(c, 200, models_->relations().GetTableRelations(request::Values(c), project, request::Param(c), type));
}

void TableSchema::GetTableRelationsBatch(http::Context& c) const {
  const std::string project = request::Project(c);
  const std::string type = request::Query(c, "type");
  json::array out;
  // Makes one logic call per id and keeps the body's order, so entry n answers id n: ids a, b, a
  // give three entries, with the work for a done twice. An empty list answers an empty array, and
  // an exception for one id drops the whole answer.
  for (const auto& id : request::BodyTexts(c)) {
    out.push_back(models_->relations().GetTableRelations(request::Values(c), project, id, type));
  }
  http::ResJSON(c, 200, out);
}

// Passes all ids in one call, so the shape of the answer is the logic's and not one entry per id
// built here.
void TableSchema::GetDeptMappingBatch(http::Context& c) const {
  const std::string project = request::Project(c);
  const std::vector<std::string> ids = request::BodyTexts(c);
  http::ResJSON(c, 200, models_->relations().GetTableDeptRelations(request::Values(c), project, ids));
}

void TableSchema::StatsNodeUnderModel(http::Context& c) const {
  const std::string project = request::Project(c);
  const std::string user = UserOf(c);
  logic::Stats stats = models_->devices().StatsNodeUnderModel(request::Values(c), project, user);
  // The number of device models travels in a header, set before the answer is written, so the body
  // stays the bare entries.
  request::SetHeader(c, "Count", std::to_string(stats.device_models));
  http::ResJSON(c, 200, stats.entries);
}

void TableSchema::StatsQuery(http::Context& c) const {
  const std::string project = request::Project(c);
  const std::string user = UserOf(c);
  // With a null "query" the logic receives an empty object and not an error.
  const json::object params = MapParam(c);
  http::ResJSON(c, 200, models_->devices().StatsQuery(request::Values(c), project, user, params));
}

}  // namespace model::handler
