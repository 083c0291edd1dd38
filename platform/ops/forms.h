// The frame every table-driven remote operation runs: its argument checks, encodings and
// the service connection in the order its form gives, then the project header, the call,
// the status check and what it makes of the reply. An operation is one Operation value (a row of
// operations.inc) and the arguments of one call.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/context/context.h"
#include "platform/client/service.h"
#include "platform/ops/call.h"
#include "platform/ops/failures.h"
#include "platform/ops/values.h"

namespace platform::ops::forms {

enum class Step : uint8_t {
  kEnd,
  kCheckTable,   // an empty table name or id is refused
  kCheckId,      // an empty record id is refused
  kCheckData,    // absent data is refused
  kCheckToken,   // an empty token is refused
  kEncodeQuery,  // the query's JSON text (absent: "null")
  kEncodeData,   // the data's JSON text (absent: "null")
  kStub,         // the service's connection
};

struct CheckedStep {
  Step step = Step::kEnd;
  const char* message = nullptr;
  bool with_detail = false;  // the message's placeholder takes the underlying error's text
};

using Steps = std::array<CheckedStep, 6>;

constexpr CheckedStep Stub(const char* message = "获取客户端错误,%s") { return {Step::kStub, message, true}; }
constexpr CheckedStep CheckTable(const char* message = "表为空") { return {Step::kCheckTable, message}; }
constexpr CheckedStep CheckId(const char* message = "id为空") { return {Step::kCheckId, message}; }
constexpr CheckedStep CheckData(const char* message) { return {Step::kCheckData, message}; }
constexpr CheckedStep CheckToken(const char* message = "无Token认证信息") { return {Step::kCheckToken, message}; }
constexpr CheckedStep EncodeQuery(const char* message = "序列化查询参数为空, %s") {
  return {Step::kEncodeQuery, message, true};
}
constexpr CheckedStep EncodeData(const char* message, bool with_detail = false) {
  return {Step::kEncodeData, message, with_detail};
}

// The five forms and the orders the other operations keep.
inline constexpr Steps kQueryForm = {EncodeQuery(), Stub()};
inline constexpr Steps kIdForm = {CheckId(), Stub()};  // get and delete
inline constexpr Steps kUpdateForm = {CheckId(), CheckData("更新数据为空"), Stub(), EncodeData("marshal 更新数据为空")};
inline constexpr Steps kCreateForm = {CheckData("插入数据为空"), Stub(), EncodeData("marshal 插入数据为空")};

inline constexpr Steps kUpdateFormSerialize = {CheckId(), CheckData("更新数据为空"), Stub(), EncodeData("序列化更新数据为空")};
inline constexpr Steps kCreateFormSerialize = {CheckData("插入数据为空"), Stub(), EncodeData("序列化插入数据为空")};
inline constexpr Steps kStubOnly = {Stub()};
inline constexpr Steps kStubThenQuery = {Stub("获取客户端错误, %s"), EncodeQuery()};
inline constexpr Steps kTokenThenStub = {CheckToken(), Stub()};
inline constexpr Steps kStubThenToken = {Stub(), CheckToken()};
inline constexpr Steps kUserToken = {CheckToken("token is empty"), Stub()};
inline constexpr Steps kStubThenIds = {Stub(), EncodeData("序列化查询参数为空, %s", true)};
inline constexpr Steps kStubThenUpdate = {Stub(), CheckData("更新数据为空"), EncodeData("marshal 更新数据为空")};
inline constexpr Steps kGroupWrite = {CheckData("更新数据为空"), Stub(), EncodeData("marshal 更新数据错误,%s", true)};
inline constexpr Steps kQueryThenUpdate = {EncodeQuery(), CheckData("更新数据为空"), Stub(), EncodeData("marshal 更新数据为空")};

// Table data: the table is checked (and named) in every request.
inline constexpr Steps kTableQuery = {CheckTable(), Stub(), EncodeQuery()};
inline constexpr Steps kTableIdQuery = {CheckTable("记录id为空"), Stub(), EncodeQuery()};
inline constexpr Steps kTableDeleteMany = {EncodeQuery(), CheckTable(), Stub()};
inline constexpr Steps kTableRecord = {CheckTable(), CheckId(), Stub()};
inline constexpr Steps kTableTag = {CheckTable(), CheckId("设备id为空"), Stub()};
inline constexpr Steps kTableCommand = {CheckTable("表或记录id为空"), CheckId("表或记录id为空"), Stub()};
inline constexpr Steps kTableUpdate = {CheckTable(), CheckData("更新数据为空"), CheckId(), Stub(),
                                       EncodeData("marshal 更新数据为空")};
inline constexpr Steps kTableReplace = {CheckData("更新数据为空"), CheckTable(), CheckId(), Stub(),
                                        EncodeData("marshal 更新数据为空")};
inline constexpr Steps kTableCreate = {CheckTable(), CheckData("插入数据为空"), Stub(), EncodeData("marshal 插入数据为空")};
inline constexpr Steps kTableUpdateMany = {EncodeQuery(), CheckTable(), Stub(), EncodeData("marshal 更新数据为空")};
inline constexpr Steps kTableUpdateList = {CheckTable(), Stub(), EncodeData("marshal 更新数据为空")};

// The request message, filled from the arguments and the encoded texts.
enum class Request : uint8_t {
  kQuery,                // api.QueryRequest {query}
  kGetOrDelete,          // api.GetOrDeleteRequest {id}
  kUpdate,               // api.UpdateRequest {id, data}
  kCreate,               // api.CreateRequest {data}
  kEmpty,                // api.EmptyRequest
  kLoginUser,            // core.LoginUserRequest, no field set
  kUpdateFilter,         // api.UpdateFilter {query, data}
  kQueryData,            // core.QueryDataRequest {table, query}
  kGetOrDeleteData,      // core.GetOrDeleteDataRequest {table, id}
  kUpdateData,           // core.UpdateDataRequest {table, id, data}
  kCreateData,           // core.CreateDataRequest {table, data}
  kMultiUpdateData,      // core.MultiUpdateDataRequest {table, query, data}
  kQueryWarning,         // warning.QueryWarningRequest {query, archive}
  kGetOrDeleteWarning,   // warning.GetOrDeleteWarningRequest {id, archive}
};

// What a successful reply gives back.
enum class Gives : uint8_t {
  kDecode,               // the result decoded into the target
  kDecodeCount,          // decoded, and the count
  kDecodeCountTolerant,  // the count; an empty result is not decoded; a decoding failure keeps the count
  kRaw,                  // the result's bytes, decoded first when a target is given
  kRawLogged,            // kRaw, logging the bytes when a target is given
  kText,                 // the result's bytes as text, never decoded
  kCount,                // the count only
  kNothing,              // nothing of the reply
};

struct Operation {
  const char* name;
  client::Service* client::Services::*service;
  const char* method;
  Request request;
  Steps steps;
  Failure failure;
  Gives gives;
  Header header;
};

// The arguments of one call; what a shape does not take stays empty.
struct Args {
  std::string_view project_id;
  std::string_view table;
  std::string_view id;
  std::string_view archive;
  const std::string* token = nullptr;  // sent as "authorization" when set
  const Value* query = nullptr;
  const Value* data = nullptr;
  Target result;
};

struct Outcome {
  std::string raw;
  int64_t count = 0;
};

// Runs one operation; throws its failure.
Outcome Run(const client::Services& services, const Operation& op, const ctx::Context& c, const Args& args);

// The shared steps, for the operations that run their own order.
client::Service& Connect(const client::Services& services, client::Service* client::Services::*service,
                         std::string_view stub_message = "获取客户端错误,%s");
// One unary call; a transport failure throws the step failure of `format` with its text.
std::string Call(const client::Services& services, client::Service& service, const char* method,
                 const ctx::Context& call_context, const std::string& request,
                 std::string_view format = "请求错误, %s");
// The JSON text of a loose argument ("null" when absent); throws the step failure.
std::string Encode(const Value* value, std::string_view message, bool with_detail);
// Decodes a result; throws the step failure "解析请求结果错误, %s".
void DecodeResult(const Target& target, std::string_view bytes, std::string_view message = "解析请求结果错误, %s");

}  // namespace platform::ops::forms
