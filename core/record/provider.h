// The gRPC side of a model's records: the platform's other services read and write records
// through core.TableDataService. Each method reads the call metadata in the frame's order,
// decodes the JSON of the request's byte fields, calls one operation of the record reads,
// the record writes or the data permissions, and answers the result as JSON.
//
// Who calls decides: writes run as the request type "service" (no operation log, no flow)
// only for the service's own identities (a token of the root user or of an enabled
// application user), as "user" for anyone else; the storage-only methods (`...ByDB`)
// serve the service's own identities only; the data points of an asset are read as the
// caller, the service's identities reading as the root user.
#pragma once

#include <memory>
#include <string>

#include "core/record/query/logic.h"
#include "core/record/write/logic.h"
#include "core/user/reads.h"
#include "platform/core/servers.h"

namespace auth {
class Auther;
}
namespace permission::logic {
class NodeFilters;
}

namespace record::provider {

struct Deps {
  std::shared_ptr<const query::logic::Records> reads;
  std::shared_ptr<const write::logic::Records> writes;
  std::shared_ptr<const permission::logic::NodeFilters> permissions;
  std::shared_ptr<const user::store::Reads> users;  // who is an application user
  std::shared_ptr<const auth::Auther> tokens;
  std::string root_user;  // `UserName` of the "Root" settings block
};

class TableDataProvider : public core::TableDataServiceServer {
 public:
  explicit TableDataProvider(Deps deps) : d_(std::move(deps)) {}

  void Query(const ctx::Context& c, const core::QueryDataRequest& request, api::Response& reply) override;
  void QueryByTableId(const ctx::Context& c, const core::QueryDataRequest& request, api::Response& reply) override;
  void Get(const ctx::Context& c, const core::GetOrDeleteDataRequest& request, api::Response& reply) override;
  void Delete(const ctx::Context& c, const core::GetOrDeleteDataRequest& request, api::Response& reply) override;
  void DeleteMany(const ctx::Context& c, const core::QueryDataRequest& request, api::Response& reply) override;
  void Update(const ctx::Context& c, const core::UpdateDataRequest& request, api::Response& reply) override;
  void Replace(const ctx::Context& c, const core::UpdateDataRequest& request, api::Response& reply) override;
  void Create(const ctx::Context& c, const core::CreateDataRequest& request, api::Response& reply) override;
  void CreateMany(const ctx::Context& c, const core::CreateDataRequest& request, api::Response& reply) override;
  void FindTableDataDeptByDeptIDs(const ctx::Context& c, const api::CreateRequest& request, api::Response& reply) override;
  void UpdateMany(const ctx::Context& c, const core::MultiUpdateDataRequest& request, api::Response& reply) override;
  void GetWarningFilterIDs(const ctx::Context& c, const api::EmptyRequest& request, api::Response& reply) override;
  void FindTagByID(const ctx::Context& c, const core::GetOrDeleteDataRequest& request, api::Response& reply) override;
  void FindCommandByID(const ctx::Context& c, const core::GetOrDeleteDataRequest& request, api::Response& reply) override;
  void QueryByDB(const ctx::Context& c, const core::QueryDataRequest& request, api::Response& reply) override;
  void GetByDB(const ctx::Context& c, const core::GetOrDeleteDataRequest& request, api::Response& reply) override;
  void DeleteByDB(const ctx::Context& c, const core::GetOrDeleteDataRequest& request, api::Response& reply) override;
  void DeleteManyByDB(const ctx::Context& c, const core::QueryDataRequest& request, api::Response& reply) override;
  void UpdateByDB(const ctx::Context& c, const core::UpdateDataRequest& request, api::Response& reply) override;
  void ReplaceByDB(const ctx::Context& c, const core::UpdateDataRequest& request, api::Response& reply) override;
  void CreateByDB(const ctx::Context& c, const core::CreateDataRequest& request, api::Response& reply) override;
  void CreateManyByDB(const ctx::Context& c, const core::CreateDataRequest& request, api::Response& reply) override;
  void UpdateManyByDB(const ctx::Context& c, const core::MultiUpdateDataRequest& request, api::Response& reply) override;

 private:
  struct Caller {
    std::string project;
    std::string user_id;
    bool service = false;  // the root user or an enabled application user
  };
  // The metadata checks, then the token's user.
  Caller CallerOf(const ctx::Context& c, bool need_token = true) const;
  Caller CallerAfter(const ctx::Context& c, const std::string& project, const std::string& token) const;
  // A record read: the metadata checks, the option ("unmarshal query err,"), the user.
  query::logic::QueryParam ReadOf(const ctx::Context& c, const core::QueryDataRequest& request) const;
  // The storage-only methods: the service's own identities, else 401.
  std::string ServiceProject(const ctx::Context& c) const;
  bool IsService(const ctx::Context& c, const std::string& project, const std::string& user_id) const;
  // Update and Replace: the document, the caller, then the one write they differ in.
  using RecordWrite = void (write::logic::Records::*)(const ctx::Context&, write::logic::InputParam&) const;
  void WriteRecord(const ctx::Context& c, const core::UpdateDataRequest& request, api::Response& reply,
                   RecordWrite write) const;

  Deps d_;
};

}  // namespace record::provider
