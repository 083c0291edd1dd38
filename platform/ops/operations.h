// The remote operations of the platform client: one member per method of the other
// platform services (and of this service's own core services, reached by discovery like
// any other). Each encodes its loose arguments as JSON, sends the project header, calls
// one method, checks the reply's status and decodes its result into the caller's target;
// every failure is thrown as an errors::ResponseError of a fixed form (failures.h).
//
// Most members come from one table (operations.inc, shapes in shapes.h); the members
// declared by hand below run steps of their own. Safe for use from many threads at once:
// the members keep no state, and the services make their connections once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "lib/context/context.h"
#include "lib/json/json.h"
#include "platform/client/service.h"
#include "platform/ops/shapes.h"
#include "platform/ops/values.h"

namespace platform::ops {

class Operations {
 public:
  explicit Operations(client::Services services) : services_(services) {}

#define PLATFORM_OP(shape, name, ...) PLATFORM_OPS_DECLARE_##shape(name)
#include "platform/ops/operations.inc"
#undef PLATFORM_OP

  // Core table schemas.

  // The model list over the core service's HTTP route "/core/t/schema"; the answer body is
  // decoded into the target. The REST connection's failures come back unchanged.
  void RestQueryTableSchema(const ctx::Context& c, const std::string& project_id, const Value& query, Target result);
  // The devices of a driver's instance group. A transport failure is the bare transport
  // error (no message of its own).
  void QueryTableSchemaDeviceByDriverAndGroup(const ctx::Context& c, const std::string& project_id,
                                              const std::string& driver_id, const std::string& group_id,
                                              Target result);
  void QueryOnlyTableSchemaDeviceByDriverAndGroup(const ctx::Context& c, const std::string& project_id,
                                                  const std::string& driver_id, const std::string& group_id,
                                                  Target result);
  void FindDevice(const ctx::Context& c, const std::string& project_id, const std::string& driver_id,
                  const std::string& group_id, const std::string& table_id, const std::string& device_id,
                  Target result);

  // Backup archives. The upload sends exactly `size` bytes of `r` in chunks of at most
  // 1024 and waits for the service's verdict; the download writes each received piece to
  // `w` before taking the next.
  void UploadBackup(const ctx::Context& c, const std::string& project_id, const std::string& password, int64_t size,
                    BackupReader& r);
  void DownloadBackup(const ctx::Context& c, const std::string& project_id, const std::string& id,
                      const std::string& password, BackupWriter& w);

  // Runs a data interface of the data service with the input map (absent is refused,
  // empty is sent); the interface's answer as it came.
  ProxyResult DataInterfaceProxy(const ctx::Context& c, const std::string& project_id, const std::string& key,
                                 const std::optional<json::object>& data);

  // Driver, algorithm.
  void HttpProxy(const ctx::Context& c, const std::string& project_id, const std::string& type_id,
                 const std::string& group_id, const Value& headers, const Value& data, Target result);
  // The algorithm's result bytes; success is the reply's code 200.
  std::string AlgorithmRunById(const ctx::Context& c, const std::string& project_id, const std::string& id,
                               const Value& data);

  // Flow engine: the project id travels unchanged, also when empty.
  RunResponse Run(const ctx::Context& c, const std::string& project_id, const std::string& flow_config,
                  const std::string& element, const Value& variables);
  void Resume(const ctx::Context& c, const std::string& project_id, const std::string& job_id,
              const std::string& element_id, const Value& variables);
  void Fail(const ctx::Context& c, const std::string& project_id, const std::string& job_id,
            const std::string& element_id, const std::string& err_message);

  // The project catalogue over the tenant and project service's HTTP route "/vsk/project".
  void RestQueryProject(const ctx::Context& c, const Value& query, Target result);

 private:
  client::Services services_;
};

}  // namespace platform::ops
