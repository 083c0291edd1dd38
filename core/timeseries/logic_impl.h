// The time-series logic behind logic.h: history queries through the InfluxQL builder and
// the client, latest values, and the manual send and correction.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/model/face/model_points.h"
#include "core/permission/face/node_filters.h"
#include "core/timeseries/convert/convert.h"
#include "core/timeseries/influxql/condition.h"
#include "core/timeseries/logic.h"
#include "core/timeseries/store.h"
#include "lib/errors/response_error.h"
#include "lib/tsdb/settings.h"
#include "lib/tsdb/tsdb.h"

namespace flux {
class Client;
}
namespace mq {
class MQ;
}
namespace oplog::logic {
class Writer;
}
namespace record::query::logic {
class Records;
}
namespace role::store {
class AdminCheck;
}
namespace user::store {
class Reads;
}

namespace timeseries::logic {

struct Deps {
  std::string root_user;
  settings::TSDB config;
  std::shared_ptr<tsdb::TSDB> client;
  std::shared_ptr<const role::store::AdminCheck> admins;  // the role store's administrator check
  std::shared_ptr<const permission::logic::NodeFilters> filters;
  std::shared_ptr<const record::query::logic::Records> records;
  std::shared_ptr<const model::logic::ModelPoints> models;
  std::shared_ptr<mq::MQ> broker;
  std::shared_ptr<const oplog::logic::Writer> log;
  std::shared_ptr<const user::store::Reads> users;
  std::shared_ptr<const store::Realtime> realtime;
  std::shared_ptr<const ::flux::Client> flux;  // geo items, whatever the backend
};

class TsdbLogic final : public Tsdb, public convert::PointSource {
 public:
  explicit TsdbLogic(Deps deps) : d_(std::move(deps)) {}

  json::object FindQuery(const ctx::Context& c, const std::string& project, const std::string& user_id,
                         std::vector<json::object> items) const override;
  json::array FindQueryTagsRealtimeData(const ctx::Context& c, const std::string& project, const std::string& user_id,
                                        std::vector<json::object> items) const override;
  void ManualSendData(const ctx::Context& c, const std::string& project, const std::string& user_id,
                      const DataMessage& message) const override;
  void ManualModifyData(const ctx::Context& c, const std::string& project, const std::string& remote_addr,
                        const std::string& user_id, const DataMessage& message) const override;

  json::array RecordPoints(const ctx::Context& c, const std::string& project, const std::string& model_id,
                           const std::string& record_id) const override;
  json::array ModelPoints(const ctx::Context& c, const std::string& project, const std::string& model_id) const override;

  // Writes the rows in batches of 1000; the first failed batch is thrown once all ran.
  void SaveInflux(const std::string& project, const std::vector<tsdb::Row>& rows) const;

 private:
  // The caller's permission entries; none for the root user and administrators.
  struct Access {
    bool unrestricted = false;
    permission::logic::NodeFilter entries;
  };
  Access AccessOf(const ctx::Context& c, const std::string& project, const std::string& user_id) const;
  // Whether the caller may see the record of the model (401 ErrNoPerm otherwise).
  void RequireRecord(const Access& access, const std::string& model_id, const std::string& record_id) const;
  void Narrow(const ctx::Context& c, const std::string& project, const Access& access,
              std::vector<json::object>& items) const;
  json::object InfluxFind(const ctx::Context& c, const std::string& project, std::vector<json::object>& items) const;
  // One statement under what is left of the answer's value cap (`left` counts down):
  // timeseries::codes::kPastCap past it, the store's failure wrapped in
  // timeseries::codes::kStoreFailed.
  std::vector<tsdb::StatementResult> RunStatement(const std::string& project, const std::string& text,
                                                  int64_t& left) const;
  errors::ResponseError PastCap(const tsdb::TooManyValues& e) const;
  // The point ids of each model the items name (none for a model that cannot be read).
  influxql::PointsByModel PointsOf(const ctx::Context& c, const std::string& project,
                                   const std::vector<json::object>& items) const;
  json::object TaosFind(const ctx::Context& c, const std::string& project, const std::vector<json::object>& items) const;
  // The Cassandra statements of the items, each sent alone; `policy` ("12month") is not read.
  json::object CassandraFindFilter(const ctx::Context& c, const std::string& project,
                                   const std::vector<json::object>& items, const std::string& policy) const;
  // A list holding a geo item: every item once through the Flux endpoint.
  json::object FluxFind(const ctx::Context& c, const std::string& project, const std::vector<json::object>& items) const;
  void WriteModifyLog(const ctx::Context& c, const std::string& project, const std::string& remote_addr,
                      const std::string& user_id, const DataMessage& message) const;

  Deps d_;
};

}  // namespace timeseries::logic
