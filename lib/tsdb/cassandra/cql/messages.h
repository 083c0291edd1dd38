// The bodies of the messages the service exchanges with the store, both ways: the
// requests it sends (and the fake store reads) and the answers it reads (and the fake
// store writes). Nothing here touches a socket, so the decoder can be fuzzed and
// measured on its own.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json/json.h"
#include "lib/tsdb/cassandra/cql/types.h"

namespace cql {

class Reader;

// Consistency levels by their protocol names.
enum class Consistency : uint16_t {
  kAny = 0,
  kOne = 1,
  kTwo = 2,
  kThree = 3,
  kQuorum = 4,
  kAll = 5,
  kLocalQuorum = 6,
  kEachQuorum = 7,
  kSerial = 8,
  kLocalSerial = 9,
  kLocalOne = 10,
};
// The level of an upper-case name ("QUORUM", "LOCAL_ONE", ...); nullopt for another text.
std::optional<Consistency> ConsistencyByName(std::string_view name);

// Error codes the service looks at.
namespace code {
inline constexpr int32_t kServerError = 0x0000;
inline constexpr int32_t kProtocolError = 0x000A;
inline constexpr int32_t kBadCredentials = 0x0100;
inline constexpr int32_t kSyntaxError = 0x2000;
inline constexpr int32_t kInvalid = 0x2200;
inline constexpr int32_t kAlreadyExists = 0x2400;
inline constexpr int32_t kUnprepared = 0x2500;
}  // namespace code

// An ERROR answer: its code and message as the store wrote them (and the statement id of
// an UNPREPARED error).
class ServerError : public std::runtime_error {
 public:
  ServerError(int32_t code, std::string message, std::string unprepared_id = {});
  int32_t code() const { return code_; }
  const std::string& message() const { return message_; }
  const std::string& unprepared_id() const { return unprepared_id_; }

 private:
  int32_t code_;
  std::string message_, unprepared_id_;
};

using Values = std::vector<std::optional<std::string>>;  // serialised, null as nullopt

struct QueryParams {
  Consistency consistency = Consistency::kQuorum;
  Values values;
  int32_t page_size = 0;  // 0: the store's own paging
  std::optional<std::string> paging_state;
};

struct BatchEntry {
  bool prepared = true;
  std::string statement;  // the prepared id, or the query text
  Values values;
};
inline constexpr uint8_t kUnloggedBatch = 1;

struct Column {
  std::string keyspace, table, name;
  Type type;
};

struct Rows {
  std::vector<Column> columns;
  std::vector<json::array> rows;
  std::optional<std::string> paging_state;  // more pages follow
};

struct Prepared {
  std::string id;
  std::vector<Column> variables, result_columns;
};

struct SchemaChange {
  std::string change, target, keyspace, name;
};

enum class ResultKind : int32_t { kVoid = 1, kRows = 2, kSetKeyspace = 3, kPrepared = 4, kSchemaChange = 5 };

struct Result {
  ResultKind kind = ResultKind::kVoid;
  Rows rows;
  std::string keyspace;
  Prepared prepared;
  SchemaChange schema_change;
};

// --- Requests.
std::string StartupBody(const std::map<std::string, std::string>& options = {{"CQL_VERSION", "3.0.0"}});
// SASL PLAIN: "\0user\0password".
std::string AuthResponseBody(std::string_view user, std::string_view password);
std::string QueryBody(std::string_view query, const QueryParams& params);
std::string PrepareBody(std::string_view query);
std::string ExecuteBody(std::string_view id, const QueryParams& params);
std::string BatchBody(uint8_t type, const std::vector<BatchEntry>& entries, Consistency consistency);

// A request as the store reads it (for the fake store and the fuzz target).
struct QueryRequest {
  std::string query;  // the text of a QUERY or PREPARE, the id of an EXECUTE
  QueryParams params;
  bool skip_metadata = false;
};
QueryRequest ParseQuery(std::string_view body);
QueryRequest ParseExecute(std::string_view body);
std::string ParsePrepare(std::string_view body);
struct BatchRequest {
  uint8_t type = 0;
  std::vector<BatchEntry> entries;
  Consistency consistency = Consistency::kAny;
};
BatchRequest ParseBatch(std::string_view body);
// The token of an AUTH_RESPONSE.
std::string ParseAuthResponse(std::string_view body);

// --- Answers.
ServerError ParseError(std::string_view message);
// A RESULT; every cell of a Rows result decoded, a column of a type that is not read
// refused with DecodeError naming it and the column.
Result ParseResult(std::string_view message);
// The rows of a Rows result: `r` stands after the kind.
void ParseRows(Reader& r, Rows& out);
// The authenticator's class name of an AUTHENTICATE.
std::string ParseAuthenticate(std::string_view message);

std::string ErrorBody(int32_t code, std::string_view message, std::string_view unprepared_id = {});
std::string AuthenticateBody(std::string_view authenticator);
std::string AuthSuccessBody();
std::string SupportedBody(const std::map<std::string, std::vector<std::string>>& options);
std::string VoidBody();
std::string SetKeyspaceBody(std::string_view keyspace);
std::string SchemaChangeBody(const SchemaChange& change);
// Rows of serialised cells; the metadata names each column's keyspace and table.
std::string RowsBody(const std::vector<Column>& columns, const std::vector<Values>& rows,
                     const std::optional<std::string>& paging_state = std::nullopt);
std::string PreparedBody(std::string_view id, const std::vector<Column>& variables,
                         const std::vector<Column>& result_columns);

}  // namespace cql
