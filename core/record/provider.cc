/*
 * Answers the gRPC calls on a model's records. A call decodes its request, takes the project and,
 * where needed, the caller from the metadata, passes them to the reads, the writes or the
 * permissions, and puts the result in the reply. The reads and writes come in two groups: the
 * plain ones carry a user id along, while those ending in ByDB carry none and are refused unless
 * the caller is a service identity. No call catches an exception, so a failure leaves before the
 * reply is written.
 */
#include "core/record/provider.h"

#include <stdexcept>
#include <variant>

#include "api/api.pb.h"
#include "core/core.pb.h"
#include "core/kit/provider.h"
#include "core/permission/face/node_filters.h"
#include "lib/auth/token_authority.h"
#include "lib/entity/kinds.h"
#include "lib/errors/response_error.h"

namespace record::provider {

namespace grpc_kit = kit::provider;

namespace {

// Moves the documents out instead of copying them; an empty result becomes an empty array, not
// null.
json::array ListOf(std::vector<json::object> docs) {
  json::array out;
  out.reserve(docs.size());
  for (auto& d : docs) out.push_back(std::move(d));
  return out;
}

json::object CountOf(int64_t n) { return json::object{{"count", n}}; }

}  // namespace

bool TableDataProvider::IsService(const ctx::Context& c, const std::string& project,
                                  const std::string& user_id) const {
  // An empty id is turned away first, so it can neither match an empty root id nor reach the
  // lookup.
  if (user_id.empty()) return false;
  if (!d_.root_user.empty() && user_id == d_.root_user) return true;
  // Without a user store only the root user counts as the service; with one, the user's entry in
  // the project decides for other ids.
  if (!d_.users) return false;
  return entity::ActsForService(d_.users->Get(c, project, user_id), d_.root_user);
}

// The second half of finding the caller, separate from reading the metadata so that a batch call
// can decode its filter in between. The token gives the user id, and the service flag is then
// worked out for that user within the project.
TableDataProvider::Caller TableDataProvider::CallerAfter(const ctx::Context& c, const std::string& project,
                                                         const std::string& token) const {
  Caller who{project, d_.tokens->ParseUserID(token).user_id, false};
  who.service = IsService(c, project, who.user_id);
  return who;
}

TableDataProvider::Caller TableDataProvider::CallerOf(const ctx::Context& c, bool need_token) const {
  const grpc_kit::Metadata md = grpc_kit::MetadataOf(c, need_token);
  return CallerAfter(c, md.project, md.token);
}

// The gate of the ByDB calls that decode nothing between metadata and token: it throws ErrNoPerm
// for other callers and gives back just the project, since those calls pass no user on.
std::string TableDataProvider::ServiceProject(const ctx::Context& c) const {
  Caller who = CallerOf(c);
  if (!who.service) throw errors::ErrNoPerm;
  return std::move(who.project);
}

namespace {

// A write of the caller: "service" only for the service's own identities.
write::logic::InputParam WriteOf(std::string project, std::string user_id, bool service, std::string table) {
  write::logic::InputParam in;
  in.project = std::move(project);
  in.user_id = std::move(user_id);
  in.request_type = service ? "service" : "user";
  in.table_id = std::move(table);
  return in;
}

}  // namespace

// The query text goes along in two forms, parsed into `query` and unchanged in `query_string`.
// Unlike `CallerOf`, this makes no user lookup, since the parameters have no place for a service
// flag to be put to use here.
query::logic::QueryParam TableDataProvider::ReadOf(const ctx::Context& c,
                                                    const core::QueryDataRequest& request) const {
  const grpc_kit::Metadata md = grpc_kit::MetadataOf(c, true);
  query::logic::QueryParam in;
  in.query = grpc_kit::QueryOptionOf(request.query());
  // A read asks nothing of the caller beyond his id: the reads check his rights.
  in.project = md.project;
  in.user_id = d_.tokens->ParseUserID(md.token).user_id;
  in.table_id = request.table();
  in.query_string = request.query();
  return in;
}

// Only the records of the result are sent; `QueryByTableId` below differs just in the read it
// calls.
void TableDataProvider::Query(const ctx::Context& c, const core::QueryDataRequest& request, api::Response& reply) {
  query::logic::QueryParam in = ReadOf(c, request);
  grpc_kit::Reply(reply, ListOf(d_.reads->Query(c, in).records));
}

void TableDataProvider::QueryByTableId(const ctx::Context& c, const core::QueryDataRequest& request,
                                       api::Response& reply) {
  query::logic::QueryParam in = ReadOf(c, request);
  grpc_kit::Reply(reply, ListOf(d_.reads->QueryByTableId(c, in).records));
}

void TableDataProvider::Get(const ctx::Context& c, const core::GetOrDeleteDataRequest& request,
                            api::Response& reply) {
  // No read of the project "" (a tenant token passes the token check with none).
  const Caller who = CallerOf(c, false);
  // The caller's own id is passed even for a service identity; the flag is not used here.
  grpc_kit::Reply(reply, d_.reads->Get(c, who.project, "", request.id(), who.user_id, request.table()));
}

void TableDataProvider::Delete(const ctx::Context& c, const core::GetOrDeleteDataRequest& request,
                               api::Response& reply) {
  const Caller who = CallerOf(c);
  write::logic::InputParam in = WriteOf(who.project, who.user_id, who.service, request.table());
  in.id = request.id();
  d_.writes->Delete(c, in);
  // The delete has to return before OK is written: a throw skips this line.
  grpc_kit::Reply(reply, grpc_kit::StatusOk());
}

void TableDataProvider::DeleteMany(const ctx::Context& c, const core::QueryDataRequest& request,
                                   api::Response& reply) {
  const grpc_kit::Metadata md = grpc_kit::MetadataOf(c, true);
  db::QueryOption option;
  // The filter is decoded before the token is parsed, so a filter that cannot be decoded is
  // reported first.
  option.filter = grpc_kit::FilterOf(request.query());
  // The batch keeps to the caller's edit scope; the service's identities delete as root.
  const Caller who = CallerAfter(c, md.project, md.token);
  const std::string& user = who.service ? d_.root_user : who.user_id;
  grpc_kit::Reply(reply, CountOf(d_.writes->DeleteMany(c, who.project, request.table(), user, std::move(option))));
}

// Shared body of `Update` and `Replace`, which differ only in the member of `Records` they hand
// over in `write`; it is called on `d_.writes` with the same kind of input.
void TableDataProvider::WriteRecord(const ctx::Context& c, const core::UpdateDataRequest& request,
                                    api::Response& reply, RecordWrite write) const {
  // The document is decoded before the metadata is read.
  json::object doc = grpc_kit::DocumentOf(request.data());
  const Caller who = CallerOf(c);
  write::logic::InputParam in = WriteOf(who.project, who.user_id, who.service, request.table());
  in.id = request.id();
  in.doc = std::move(doc);
  ((*d_.writes).*write)(c, in);
  grpc_kit::Reply(reply, grpc_kit::StatusOk());
}

void TableDataProvider::Update(const ctx::Context& c, const core::UpdateDataRequest& request,
                               api::Response& reply) {
  WriteRecord(c, request, reply, &write::logic::Records::Update);
}

void TableDataProvider::Replace(const ctx::Context& c, const core::UpdateDataRequest& request,
                                api::Response& reply) {
  WriteRecord(c, request, reply, &write::logic::Records::Replace);
}

void TableDataProvider::Create(const ctx::Context& c, const core::CreateDataRequest& request,
                               api::Response& reply) {
  // Decoded first, as in `WriteRecord`, so a document that cannot be decoded fails before the
  // caller is looked up.
  json::object doc = grpc_kit::DocumentOf(request.data());
  const Caller who = CallerOf(c);
  write::logic::InputParam in = WriteOf(who.project, who.user_id, who.service, request.table());
  in.doc = std::move(doc);
  grpc_kit::Reply(reply, d_.writes->Create(c, in));
}

void TableDataProvider::CreateMany(const ctx::Context& c, const core::CreateDataRequest& request,
                                   api::Response& reply) {
  std::vector<json::object> docs = grpc_kit::DocumentsOf(request.data());
  const Caller who = CallerOf(c);
  write::logic::InputParam in = WriteOf(who.project, who.user_id, who.service, request.table());
  in.docs = std::move(docs);
  grpc_kit::Reply(reply, d_.writes->SaveMany(c, in));
}

void TableDataProvider::FindTableDataDeptByDeptIDs(const ctx::Context& c, const api::CreateRequest& request,
                                                   api::Response& reply) {
  const json::object body = grpc_kit::DocumentOf(request.data());
  const grpc_kit::Metadata md = grpc_kit::MetadataOf(c, true);
  const json::value* table = body.if_contains("table");
  const json::value* ids = body.if_contains("data");
  // The ids are required as an array, which the `get_array` call below relies on. The table is
  // optional: {"data": ["d1"]} passes, with an empty model name.
  if (ids == nullptr || !ids->is_array()) throw errors::New400Response(400, "未传入需要过滤的部门ID");
  const std::string model = table && table->is_string() ? std::string(table->get_string()) : "";
  grpc_kit::Reply(reply, permission::logic::ToJson(
                        d_.permissions->QueryTableDataDeptByDept(c, md.project, model, ids->get_array())));
}

void TableDataProvider::UpdateMany(const ctx::Context& c, const core::MultiUpdateDataRequest& request,
                                   api::Response& reply) {
  const grpc_kit::Metadata md = grpc_kit::MetadataOf(c, true);
  // The order decides which error a request with several faults gets: metadata, then filter,
  // caller and document. Moving the document up would change that.
  json::object filter = grpc_kit::FilterOf(request.query());
  const Caller who = CallerAfter(c, md.project, md.token);
  json::object doc = grpc_kit::DocumentOf(request.data());
  write::logic::InputParam in = WriteOf(who.project, who.user_id, who.service, request.table());
  // `WriteOf` set "user" or "service"; the batch update goes out with neither, so the service flag
  // does not reach the write here.
  in.request_type.clear();
  in.query.filter = std::move(filter);
  in.doc = std::move(doc);
  grpc_kit::Reply(reply, CountOf(d_.writes->UpdateMany(c, in)));
}

void TableDataProvider::GetWarningFilterIDs(const ctx::Context& c, const api::EmptyRequest&, api::Response& reply) {
  const Caller who = CallerOf(c);
  grpc_kit::Reply(reply, permission::logic::ToJson(d_.permissions->GetWarningFilterIDs(c, who.project, who.user_id)));
}

void TableDataProvider::FindTagByID(const ctx::Context& c, const core::GetOrDeleteDataRequest& request,
                                    api::Response& reply) {
  const Caller who = CallerOf(c);
  // A service identity reads tags as the root user; `FindCommandByID` below passes the caller's
  // own id in every case.
  const std::string& reader = who.service ? d_.root_user : who.user_id;
  grpc_kit::Reply(reply, d_.reads->FindTagByID(c, who.project, request.table(), request.id(), reader));
}

void TableDataProvider::FindCommandByID(const ctx::Context& c, const core::GetOrDeleteDataRequest& request,
                                        api::Response& reply) {
  const Caller who = CallerOf(c);
  grpc_kit::Reply(reply, d_.reads->FindQueryCommandsByID(c, who.project, request.table(), who.user_id, request.id()));
}

void TableDataProvider::QueryByDB(const ctx::Context& c, const core::QueryDataRequest& request,
                                  api::Response& reply) {
  const grpc_kit::Metadata md = grpc_kit::MetadataOf(c, true);
  db::QueryOption option = grpc_kit::QueryOptionOf(request.query());
  const Caller who = CallerAfter(c, md.project, md.token);
  // Checked here instead of through `ServiceProject`, which reads metadata and token in one step
  // and leaves no place to decode the query between them.
  if (!who.service) throw errors::ErrNoPerm;
  grpc_kit::Reply(reply, ListOf(d_.reads->QueryByDB(c, who.project, request.table(), std::move(option))));
}

void TableDataProvider::GetByDB(const ctx::Context& c, const core::GetOrDeleteDataRequest& request,
                                api::Response& reply) {
  const std::string project = ServiceProject(c);
  grpc_kit::Reply(reply, d_.reads->GetByDB(c, project, request.table(), request.id()));
}

void TableDataProvider::DeleteByDB(const ctx::Context& c, const core::GetOrDeleteDataRequest& request,
                                   api::Response& reply) {
  const std::string project = ServiceProject(c);
  d_.writes->DeleteByDB(c, project, request.table(), request.id());
  grpc_kit::Reply(reply, grpc_kit::StatusOk());
}

void TableDataProvider::DeleteManyByDB(const ctx::Context& c, const core::QueryDataRequest& request,
                                       api::Response& reply) {
  const grpc_kit::Metadata md = grpc_kit::MetadataOf(c, true);
  db::QueryOption option;
  option.filter = grpc_kit::FilterOf(request.query());
  const Caller who = CallerAfter(c, md.project, md.token);
  // Must stay ahead of the delete, which is given no user id and so cannot tell who asked for it.
  if (!who.service) throw errors::ErrNoPerm;
  grpc_kit::Reply(reply, CountOf(d_.writes->DeleteManyByDB(c, who.project, request.table(), std::move(option))));
}

void TableDataProvider::UpdateByDB(const ctx::Context& c, const core::UpdateDataRequest& request,
                                   api::Response& reply) {
  // The document is decoded ahead of the gate, as in the replace and create calls below, so a
  // decoding failure is reported before a missing right.
  const json::object doc = grpc_kit::DocumentOf(request.data());
  const std::string project = ServiceProject(c);
  d_.writes->UpdateByDB(c, project, request.table(), request.id(), doc);
  grpc_kit::Reply(reply, grpc_kit::StatusOk());
}

void TableDataProvider::ReplaceByDB(const ctx::Context& c, const core::UpdateDataRequest& request,
                                    api::Response& reply) {
  const json::object doc = grpc_kit::DocumentOf(request.data());
  const std::string project = ServiceProject(c);
  d_.writes->ReplaceByDB(c, project, request.table(), request.id(), doc);
  grpc_kit::Reply(reply, grpc_kit::StatusOk());
}

void TableDataProvider::CreateByDB(const ctx::Context& c, const core::CreateDataRequest& request,
                                   api::Response& reply) {
  json::object doc = grpc_kit::DocumentOf(request.data());
  const std::string project = ServiceProject(c);
  // Replies with what the write returns, not with a bare OK as update and replace do.
  grpc_kit::Reply(reply, d_.writes->CreateByDB(c, project, request.table(), std::move(doc)));
}

void TableDataProvider::CreateManyByDB(const ctx::Context& c, const core::CreateDataRequest& request,
                                       api::Response& reply) {
  std::vector<json::object> docs = grpc_kit::DocumentsOf(request.data());
  const std::string project = ServiceProject(c);
  grpc_kit::Reply(reply, d_.writes->SaveManyByDB(c, project, request.table(), std::move(docs)));
}

void TableDataProvider::UpdateManyByDB(const ctx::Context& c, const core::MultiUpdateDataRequest& request,
                                       api::Response& reply) {
  // Here the gate comes first, unlike in the other ByDB writes that take documents: without the
  // right, nothing is decoded.
  const std::string project = ServiceProject(c);
  const std::vector<json::object> docs = grpc_kit::DocumentsOf(request.data());
  // No filter or id is passed beside the documents, so whatever picks the records has to come from
  // the documents themselves. The reply holds the count the write returns: 3 gives {"count": 3}.
  grpc_kit::Reply(reply, CountOf(d_.writes->UpdateManyByDB(c, project, request.table(), docs)));
}

}  // namespace record::provider
