// The record-access service answered in process: users, departments, roles, models,
// catalogs, settings, system variables and the records of models from this service's
// own data; flows, logs, rules, reports, messages, warnings, flow tasks and report copies
// through the other platform services. It keeps no state and takes no lock: request
// threads and background tasks call one object at once.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/acquisition/annotate/columns.h"
#include "core/acquisition/logic.h"
#include "lib/acquisition/client.h"

namespace acquisition::logic {

class DataLocalAcquire : public DataAquisitionClient {
 public:
  explicit DataLocalAcquire(Collaborators collaborators);

  // --- reads ---
  std::string Get(const ctx::Context& c, std::string_view kind, std::string_view project, std::string_view id,
                  Result result) override;
  std::string GetData(const ctx::Context& c, std::string_view project, std::string_view table, std::string_view id,
                      Result result) override;
  int64_t Query(const ctx::Context& c, std::string_view kind, std::string_view project, const json::value& query,
                Result result) override;
  void QueryData(const ctx::Context& c, std::string_view project, std::string_view table, const json::value& query,
                 Result result) override;

  // --- writes: Post "table" creates a model, Delete "table" deletes one, Update "flow"
  // and the creations of other services' kinds are forwarded; every other kind and the
  // idle members answer a plain error, since the write did not happen ---
  void BatchCommand(const ctx::Context& c, std::string_view project, const json::value& data,
                    Result result) override;
  void ChangeCommand(const ctx::Context& c, std::string_view project, std::string_view id, const json::value& data,
                     Result result) override;
  std::optional<ProxyResult> DataSourceProxy(const ctx::Context& c, std::string_view project,
                                             std::string_view operation, const json::object& data) override;
  void Delete(const ctx::Context& c, std::string_view kind, std::string_view project, std::string_view id,
              Result result) override;
  void DeleteData(const ctx::Context& c, std::string_view project, std::string_view table, std::string_view id,
                  Result result) override;
  void DeleteManyData(const ctx::Context& c, std::string_view project, std::string_view table,
                      const json::value& query, Result result) override;
  void GetPermissionFilter(const ctx::Context& c, std::string_view permission_type, std::string_view project,
                           std::string_view id, Result result) override;
  std::string GetWarn(const ctx::Context& c, std::string_view project, std::string_view archive,
                      std::string_view id, Result result) override;
  void Post(const ctx::Context& c, std::string_view kind, std::string_view project, const json::value& data,
            Result result) override;
  void PostData(const ctx::Context& c, std::string_view project, std::string_view table, const json::value& data,
                Result result) override;
  int64_t QueryWarn(const ctx::Context& c, std::string_view project, std::string_view token,
                    std::string_view archive, const json::value& query, Result result) override;
  void Replace(const ctx::Context& c, std::string_view kind, std::string_view project, std::string_view id,
               const json::value& data, Result result) override;
  void ReplaceData(const ctx::Context& c, std::string_view project, std::string_view table, std::string_view id,
                   const json::value& data, Result result) override;
  void SaveManyData(const ctx::Context& c, std::string_view project, std::string_view table,
                    const json::value& query, Result result) override;
  void Update(const ctx::Context& c, std::string_view kind, std::string_view project, std::string_view id,
              const json::value& data, Result result) override;
  void UpdateData(const ctx::Context& c, std::string_view project, std::string_view table, std::string_view id,
                  const json::value& data, Result result) override;
  void UpdateManyData(const ctx::Context& c, std::string_view project, std::string_view table,
                      const json::value& query, const json::value& data, Result result) override;

 private:
  // Get "table": the model row shaped for the caches.
  json::object GetModel(const ctx::Context& c, std::string_view project, std::string_view id);
  // A blank model id: 400 / 120010006; no such model: 400 / 120010007.
  void CheckModel(const ctx::Context& c, std::string_view project, std::string_view table) const;
  // The model document with the projected columns (and "id", "title"); an empty document
  // when there is no such model.
  json::object ReadModel(const ctx::Context& c, std::string_view project, std::string_view table,
                         json::object projection) const;
  ColumnMap ReadColumns(const ctx::Context& c, std::string_view project, std::string_view table) const;
  // The ids of the department-type models, in the order read.
  std::vector<std::string> DeptTables(const ctx::Context& c, std::string_view project) const;
  // The model's per-asset rows of those assets with the projected features, by asset.
  std::map<std::string, json::object, std::less<>> AssetRows(const ctx::Context& c, std::string_view project,
                                                               const json::object& model, json::value assets,
                                                               json::object projection) const;
  int64_t QueryUsers(const ctx::Context& c, std::string_view project, db::QueryOption query, Result result);
  // Query "table": the models with the projected feature columns decoded.
  int64_t QueryModels(const ctx::Context& c, std::string_view project, db::QueryOption query, Result result);

  Collaborators x_;
};

}  // namespace acquisition::logic
