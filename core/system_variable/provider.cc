/*
 * Answers the gRPC calls on system variables by turning each request into a call on the shared
 * logic object and its result into the reply. Reads take their project from the caller's token;
 * writes take it from the request metadata and settle in WriterOf whose name they are made in.
 * Errors leave as exceptions, so a reply is filled only after the logic call has returned.
 */
#include "core/system_variable/provider.h"

#include <stdexcept>

#include "api/api.pb.h"
#include "core/kit/provider.h"
#include "lib/auth/token_authority.h"
#include "lib/errors/response_error.h"
#include "lib/grpc/metadata.h"

namespace system_variable::provider {

namespace {

// Accepts a JSON object only: {"name":"a"} passes, while [1] or null throws before any logic runs.
json::object DataOf(const std::string& bytes) {
  json::value v = json::Parse(bytes);
  if (!v.is_object()) throw std::runtime_error("json: cannot unmarshal into the system variable document");
  return std::move(v.get_object());
}

}  // namespace

SystemVariableProvider::SystemVariableProvider(std::shared_ptr<const logic::Variables> variables,
                                               std::shared_ptr<const auth::Auther> tokens, std::string root_user,
                                               ServiceCheck is_service, ServiceCheck is_admin)
    : variables_(std::move(variables)),
      tokens_(std::move(tokens)),
      root_user_(std::move(root_user)),
      is_service_(std::move(is_service)),
      is_admin_(std::move(is_admin)) {}

std::string SystemVariableProvider::ReadProject(const ctx::Context& c) const {
  return kit::provider::TokenCaller(c, *tokens_).project;
}

// The order decides the outcome: no project is a 400, no token a refusal, and only then is the
// token parsed. The service check comes before the administrator check, so a user who is both
// writes as root, without a log. Both checks are asked about the project named in the metadata.
SystemVariableProvider::Writer SystemVariableProvider::WriterOf(const ctx::Context& c) const {
  const auto md = rpc::metadata::GetMetaData(c);
  if (md.project_id.empty()) throw errors::New400Response(400, "无项目信息");
  if (md.token.empty()) throw errors::ErrNoPerm;
  const std::string user_id = tokens_->ParseUserID(md.token).user_id;
  // The service's own identities write as the root user with the request type "service"
  // (no log, no message); an administrator writes as himself, logged like his HTTP writes.
  if (user_id == root_user_ || is_service_(c, md.project_id, user_id)) return {md.project_id, Service()};
  if (is_admin_(c, md.project_id, user_id)) return {md.project_id, logic::Caller{user_id, "", "user"}};
  throw errors::ErrNoPerm;
}

logic::Caller SystemVariableProvider::Service() const {
  logic::Caller caller;
  caller.user_id = root_user_;
  caller.request_type = "service";
  return caller;
}

void SystemVariableProvider::Query(const ctx::Context& c, const api::QueryRequest& request, api::Response& reply) {
  db::QueryOption option = kit::provider::QueryOptionOf(request.query());
  logic::Page page = variables_->Query(c, ReadProject(c), std::move(option));
  // The reply carries the documents alone, moved out of the local page rather than copied.
  json::array list;
  for (auto& d : page.docs) list.emplace_back(std::move(d));
  kit::provider::Reply(reply, list);
}

void SystemVariableProvider::Get(const ctx::Context& c, const api::GetOrDeleteRequest& request,
                                 api::Response& reply) {
  kit::provider::Reply(reply, variables_->Get(c, ReadProject(c), request.id()));
}

void SystemVariableProvider::Delete(const ctx::Context& c, const api::GetOrDeleteRequest& request,
                                    api::Response& reply) {
  const Writer w = WriterOf(c);
  variables_->Delete(c, w.project, w.caller, request.id());
  kit::provider::Reply(reply, kit::provider::StatusOk());
}

void SystemVariableProvider::Update(const ctx::Context& c, const api::UpdateRequest& request, api::Response& reply) {
  // The body is parsed before the caller is resolved, so a malformed document ends the call with
  // the parse error whoever sent it.
  json::object doc = DataOf(request.data());
  const Writer w = WriterOf(c);
  variables_->Update(c, w.project, w.caller, request.id(), std::move(doc));
  kit::provider::Reply(reply, kit::provider::StatusOk());
}

void SystemVariableProvider::Replace(const ctx::Context& c, const api::UpdateRequest& request,
                                     api::Response& reply) {
  json::object doc = DataOf(request.data());
  const Writer w = WriterOf(c);
  variables_->Replace(c, w.project, w.caller, request.id(), std::move(doc));
  kit::provider::Reply(reply, kit::provider::StatusOk());
}

void SystemVariableProvider::Create(const ctx::Context& c, const api::CreateRequest& request, api::Response& reply) {
  json::object doc = DataOf(request.data());
  const Writer w = WriterOf(c);
  // Replies with what the logic's Create returns, where Update and Replace answer with a plain ok
  // status.
  kit::provider::Reply(reply, variables_->Create(c, w.project, w.caller, std::move(doc)));
}

}  // namespace system_variable::provider
