/*
 * Translates gRPC requests into calls on the record logic and the search, and writes their results
 * into the reply. Each call works out the caller from the token in the context; the writes that
 * carry a document first parse it into a JSON object. Nothing is caught here, so a refusal from
 * parsing, the token or the logic leaves the method as an exception before any reply is written.
 * The object holds only pointers set at construction, and the search may be null.
 */
#include "core/table_record/provider.h"

#include <stdexcept>
#include <string>

#include "api/api.pb.h"
#include "core/kit/provider.h"
#include "lib/errors/response_error.h"

namespace table_record::provider {

namespace {

// Valid JSON is not enough: the top level must be an object. For example, [{"id":"a"}] parses but
// throws here, as do null and a bare string.
json::object DocumentOf(const std::string& data) {
  json::value v = json::Parse(data);
  if (!v.is_object()) throw std::runtime_error("json: cannot unmarshal into the record document");
  return std::move(v.get_object());
}

}  // namespace

TableRecordProvider::TableRecordProvider(std::shared_ptr<const logic::TableRecords> records,
                                         std::shared_ptr<const auth::Auther> tokens,
                                         std::shared_ptr<const logic::Search> search)
    : records_(std::move(records)), tokens_(std::move(tokens)), search_(std::move(search)) {}

void TableRecordProvider::Query(const ctx::Context& c, const api::QueryRequest& request, api::Response& reply) {
  db::QueryOption option = kit::provider::QueryOptionOf(request.query());
  const kit::provider::Called called = kit::provider::TokenCaller(c, *tokens_);
  // The search is optional in the constructor, so a provider built without one answers 501 here
  // while the other operations still work.
  if (!search_) throw errors::NewResponse(501, 501, nullptr, "表记录查询尚未提供");
  logic::Found found = search_->Query(c, called.project, "", called.user_id, option);
  json::value list(boost::json::array_kind);
  for (auto& doc : found.records) list.get_array().emplace_back(std::move(doc));
  kit::provider::Reply(reply, list);
  // The count is the figure the search reports, not the length of the list sent.
  reply.set_count(found.count);
}

// The fields are filled by position, so a change in their order in Caller must be followed here.
// The last one is "service" for every call that comes this way.
logic::Caller TableRecordProvider::CallerOf(const ctx::Context& c) const {
  const kit::provider::Called called = kit::provider::TokenCaller(c, *tokens_);
  return logic::Caller{called.project, called.user_id, "", "service"};
}

void TableRecordProvider::Get(const ctx::Context& c, const api::GetOrDeleteRequest& request, api::Response& reply) {
  const logic::Caller who = CallerOf(c);
  kit::provider::Reply(reply, records_->Get(c, who, false, request.id()));
}

void TableRecordProvider::Create(const ctx::Context& c, const api::CreateRequest& request, api::Response& reply) {
  json::object doc = DocumentOf(request.data());
  const logic::Caller who = CallerOf(c);
  // Create answers with what the logic returns, unlike the other writes, which answer with a fixed
  // status.
  kit::provider::Reply(reply, records_->Create(c, who, doc));
}

void TableRecordProvider::Update(const ctx::Context& c, const api::UpdateRequest& request, api::Response& reply) {
  json::object doc = DocumentOf(request.data());
  // The status is written only after this returns, so a failed update never carries "ok".
  records_->Update(c, CallerOf(c), request.id(), doc);
  kit::provider::Reply(reply, json::object{{"status", "ok"}});
}

void TableRecordProvider::Replace(const ctx::Context& c, const api::UpdateRequest& request, api::Response& reply) {
  json::object doc = DocumentOf(request.data());
  records_->Replace(c, CallerOf(c), request.id(), doc);
  kit::provider::Reply(reply, json::object{{"status", "ok"}});
}

void TableRecordProvider::Delete(const ctx::Context& c, const api::GetOrDeleteRequest& request, api::Response& reply) {
  records_->Delete(c, CallerOf(c), request.id());
  kit::provider::Reply(reply, json::object{{"status", "ok"}});
}

}  // namespace table_record::provider
