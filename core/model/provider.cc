/*
 * Turns each gRPC request into one call on the shared model logic and writes the outcome to the
 * reply as its last step. A handler first builds a Who, through Caller when the token's user
 * counts or through AsRoot when the configured root user acts instead, and passes its project and
 * user on. Writes wrap that user with ServiceCaller, while reads hand over the plain id. Nothing
 * is caught here, so an exception from decoding, token parsing or the logic leaves the handler
 * before the reply is filled in. The only state is the two shared pointers set at construction.
 */
#include "core/model/provider.h"

#include <stdexcept>
#include <string>

#include "api/api.pb.h"
#include "core/core.pb.h"
#include "core/kit/provider.h"
#include "lib/auth/token_authority.h"
#include "lib/log/logger.h"

namespace model::provider {

namespace grpc_kit = kit::provider;

TableSchemaProvider::TableSchemaProvider(std::shared_ptr<logic::TableSchema> models,
                                         std::shared_ptr<const auth::Auther> tokens)
    : models_(std::move(models)), tokens_(std::move(tokens)) {}

// The project comes from the metadata in both modes, even when the token names another one.
// Without the token, project "p" gives {"p", "", "", ""}, so a caller of this mode must supply the
// user itself, as AsRoot does.
TableSchemaProvider::Who TableSchemaProvider::Caller(const ctx::Context& c, bool with_token) const {
  const grpc_kit::Metadata md = grpc_kit::MetadataOf(c, with_token);
  Who who{md.project, "", "", ""};
  if (with_token) {
    auth::TokenOwner owner = tokens_->ParseUserID(md.token);
    who.user_id = std::move(owner.user_id);
    who.token_type = std::move(owner.custom.token_type);
    who.token_project = std::move(owner.project_id);
  }
  return who;
}

TableSchemaProvider::Who TableSchemaProvider::AsRoot(const ctx::Context& c) const {
  Who who = Caller(c, false);
  // Caller(c, false) leaves the user empty; the logic calls below need the configured id in its
  // place.
  who.user_id = models_->settings().root_user;
  return who;
}

logic::Caller TableSchemaProvider::ServiceCaller(const Who& who) const {
  logic::Caller caller;
  caller.user_id = who.user_id;
  caller.request_type = "service";
  return caller;
}

void TableSchemaProvider::Query(const ctx::Context& c, const api::QueryRequest& request, api::Response& reply) {
  db::QueryOption option = grpc_kit::QueryOptionOf(request.query());
  const Who who = Caller(c, true);
  // Only the logic call runs under the tagged context; the project travels with it to whatever is
  // logged there.
  const ctx::Context tagged = c.With(logger::kProjectKey, who.project);
  // The token's type and project serve these debug lines alone; the query itself runs on
  // who.project.
  logger::Debugf("custom {%s}, project: %s", who.token_type, who.token_project);
  logic::Page page = models_->Query(tagged, who.project, who.user_id, std::move(option));
  json::array list;
  list.reserve(page.models.size());
  for (auto& m : page.models) list.push_back(std::move(m));
  grpc_kit::Reply(reply, list);
}

void TableSchemaProvider::QueryDeviceByDriverAndGroup(const ctx::Context& c, const core::GetDeviceRequest& request,
                                                      api::Response& reply) {
  const Who who = AsRoot(c);
  grpc_kit::Reply(reply, models_->QueryDeviceByDriverAndGroupId(c, who.project, who.user_id, request.driver(), request.group()));
}

void TableSchemaProvider::QueryTableDeviceByDriverAndGroup(const ctx::Context& c,
                                                           const core::GetDeviceRequest& request,
                                                           api::Response& reply) {
  const Who who = AsRoot(c);
  grpc_kit::Reply(reply,
     models_->QueryTableDeviceByDriverAndGroupId(c, who.project, who.user_id, request.driver(), request.group()));
}

void TableSchemaProvider::FindDevice(const ctx::Context& c, const core::GetDataDeviceRequest& request,
                                     api::Response& reply) {
  const Who who = Caller(c, true);
  grpc_kit::Reply(reply, models_->FindDevice(c, who.project, who.user_id, request.driver(), request.group(), request.table(),
                                request.id()));
}

// The request stays unnamed because nothing in it is used: a filter or page sent here has no
// effect.
void TableSchemaProvider::QueryEmulator(const ctx::Context& c, const api::QueryRequest&, api::Response& reply) {
  const Who who = AsRoot(c);
  grpc_kit::Reply(reply, models_->QueryEmulator(c, who.project, who.user_id));
}

void TableSchemaProvider::Get(const ctx::Context& c, const api::GetOrDeleteRequest& request, api::Response& reply) {
  const Who who = Caller(c, true);
  // The id comes before the user here, while Query and FindDevice take the user right after the
  // project. Take care when copying a call, since both are strings and a swap could go unnoticed.
  grpc_kit::Reply(reply, models_->Get(c, who.project, request.id(), who.user_id));
}

void TableSchemaProvider::Delete(const ctx::Context& c, const api::GetOrDeleteRequest& request,
                                 api::Response& reply) {
  const Who who = Caller(c, true);
  // The OK status is written only after the logic returns, so a failed delete cannot be answered
  // as done.
  models_->Delete(c, who.project, ServiceCaller(who), request.id());
  grpc_kit::Reply(reply, grpc_kit::StatusOk());
}

void TableSchemaProvider::Update(const ctx::Context& c, const api::UpdateRequest& request, api::Response& reply) {
  json::object doc = grpc_kit::DocumentOf(request.data());
  const Who who = Caller(c, true);
  models_->Update(c, who.project, ServiceCaller(who), request.id(), std::move(doc));
  grpc_kit::Reply(reply, grpc_kit::StatusOk());
}

// Differs from Update only in the logic operation called; decoding, caller and answer are the
// same.
void TableSchemaProvider::Replace(const ctx::Context& c, const api::UpdateRequest& request, api::Response& reply) {
  json::object doc = grpc_kit::DocumentOf(request.data());
  const Who who = Caller(c, true);
  models_->Replace(c, who.project, ServiceCaller(who), request.id(), std::move(doc));
  grpc_kit::Reply(reply, grpc_kit::StatusOk());
}

void TableSchemaProvider::Create(const ctx::Context& c, const api::CreateRequest& request, api::Response& reply) {
  json::object doc = grpc_kit::DocumentOf(request.data());
  const Who who = Caller(c, true);
  // Unlike the other writes, this answers what the logic returns instead of a plain OK status.
  grpc_kit::Reply(reply, models_->Create(c, who.project, ServiceCaller(who), std::move(doc)));
}

void TableSchemaProvider::StatsQuery(const ctx::Context& c, const api::QueryRequest& request,
                                     api::Response& reply) {
  const json::object params = grpc_kit::FilterOf(request.query());
  const Who who = Caller(c, true);
  logger::Debugf("custom {%s}, project: %s", who.token_type, who.token_project);
  grpc_kit::Reply(reply, models_->StatsQuery(c, who.project, who.user_id, params));
}

void TableSchemaProvider::FindCommandByID(const ctx::Context& c, const api::GetOrDeleteRequest& request,
                                          api::Response& reply) {
  const Who who = Caller(c, true);
  grpc_kit::Reply(reply, models_->FindCommandsByID(c, who.project, request.id()));
}

}  // namespace model::provider
