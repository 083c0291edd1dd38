/*
 * Builds and parses the bodies of protocol messages for both ends of a connection: requests are
 * written for a client and parsed for a server, and answers the other way round. Each builder
 * fills a Writer and takes its string; each parser walks a Reader over the bytes in the same field
 * order, so a change to one side needs the same change in its counterpart. Counts read from the
 * wire are checked against the bytes left before memory is reserved for them. The parsers expect
 * the message alone, after AnswerMessage has stepped over the optional parts.
 */
#include "lib/tsdb/cassandra/cql/messages.h"

#include <array>

#include "lib/tsdb/cassandra/cql/wire.h"

namespace cql {

namespace {

// The position in this list is the wire value: QUORUM at index 4 is Consistency(4). Entries must
// not be reordered.
constexpr std::array<std::string_view, 11> kConsistencyNames = {
    "ANY", "ONE", "TWO", "THREE", "QUORUM", "ALL", "LOCAL_QUORUM", "EACH_QUORUM", "SERIAL", "LOCAL_SERIAL", "LOCAL_ONE"};

namespace query_flag {
constexpr uint8_t kValues = 0x01;
constexpr uint8_t kSkipMetadata = 0x02;
constexpr uint8_t kPageSize = 0x04;
constexpr uint8_t kPagingState = 0x08;
constexpr uint8_t kSerialConsistency = 0x10;
constexpr uint8_t kDefaultTimestamp = 0x20;
constexpr uint8_t kValueNames = 0x40;
}  // namespace query_flag

namespace rows_flag {
constexpr int32_t kGlobalTableSpec = 0x0001;
constexpr int32_t kHasMorePages = 0x0002;
constexpr int32_t kNoMetadata = 0x0004;
}  // namespace rows_flag

void WriteValues(Writer& w, const Values& values) {
  w.Short(uint16_t(values.size()));
  for (const auto& v : values) w.Bytes(v);
}

Values ReadValues(Reader& r) {
  Values out(r.Short());
  for (auto& v : out) {
    const int32_t n = r.Int();
    if (n >= 0) v = std::string(r.Take(size_t(n)));  // -1 null, -2 not set: both read as null
  }
  return out;
}

// The flags byte comes before the fields it announces, so it is worked out first. The fields then
// follow in the order values, page size, paging state. One value with a page size of 100 and no
// state gives 0x01 | 0x04 = 0x05. A page size of 0 or less is not sent.
void WriteParams(Writer& w, const QueryParams& p) {
  w.Short(uint16_t(p.consistency));
  uint8_t flags = 0;
  if (!p.values.empty()) flags |= query_flag::kValues;
  if (p.page_size > 0) flags |= query_flag::kPageSize;
  if (p.paging_state) flags |= query_flag::kPagingState;
  w.Byte(flags);
  if (!p.values.empty()) WriteValues(w, p.values);
  if (p.page_size > 0) w.Int(p.page_size);
  if (p.paging_state) w.Bytes(*p.paging_state);
}

void ReadParams(Reader& r, QueryRequest& q) {
  q.params.consistency = Consistency(r.Short());
  const uint8_t flags = r.Byte();
  // Named values put a name before each value, which ReadValues would take for a length.
  if (flags & query_flag::kValueNames) throw DecodeError("named values are not read");
  if (flags & query_flag::kValues) q.params.values = ReadValues(r);
  q.skip_metadata = flags & query_flag::kSkipMetadata;
  if (flags & query_flag::kPageSize) q.params.page_size = r.Int();
  if (flags & query_flag::kPagingState) {
    auto state = r.Bytes();
    if (state) q.params.paging_state = std::string(*state);
  }
  // The serial consistency and the timestamp are read only to step over them.
  if (flags & query_flag::kSerialConsistency) r.Short();
  if (flags & query_flag::kDefaultTimestamp) r.Long();
}

// Column specs of a metadata block after its flags and count.
std::vector<Column> ReadColumns(Reader& r, int32_t flags, int32_t count) {
  // Each column takes more than one byte, so a count above the bytes left cannot be true. Checking
  // it here keeps a count such as 2000000000 from allocating the vector below.
  if (count < 0 || size_t(count) > r.left()) throw DecodeError("column count " + std::to_string(count));
  std::string keyspace, table;
  // With the global flag the keyspace and table are sent once ahead of the columns and copied into
  // each; without it every column carries its own pair.
  const bool global = flags & rows_flag::kGlobalTableSpec;
  if (global) {
    keyspace = std::string(r.String());
    table = std::string(r.String());
  }
  std::vector<Column> out(static_cast<size_t>(count));
  for (auto& c : out) {
    if (global) {
      c.keyspace = keyspace;
      c.table = table;
    } else {
      c.keyspace = std::string(r.String());
      c.table = std::string(r.String());
    }
    c.name = std::string(r.String());
    c.type = ReadType(r);
  }
  return out;
}

// A rows metadata block: flags, count, paging state, columns.
std::vector<Column> ReadRowsMetadata(Reader& r, std::optional<std::string>* paging_state, bool* no_metadata) {
  const int32_t flags = r.Int();
  const int32_t count = r.Int();
  // The paging state sits between the count and the columns, so it is read even when the caller
  // passes no place for it.
  if (flags & rows_flag::kHasMorePages) {
    auto state = r.Bytes();
    if (paging_state && state) *paging_state = std::string(*state);
  }
  *no_metadata = flags & rows_flag::kNoMetadata;
  // Without metadata the result still has count columns, but they are blank: the width is known
  // and the types are not.
  if (*no_metadata) {
    if (count < 0 || size_t(count) > r.left()) throw DecodeError("column count " + std::to_string(count));
    return std::vector<Column>(size_t(count));
  }
  return ReadColumns(r, flags, count);
}

// Writes the keyspace and table with every column, so the flags sent before it must leave
// kGlobalTableSpec clear.
void WriteColumns(Writer& w, const std::vector<Column>& columns) {
  for (const auto& c : columns) {
    w.String(c.keyspace);
    w.String(c.table);
    w.String(c.name);
    WriteType(w, c.type);
  }
}

std::string ResultHead(ResultKind kind) {
  Writer w;
  w.Int(int32_t(kind));
  return w.Take();
}

}  // namespace

// The match is exact, so "quorum" finds nothing; callers bring the name to upper case first.
std::optional<Consistency> ConsistencyByName(std::string_view name) {
  for (size_t i = 0; i < kConsistencyNames.size(); ++i) {
    if (kConsistencyNames[i] == name) return Consistency(i);
  }
  return std::nullopt;
}

// The base class is initialised before the members, so the lambda still sees the whole message
// before message_ takes it over.
ServerError::ServerError(int32_t code, std::string message, std::string unprepared_id)
    : std::runtime_error([&] {
        static constexpr char kHex[] = "0123456789ABCDEF";
        std::string hex;
        // Shifts of 12, 8, 4 and 0 print the low 16 bits as four digits, so 0x2200 gives "2200"
        // and 0x000A gives "000A".
        for (int i = 12; i >= 0; i -= 4) hex += kHex[(uint32_t(code) >> i) & 15];
        return "store error 0x" + hex + ": " + message;
      }()),
      code_(code),
      message_(std::move(message)),
      unprepared_id_(std::move(unprepared_id)) {}

std::string StartupBody(const std::map<std::string, std::string>& options) {
  Writer w;
  w.StringMap(options);
  return w.Take();
}

// The SASL PLAIN token is an empty authorization identity, the user and the password, separated by
// NULs. For the user "core" it starts with a NUL, the four letters and another NUL. The NULs are
// appended as characters because a string literal would end at them.
std::string AuthResponseBody(std::string_view user, std::string_view password) {
  std::string token;
  token += '\0';
  token += user;
  token += '\0';
  token += password;
  Writer w;
  w.Bytes(token);
  return w.Take();
}

std::string QueryBody(std::string_view query, const QueryParams& params) {
  Writer w;
  w.LongString(query);
  WriteParams(w, params);
  return w.Take();
}

std::string PrepareBody(std::string_view query) {
  Writer w;
  w.LongString(query);
  return w.Take();
}

std::string ExecuteBody(std::string_view id, const QueryParams& params) {
  Writer w;
  w.ShortBytes(id);
  WriteParams(w, params);
  return w.Take();
}

// The byte before each entry tells the reader how the statement's length is written: 1 for a
// prepared id with a short length, 0 for query text with a long one. The consistency follows the
// entries, and the last byte is an empty set of flags.
std::string BatchBody(uint8_t type, const std::vector<BatchEntry>& entries, Consistency consistency) {
  Writer w;
  w.Byte(type);
  w.Short(uint16_t(entries.size()));
  for (const auto& e : entries) {
    w.Byte(e.prepared ? 1 : 0);
    if (e.prepared) {
      w.ShortBytes(e.statement);
    } else {
      w.LongString(e.statement);
    }
    WriteValues(w, e.values);
  }
  w.Short(uint16_t(consistency));
  w.Byte(0);
  return w.Take();
}

QueryRequest ParseQuery(std::string_view body) {
  Reader r(body);
  QueryRequest q;
  q.query = std::string(r.LongString());
  ReadParams(r, q);
  return q;
}

QueryRequest ParseExecute(std::string_view body) {
  Reader r(body);
  QueryRequest q;
  // For an EXECUTE the query field holds the prepared id, not a text.
  q.query = std::string(r.ShortBytes());
  ReadParams(r, q);
  return q;
}

std::string ParsePrepare(std::string_view body) {
  Reader r(body);
  return std::string(r.LongString());
}

BatchRequest ParseBatch(std::string_view body) {
  Reader r(body);
  BatchRequest b;
  b.type = r.Byte();
  for (uint16_t n = r.Short(); n > 0; --n) {
    BatchEntry e;
    const uint8_t kind = r.Byte();
    // An unknown kind cannot be skipped, since the kind decides how the length of the statement is
    // read.
    if (kind > 1) throw DecodeError("batch entry of kind " + std::to_string(kind));
    e.prepared = kind == 1;
    e.statement = std::string(e.prepared ? r.ShortBytes() : r.LongString());
    e.values = ReadValues(r);
    b.entries.push_back(std::move(e));
  }
  b.consistency = Consistency(r.Short());
  return b;
}

// Returns the raw token with its NULs; a null token reads as empty.
std::string ParseAuthResponse(std::string_view body) {
  Reader r(body);
  auto token = r.Bytes();
  return token ? std::string(*token) : std::string();
}

ServerError ParseError(std::string_view message) {
  Reader r(message);
  const int32_t code = r.Int();
  std::string text(r.String());
  std::string id;
  // The statement id follows the text only for this code, and ErrorBody writes it under the same
  // condition.
  if (code == code::kUnprepared) id = std::string(r.ShortBytes());
  return ServerError(code, std::move(text), std::move(id));
}

void ParseRows(Reader& r, Rows& out) {
  bool no_metadata = false;
  out.columns = ReadRowsMetadata(r, &out.paging_state, &no_metadata);
  const size_t width = out.columns.size();
  std::vector<TypeId> types(width);
  for (size_t i = 0; i < width; ++i) {
    types[i] = out.columns[i].type.id;
    // Types are checked before any row is read, so an unreadable column is reported by name even
    // when the result has no rows.
    if (!no_metadata && !IsReadable(types[i])) {
      throw DecodeError("the column \"" + out.columns[i].name + "\" has the type " + TypeName(out.columns[i].type) +
                        ", which is not read");
    }
  }
  // For 1000 rows of 3 columns at least 12000 bytes must be left. The product is formed in 64
  // bits, where it cannot wrap.
  const int32_t count = r.Int();
  // Every cell takes at least its 4-byte length.
  if (count < 0 || (width > 0 && uint64_t(count) * width * 4 > r.left())) {
    throw DecodeError("row count " + std::to_string(count) + " past the frame");
  }
  if (count > 0 && no_metadata) throw DecodeError("rows without metadata");
  // The size check above does not bound rows of width 0, so this line keeps a huge count from
  // reaching reserve.
  if (count > 0 && width == 0) throw DecodeError("rows without columns");
  out.rows.reserve(out.rows.size() + size_t(count));
  for (int32_t i = 0; i < count; ++i) {
    json::array row;
    row.reserve(width);
    for (size_t c = 0; c < width; ++c) AppendCell(row, types[c], r.Bytes());
    out.rows.push_back(std::move(row));
  }
}

Result ParseResult(std::string_view message) {
  Reader r(message);
  Result out;
  const int32_t kind = r.Int();
  switch (ResultKind(kind)) {
    case ResultKind::kVoid: break;
    case ResultKind::kRows: ParseRows(r, out.rows); break;
    case ResultKind::kSetKeyspace: out.keyspace = std::string(r.String()); break;
    case ResultKind::kPrepared: {
      out.prepared.id = std::string(r.ShortBytes());
      const int32_t flags = r.Int();
      const int32_t count = r.Int();
      const int32_t pk_count = r.Int();
      // Each partition key index takes two bytes. They are stepped over, because the variables
      // come right after them.
      if (pk_count < 0 || size_t(pk_count) > r.left()) throw DecodeError("key count " + std::to_string(pk_count));
      for (int32_t i = 0; i < pk_count; ++i) r.Short();
      out.prepared.variables = ReadColumns(r, flags, count);
      bool no_metadata = false;
      out.prepared.result_columns = ReadRowsMetadata(r, nullptr, &no_metadata);
      break;
    }
    case ResultKind::kSchemaChange: {
      auto& s = out.schema_change;
      s.change = std::string(r.String());
      s.target = std::string(r.String());
      s.keyspace = std::string(r.String());
      // A change to a keyspace has no further name. Functions and aggregates add a list of
      // argument types, which is read and dropped.
      if (s.target != "KEYSPACE") s.name = std::string(r.String());
      if (s.target == "FUNCTION" || s.target == "AGGREGATE") r.StringList();
      break;
    }
    default: throw DecodeError("result of kind " + std::to_string(kind));
  }
  // Set last, after the switch has turned away unknown kinds by throwing.
  out.kind = ResultKind(kind);
  return out;
}

std::string ParseAuthenticate(std::string_view message) {
  Reader r(message);
  return std::string(r.String());
}

std::string ErrorBody(int32_t code, std::string_view message, std::string_view unprepared_id) {
  Writer w;
  w.Int(code);
  w.String(message);
  if (code == code::kUnprepared) w.ShortBytes(unprepared_id);
  return w.Take();
}

std::string AuthenticateBody(std::string_view authenticator) {
  Writer w;
  w.String(authenticator);
  return w.Take();
}

std::string AuthSuccessBody() {
  Writer w;
  // A null token says that the server has nothing to add to the login.
  w.Bytes(std::nullopt);
  return w.Take();
}

std::string SupportedBody(const std::map<std::string, std::vector<std::string>>& options) {
  Writer w;
  w.Short(uint16_t(options.size()));
  for (const auto& [k, v] : options) {
    w.String(k);
    w.StringList(v);
  }
  return w.Take();
}

std::string VoidBody() { return ResultHead(ResultKind::kVoid); }

std::string SetKeyspaceBody(std::string_view keyspace) {
  Writer w;
  w.Raw(ResultHead(ResultKind::kSetKeyspace));
  w.String(keyspace);
  return w.Take();
}

std::string SchemaChangeBody(const SchemaChange& change) {
  Writer w;
  w.Raw(ResultHead(ResultKind::kSchemaChange));
  w.String(change.change);
  w.String(change.target);
  w.String(change.keyspace);
  if (change.target != "KEYSPACE") w.String(change.name);
  if (change.target == "FUNCTION" || change.target == "AGGREGATE") w.StringList({});
  return w.Take();
}

// Every row must have exactly columns.size() cells. Rows are written without a length of their
// own, and ParseRows cuts them by the number of columns, so a short row would shift all the cells
// after it.
std::string RowsBody(const std::vector<Column>& columns, const std::vector<Values>& rows,
                     const std::optional<std::string>& paging_state) {
  Writer w;
  w.Raw(ResultHead(ResultKind::kRows));
  w.Int(paging_state ? rows_flag::kHasMorePages : 0);
  w.Int(int32_t(columns.size()));
  // Goes between the count and the columns, where ReadRowsMetadata looks for it.
  if (paging_state) w.Bytes(*paging_state);
  WriteColumns(w, columns);
  w.Int(int32_t(rows.size()));
  for (const auto& row : rows) {
    for (const auto& cell : row) w.Bytes(cell);
  }
  return w.Take();
}

std::string PreparedBody(std::string_view id, const std::vector<Column>& variables,
                         const std::vector<Column>& result_columns) {
  Writer w;
  w.Raw(ResultHead(ResultKind::kPrepared));
  w.ShortBytes(id);
  w.Int(0);
  w.Int(int32_t(variables.size()));
  w.Int(0);  // no partition key indexes
  WriteColumns(w, variables);
  // A statement that returns nothing, such as an INSERT, is marked as having no metadata and gets
  // a count of 0.
  w.Int(result_columns.empty() ? rows_flag::kNoMetadata : 0);
  w.Int(int32_t(result_columns.size()));
  WriteColumns(w, result_columns);
  return w.Take();
}

}  // namespace cql
