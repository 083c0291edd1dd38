/*
 * Round-trips message bodies without a socket: answers are written by the store's side and read by
 * ParseResult, requests are written by the client's side and read by the store's parsers. Refused
 * columns, and a frame with extras before its message, are put together field by field with
 * Writer. Cell makes the fixed-size cells and Col the column metadata; the tests share no state.
 */
#include "lib/tsdb/cassandra/cql/messages.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>

#include "lib/tsdb/cassandra/cql/frame.h"
#include "lib/tsdb/cassandra/cql/wire.h"

namespace cql {
namespace {

// A fixed-size cell: the value's n low bytes, big-endian.
std::string Cell(uint64_t v, int n) {
  // Filled from the last byte backwards, so bits above n bytes are dropped: Cell(0x0102, 2) gives
  // 01 02, and a negative value cast to its own width, such as uint16_t(-2), gives FF FE.
  std::string out(size_t(n), '\0');
  for (int i = n - 1; i >= 0; --i, v >>= 8) out[size_t(i)] = char(v);
  return out;
}
Column Col(const std::string& name, TypeId t) { return {"core", "t", name, {t, {}}}; }

TEST(CqlCells, TheTypeTable) {
  struct Case {
    TypeId type;
    std::optional<std::string> cell;
    json::value want;
  };
  // The length is given because the last byte is zero: built from the bare literal, the string
  // would stop there and hold 15 bytes.
  const std::string uuid("\x12\x3e\x45\x67\xe8\x9b\x12\xd3\xa4\x56\x42\x66\x14\x17\x40\x00", 16);
  // A null double or text cell turns into JSON null, while an empty text cell stays an empty
  // string. Timestamps are milliseconds since 1970: 1766044800500 keeps its half second as ".5",
  // zero has no fraction, and -1 falls in the last second of 1969.
  const std::vector<Case> cases = {
      {TypeId::kAscii, "on", "on"},
      {TypeId::kVarchar, "温度", "温度"},
      {TypeId::kVarchar, "", ""},
      {TypeId::kBigint, Cell(uint64_t(-5), 8), -5},
      {TypeId::kInt, Cell(uint32_t(-7), 4), -7},
      {TypeId::kSmallint, Cell(uint16_t(-2), 2), -2},
      {TypeId::kDouble, Cell(std::bit_cast<uint64_t>(1.5), 8), 1.5},
      {TypeId::kFloat, Cell(std::bit_cast<uint32_t>(0.25f), 4), 0.25},
      {TypeId::kBoolean, std::string(1, '\1'), true},
      {TypeId::kBoolean, std::string(1, '\0'), false},
      {TypeId::kTimestamp, Cell(1766044800500, 8), "2025-12-18T08:00:00.5Z"},
      {TypeId::kTimestamp, Cell(0, 8), "1970-01-01T00:00:00Z"},
      {TypeId::kTimestamp, Cell(uint64_t(-1), 8), "1969-12-31T23:59:59.999Z"},
      {TypeId::kUuid, uuid, "123e4567-e89b-12d3-a456-426614174000"},
      {TypeId::kTimeuuid, uuid, "123e4567-e89b-12d3-a456-426614174000"},
      {TypeId::kDouble, std::nullopt, nullptr},
      {TypeId::kVarchar, std::nullopt, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(TypeName({c.type, {}}));
    // Through a whole RESULT, as read from the store.
    Result r = ParseResult(RowsBody({Col("c", c.type)}, {{c.cell}}));
    ASSERT_EQ(r.rows.rows.size(), 1u);
    EXPECT_EQ(r.rows.rows[0][0], c.want);
    EXPECT_EQ(r.rows.columns[0].name, "c");
    EXPECT_EQ(r.rows.columns[0].type.id, c.type);
  }
}

TEST(CqlCells, RefusedTypesAndSizesAreNamed) {
  struct Case {
    Type type;
    std::optional<std::string> cell;
    std::string named;
  };
  // The blob's cell is null, so its refusal can come only from the type. The last two have types
  // that are read but cells of the wrong length: an int takes 4 bytes and "123" has 3.
  const std::vector<Case> cases = {
      {{TypeId::kList, {}}, "x", "list"},
      {{TypeId::kDecimal, {}}, "x", "decimal"},
      {{TypeId::kBlob, {}}, std::nullopt, "blob"},
      {{TypeId::kCustom, "org.example.Point"}, "x", "custom(org.example.Point)"},
      {{TypeId::kInt, {}}, "123", "int cell of 3 bytes"},
      {{TypeId::kUuid, {}}, "short", "uuid cell of 5 bytes"},
  };
  for (const auto& c : cases) {
    Writer w;
    w.Int(int32_t(ResultKind::kRows));
    w.Int(0);
    w.Int(1);
    w.String("core");
    w.String("t");
    w.String("pos");
    w.Short(uint16_t(c.type.id));
    // These two types carry more after their id, a class name or an element type; without it the
    // row count that follows would be read as part of the type.
    if (c.type.id == TypeId::kCustom) w.String(c.type.custom);
    if (c.type.id == TypeId::kList) w.Short(uint16_t(TypeId::kInt));
    w.Int(1);
    w.Bytes(c.cell);
    try {
      ParseResult(w.Take());
      ADD_FAILURE() << c.named;
    } catch (const DecodeError& e) {
      EXPECT_NE(std::string(e.what()).find(c.named), std::string::npos) << e.what();
    }
  }
}

TEST(CqlResult, KindsAndFlags) {
  EXPECT_EQ(ParseResult(VoidBody()).kind, ResultKind::kVoid);
  EXPECT_EQ(ParseResult(SetKeyspaceBody("core")).keyspace, "core");
  Result change = ParseResult(SchemaChangeBody({"CREATED", "TABLE", "core", "s_p_m"}));
  EXPECT_EQ(change.kind, ResultKind::kSchemaChange);
  EXPECT_EQ(change.schema_change.name, "s_p_m");
  Result prepared = ParseResult(PreparedBody("id-1", {Col("time", TypeId::kTimestamp), Col("a", TypeId::kDouble)}, {}));
  EXPECT_EQ(prepared.prepared.id, "id-1");
  ASSERT_EQ(prepared.prepared.variables.size(), 2u);
  EXPECT_EQ(prepared.prepared.variables[1].type.id, TypeId::kDouble);
  // No rows, yet a paging state: an empty page need not be the last one.
  Result paged = ParseResult(RowsBody({Col("a", TypeId::kInt)}, {}, "next"));
  EXPECT_EQ(paged.rows.paging_state, "next");
  EXPECT_THROW(ParseResult(Cell(9, 4)), DecodeError);

  // An answer with a tracing id, warnings and a custom payload before its message.
  Writer w;
  // The extras stand in a fixed order, tracing id, warnings, payload, and the header's flags tell
  // the reader which are there. The payload is a count of 1, then its key and value.
  w.Raw(std::string(16, 't'));
  w.StringList({"Aggregation query used without partition key"});
  w.Short(1);
  w.String("k");
  w.Bytes(std::string("v"));
  w.Raw(VoidBody());
  const std::string frame = EncodeFrame(kResponseVersion, flag::kTracing | flag::kWarning | flag::kCustomPayload, 3,
                                        Opcode::kResult, w.bytes());
  Header h = ParseHeader(frame);
  EXPECT_EQ(h.stream, 3);
  EXPECT_EQ(h.length, frame.size() - kHeaderSize);
  std::vector<std::string> warnings;
  EXPECT_EQ(AnswerMessage(h, std::string_view(frame).substr(kHeaderSize), &warnings), VoidBody());
  EXPECT_EQ(warnings, (std::vector<std::string>{"Aggregation query used without partition key"}));
  h.flags = flag::kCompression;
  EXPECT_THROW(AnswerMessage(h, VoidBody()), DecodeError);
  // A header announcing 2147483647 bytes is refused on its length field, before a body is looked
  // at.
  EXPECT_THROW(ParseHeader(Cell(0x84, 1) + Cell(0, 1) + Cell(0, 2) + Cell(8, 1) + Cell(0x7fffffff, 4)), DecodeError);
}

TEST(CqlResult, CutFramesAreRefused) {
  // The last row is two nulls, so a cut there takes away length fields only; a missing length must
  // not be taken for a null.
  const std::string whole = RowsBody({Col("a", TypeId::kVarchar), Col("b", TypeId::kDouble)},
                                     {{"x", Cell(std::bit_cast<uint64_t>(2.5), 8)}, {std::nullopt, std::nullopt}});
  EXPECT_EQ(ParseResult(whole).rows.rows.size(), 2u);
  for (size_t cut = 0; cut < whole.size(); ++cut) {
    EXPECT_THROW(ParseResult(whole.substr(0, cut)), DecodeError) << cut;
  }
}

TEST(CqlRequests, ReadBackAsTheStoreReadsThem) {
  QueryParams p;
  p.consistency = Consistency::kLocalQuorum;
  p.values = {"a", std::nullopt};
  p.page_size = 100;
  p.paging_state = "state";
  QueryRequest q = ParseQuery(QueryBody("select 1", p));
  EXPECT_EQ(q.query, "select 1");
  EXPECT_EQ(q.params.consistency, Consistency::kLocalQuorum);
  EXPECT_EQ(q.params.values, p.values);
  EXPECT_EQ(q.params.page_size, 100);
  EXPECT_EQ(q.params.paging_state, "state");
  EXPECT_EQ(ParseExecute(ExecuteBody("id", p)).query, "id");
  EXPECT_EQ(ParsePrepare(PrepareBody("insert")), "insert");
  BatchRequest b = ParseBatch(BatchBody(kUnloggedBatch, {{true, "id", {"v"}}}, Consistency::kOne));
  EXPECT_EQ(b.type, 1);
  EXPECT_EQ(b.consistency, Consistency::kOne);
  EXPECT_EQ(b.entries[0].values, (Values{"v"}));
  // The token begins with a zero byte, so the expected string needs its length, 4; from the bare
  // literal it would be empty.
  EXPECT_EQ(ParseAuthResponse(AuthResponseBody("u", "p")), std::string("\0u\0p", 4));

  for (const char* name : {"ANY", "ONE", "QUORUM", "LOCAL_QUORUM", "EACH_QUORUM", "LOCAL_ONE", "SERIAL"}) {
    EXPECT_TRUE(ConsistencyByName(name)) << name;
  }
  EXPECT_EQ(ConsistencyByName("LOCAL_ONE"), Consistency::kLocalOne);
  EXPECT_FALSE(ConsistencyByName("quorum"));
  EXPECT_FALSE(ConsistencyByName("MOST"));
}

}  // namespace
}  // namespace cql
