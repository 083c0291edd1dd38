// The core table-schema members with steps of their own: the device lookups and the model
// list over HTTP.
#include <exception>
#include <stdexcept>

#include "core/core.pb.h"
#include "lib/grpc/metadata.h"
#include "platform/ops/forms.h"
#include "platform/ops/operations.h"
#include "platform/ops/rest_query.h"

namespace platform::ops {

namespace {

// The shared steps of the three lookups, after their argument checks.
void LookUpDevices(const client::Services& services, const ctx::Context& c, const std::string& project_id,
                   const char* method, const std::string& request, std::string_view cause_format,
                   const Target& result) {
  // A missing or failed connection ends the lookup here, before the metadata and the request are
  // put to use.
  client::Service& core = forms::Connect(services, &client::Services::core, "获取客户端错误,%v");
  const ctx::Context call_context = CallContext(c, Header::kProject, project_id);
  Reply reply;
  try {
    // Sending and parsing share one try block, so a reply that is no envelope is reported in the
    // same way as a broken connection.
    reply = ParseReply(UnaryCall(core, services.token, method, call_context, request));
  } catch (const TransportError& e) {
    // The transport error itself, so callers see its text without a prefix.
    throw errors::WrapResponseWithField(std::make_exception_ptr(std::runtime_error(e.what())), 0, "", 0, nullptr, "");
  }
  // The status is checked before decoding, so a failed reply leaves the caller's target alone. The
  // caller's format shapes the cause: detail "D" with "响应不成功,%s" gives "响应不成功,D".
  if (!reply.status) throw InfoFailure({reply.code, reply.info, reply.detail}, cause_format);
  forms::DecodeResult(result, reply.result, "解析请求结果错误,%v");
}

// The driver id is not checked and may be empty. The callers have already refused an empty group.
std::string DeviceRequest(const std::string& driver_id, const std::string& group_id) {
  core::GetDeviceRequest m;
  m.set_driver(driver_id);
  m.set_group(group_id);
  return m.SerializeAsString();
}

// Called first in the three lookups, so that an empty group is refused before a connection is
// opened.
void RequireGroup(const std::string& group_id) {
  if (group_id.empty()) throw apierrors::Msg("实例组ID为空");
}

}  // namespace

// Asks the service's QueryDeviceByDriverAndGroup. Its cause format has no blank after the comma,
// unlike the other two lookups, and callers can see that difference in the text.
void Operations::QueryTableSchemaDeviceByDriverAndGroup(const ctx::Context& c, const std::string& project_id,
                                                        const std::string& driver_id, const std::string& group_id,
                                                        Target result) {
  RequireGroup(group_id);
  LookUpDevices(services_, c, project_id, "/core.TableSchemaService/QueryDeviceByDriverAndGroup",
                DeviceRequest(driver_id, group_id), "响应不成功,%s", result);
}

// Sends the same request message as the lookup above but to QueryTableDeviceByDriverAndGroup.
void Operations::QueryOnlyTableSchemaDeviceByDriverAndGroup(const ctx::Context& c, const std::string& project_id,
                                                            const std::string& driver_id,
                                                            const std::string& group_id, Target result) {
  RequireGroup(group_id);
  LookUpDevices(services_, c, project_id, "/core.TableSchemaService/QueryTableDeviceByDriverAndGroup",
                DeviceRequest(driver_id, group_id), "响应不成功, %s", result);
}

// Group and device id are required, in that order; driver and table go out unchecked, also when
// empty.
void Operations::FindDevice(const ctx::Context& c, const std::string& project_id, const std::string& driver_id,
                            const std::string& group_id, const std::string& table_id, const std::string& device_id,
                            Target result) {
  RequireGroup(group_id);
  if (device_id.empty()) throw apierrors::Msg("设备ID为空");
  core::GetDataDeviceRequest m;
  m.set_driver(driver_id);
  m.set_group(group_id);
  m.set_table(table_id);
  m.set_id(device_id);
  LookUpDevices(services_, c, project_id, "/core.TableSchemaService/FindDevice", m.SerializeAsString(),
                "响应不成功, %s", result);
}

void Operations::RestQueryTableSchema(const ctx::Context& c, const std::string& project_id, const Value& query,
                                      Target result) {
  // This path does not go through CallContext, so the rule that an empty project id becomes
  // "default" is applied here.
  const std::map<std::string, std::string> headers = {
      {std::string(rpc::metadata::kProjectKey), project_id.empty() ? "default" : project_id}};
  RestQuery(services_.core, c, "/core/t/schema", query, result, &headers);
}

// The project list belongs to no single project, so no project header is passed: the header map is
// null.
void Operations::RestQueryProject(const ctx::Context& c, const Value& query, Target result) {
  RestQuery(services_.vsk, c, "/vsk/project", query, result, nullptr);
}

}  // namespace platform::ops
