#include "core/model/provider.h"

#include <stdexcept>
#include <string>

#include "api/api.pb.h"
#include "core/core.pb.h"
#include "lib/auth/token_authority.h"
#include "lib/log/logger.h"
#include "lib/grpc/metadata.h"

namespace model::provider {

namespace provider_detail {

// The query bytes decoded; null when empty.
json::value DecodeQuery(const std::string& bytes) {
  if (bytes.empty()) return nullptr;
  try {
    return json::Parse(bytes);
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("unmarshal query err,") + e.what());
  }
}

db::QueryOption DecodeQueryOption(const std::string& bytes) {
  json::value v = DecodeQuery(bytes);
  if (v.is_null()) return {};
  try {
    return db::QueryOption::FromJson(v);
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("unmarshal query err,") + e.what());
  }
}

json::object DecodeQueryMap(const std::string& bytes) {
  json::value v = DecodeQuery(bytes);
  if (v.is_null()) return {};
  if (!v.is_object()) throw std::runtime_error("unmarshal query err,query is not a JSON object");
  return std::move(v.get_object());
}

// The data bytes of a write as a JSON object; empty data is refused like any other.
json::object DecodeData(const std::string& bytes) {
  json::value v;
  try {
    v = json::Parse(bytes);
  } catch (const std::exception& e) {
    throw std::runtime_error(e.what());
  }
  if (!v.is_object()) throw std::runtime_error("data is not a JSON object");
  return std::move(v.get_object());
}

void Ok(api::Response& reply, const json::value& result) {
  std::string text;
  try {
    text = json::Marshal(result);
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("序列化数据错误,") + e.what());
  }
  reply.set_status(true);
  reply.set_code(200);
  reply.set_info("ok");
  reply.set_result(std::move(text));
}

const json::object& StatusOK() {
  static const json::object ok{{"status", "ok"}};
  return ok;
}

}  // namespace provider_detail

using namespace provider_detail;

TableSchemaProvider::TableSchemaProvider(std::shared_ptr<logic::TableSchema> models,
                                         std::shared_ptr<const auth::Auther> tokens)
    : models_(std::move(models)), tokens_(std::move(tokens)) {}

TableSchemaProvider::Who TableSchemaProvider::Caller(const ctx::Context& c, bool with_token) const {
  const rpc::metadata::MetaData md = rpc::metadata::GetMetaData(c);
  if (with_token && md.token.empty()) throw std::runtime_error("无Token认证信息");
  if (md.project_id.empty()) throw std::runtime_error("无项目信息");
  Who who{md.project_id, "", "", ""};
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
  db::QueryOption option = DecodeQueryOption(request.query());
  const Who who = Caller(c, true);
  const ctx::Context tagged = c.With(logger::kProjectKey, who.project);
  logger::Debugf("custom {%s}, project: %s", who.token_type, who.token_project);
  logic::Page page = models_->Query(tagged, who.project, who.user_id, std::move(option));
  json::array list;
  list.reserve(page.models.size());
  for (auto& m : page.models) list.push_back(std::move(m));
  Ok(reply, list);
}

void TableSchemaProvider::QueryDeviceByDriverAndGroup(const ctx::Context& c, const core::GetDeviceRequest& request,
                                                      api::Response& reply) {
  const Who who = AsRoot(c);
  Ok(reply, models_->QueryDeviceByDriverAndGroupId(c, who.project, who.user_id, request.driver(), request.group()));
}

void TableSchemaProvider::QueryTableDeviceByDriverAndGroup(const ctx::Context& c,
                                                           const core::GetDeviceRequest& request,
                                                           api::Response& reply) {
  const Who who = AsRoot(c);
  Ok(reply,
     models_->QueryTableDeviceByDriverAndGroupId(c, who.project, who.user_id, request.driver(), request.group()));
}

void TableSchemaProvider::FindDevice(const ctx::Context& c, const core::GetDataDeviceRequest& request,
                                     api::Response& reply) {
  const Who who = Caller(c, true);
  Ok(reply, models_->FindDevice(c, who.project, who.user_id, request.driver(), request.group(), request.table(),
                                request.id()));
}

void TableSchemaProvider::QueryEmulator(const ctx::Context& c, const api::QueryRequest&, api::Response& reply) {
  const Who who = AsRoot(c);
  Ok(reply, models_->QueryEmulator(c, who.project, who.user_id));
}

void TableSchemaProvider::Get(const ctx::Context& c, const api::GetOrDeleteRequest& request, api::Response& reply) {
  const Who who = Caller(c, true);
  Ok(reply, models_->Get(c, who.project, request.id(), who.user_id));
}

void TableSchemaProvider::Delete(const ctx::Context& c, const api::GetOrDeleteRequest& request,
                                 api::Response& reply) {
  const Who who = Caller(c, true);
  models_->Delete(c, who.project, ServiceCaller(who), request.id());
  Ok(reply, StatusOK());
}

void TableSchemaProvider::Update(const ctx::Context& c, const api::UpdateRequest& request, api::Response& reply) {
  json::object doc = DecodeData(request.data());
  const Who who = Caller(c, true);
  models_->Update(c, who.project, ServiceCaller(who), request.id(), std::move(doc));
  Ok(reply, StatusOK());
}

void TableSchemaProvider::Replace(const ctx::Context& c, const api::UpdateRequest& request, api::Response& reply) {
  json::object doc = DecodeData(request.data());
  const Who who = Caller(c, true);
  models_->Replace(c, who.project, ServiceCaller(who), request.id(), std::move(doc));
  Ok(reply, StatusOK());
}

void TableSchemaProvider::Create(const ctx::Context& c, const api::CreateRequest& request, api::Response& reply) {
  json::object doc = DecodeData(request.data());
  const Who who = Caller(c, true);
  Ok(reply, models_->Create(c, who.project, ServiceCaller(who), std::move(doc)));
}

void TableSchemaProvider::StatsQuery(const ctx::Context& c, const api::QueryRequest& request,
                                     api::Response& reply) {
  const json::object params = DecodeQueryMap(request.query());
  const Who who = Caller(c, true);
  logger::Debugf("custom {%s}, project: %s", who.token_type, who.token_project);
  Ok(reply, models_->StatsQuery(c, who.project, who.user_id, params));
}

void TableSchemaProvider::FindCommandByID(const ctx::Context& c, const api::GetOrDeleteRequest& request,
                                          api::Response& reply) {
  const Who who = Caller(c, true);
  Ok(reply, models_->FindCommandsByID(c, who.project, request.id()));
}

}  // namespace model::provider
