// The broker topics the realtime push follows: each handler checks the topic's parts,
// decodes the body, completes it with the ids of the topic and hands it to the sessions
// of the project; "data" and "tabledata" also queue record writes for the flush (point
// values, contact times, computed records, online states), and
// "apipermission" stores the refused calls other services announce.
//
// The subscriptions are made at start and again on every new broker connection. The
// fan-out topics reach every instance (a session may sit on any); "apipermission" keeps
// the settings' sharing, so one instance stores each row.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/json/json.h"
#include "lib/mq/mq.h"

namespace realtime {
class RecordColumns;
class TagDefinitions;
class Violations;
}
namespace realtime::flush {
class Pending;
}
namespace realtime::hub {
class Hub;
}

namespace realtime::topics {

struct Deps {
  std::shared_ptr<hub::Hub> hub;
  std::shared_ptr<flush::Pending> pending;
  std::shared_ptr<TagDefinitions> tags;
  std::shared_ptr<RecordColumns> columns;
  std::shared_ptr<Violations> violations;     // may be null: "apipermission" not followed
  std::function<int64_t()> now_ms;            // the clock, in Unix milliseconds
};

using Parts = std::vector<std::string>;

class Topics {
 public:
  explicit Topics(Deps deps);

  void Data(const Parts& parts, const std::string& body) const;
  void Warning(const Parts& parts, const std::string& body) const;
  void Logs(const Parts& parts, const std::string& body) const;
  void TableData(const Parts& parts, const std::string& body) const;
  void SystemVariable(const Parts& parts, const std::string& body) const;
  void Message(const Parts& parts, const std::string& body) const;
  void HistoryComputed(const Parts& parts, const std::string& body) const;
  void Report(const Parts& parts, const std::string& body) const;
  void ApiPermission(const Parts& parts, const std::string& body) const;

  const Deps& deps() const { return d_; }

 private:
  void OnlineState(const std::string& project, const std::string& table, const std::string& record,
                   const json::object& fields, int64_t receipt) const;
  void QueueComputed(const std::string& project, const std::string& table, const std::string& record,
                     const json::object& doc, int64_t receipt) const;
  void QueuePoints(const std::string& project, const std::string& table, const std::string& record,
                   const json::object& fields, int64_t receipt) const;
  Deps d_;
};

// Subscribes the nine topics on `mq` in their order, now and after every new connection.
// It holds the handlers weakly: once their owner lets them go, deliveries are dropped.
class Subscriptions : public mq::Callback, public std::enable_shared_from_this<Subscriptions> {
 public:
  Subscriptions(std::shared_ptr<mq::MQ> mq, std::shared_ptr<const Topics> topics, std::string instance);
  // Throws what the broker client throws.
  void Subscribe();
  void Connect(mq::MQ& client) override;
  void Lost(mq::MQ& client) override {}

 private:
  std::shared_ptr<mq::MQ> mq_;
  std::weak_ptr<const Topics> topics_;
  std::string instance_;
};

}  // namespace realtime::topics
