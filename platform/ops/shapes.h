// The argument lists of the table-driven operations (operations.inc), one macro per shape
// for the declaration and one for the definition. A shape names what follows the call
// context and the project id (the NP_ shapes take no project id and send no header).
#pragma once

// The names c and project_id are relied on elsewhere: PLATFORM_OPS_RUN passes c to forms::Run, and
// the definitions assign project_id. Renaming either here breaks those macros. Declarations and
// definitions both start from this text, so their leading parameters change together.
#define PLATFORM_OPS_P const ctx::Context &c, const std::string &project_id

// Each declaration macro brings its own semicolon. A shape is one suffix used in three families,
// DECLARE, DEFINE and HEADER, so a new shape needs an entry in each, with the same parameter types
// in the first two.
#define PLATFORM_OPS_DECLARE_QUERY(name) void name(PLATFORM_OPS_P, const Value& query, Target result);
// Returns the outcome's count in addition to what reaches the target.
#define PLATFORM_OPS_DECLARE_QUERY_COUNT(name) int64_t name(PLATFORM_OPS_P, const Value& query, Target result);
// The return value is the outcome's raw text, so the target may be left out. Its default stands
// only in the declaration, because C++ forbids repeating a default argument in the definition.
#define PLATFORM_OPS_DECLARE_GET(name) std::string name(PLATFORM_OPS_P, const std::string& id, Target result = {});
// Takes the same inputs as GET, but the answer can leave only through the target, which is why it
// has no default.
#define PLATFORM_OPS_DECLARE_ID_RESULT(name) void name(PLATFORM_OPS_P, const std::string& id, Target result);
#define PLATFORM_OPS_DECLARE_UPDATE(name) \
  void name(PLATFORM_OPS_P, const std::string& id, const Value& update_data, Target result);
#define PLATFORM_OPS_DECLARE_CREATE(name) void name(PLATFORM_OPS_P, const Value& create_data, Target result);
#define PLATFORM_OPS_DECLARE_CREATE_COUNT(name) int64_t name(PLATFORM_OPS_P, const Value& create_data, Target result);
#define PLATFORM_OPS_DECLARE_RESULT(name) void name(PLATFORM_OPS_P, Target result);
#define PLATFORM_OPS_DECLARE_TOKEN(name) void name(PLATFORM_OPS_P, const std::string& token, Target result);
// The TABLE shapes put the table name ahead of their other operation arguments. Where an id
// follows, both are plain strings, so swapping them still compiles.
#define PLATFORM_OPS_DECLARE_TABLE_QUERY(name) \
  void name(PLATFORM_OPS_P, const std::string& table, const Value& query, Target result);
#define PLATFORM_OPS_DECLARE_TABLE_QUERY_COUNT(name) \
  int64_t name(PLATFORM_OPS_P, const std::string& table, const Value& query, Target result);
#define PLATFORM_OPS_DECLARE_TABLE_GET(name) \
  std::string name(PLATFORM_OPS_P, const std::string& table, const std::string& id, Target result = {});
#define PLATFORM_OPS_DECLARE_TABLE_ID_RESULT(name) \
  void name(PLATFORM_OPS_P, const std::string& table, const std::string& id, Target result);
#define PLATFORM_OPS_DECLARE_TABLE_UPDATE(name) \
  void name(PLATFORM_OPS_P, const std::string& table, const std::string& id, const Value& update_data, Target result);
#define PLATFORM_OPS_DECLARE_TABLE_CREATE(name) \
  void name(PLATFORM_OPS_P, const std::string& table, const Value& data, Target result);
// Two Values stand side by side, the first stored as the query and the second as the data. The
// compiler cannot notice a swap, so the order matters at the call.
#define PLATFORM_OPS_DECLARE_TABLE_QUERY_UPDATE(name) \
  void name(PLATFORM_OPS_P, const std::string& table, const Value& query, const Value& update_data, Target result);
// The TEXT shapes have no target: the outcome's raw text is the whole answer.
#define PLATFORM_OPS_DECLARE_TEXT_QUERY(name) std::string name(PLATFORM_OPS_P, const Value& query);
#define PLATFORM_OPS_DECLARE_TEXT_CREATE(name) std::string name(PLATFORM_OPS_P, const Value& create_data);
// Has neither a target nor a return value, so a failure can show itself only as an exception.
#define PLATFORM_OPS_DECLARE_ID_DATA(name) void name(PLATFORM_OPS_P, const std::string& id, const Value& data);
#define PLATFORM_OPS_DECLARE_ID(name) void name(PLATFORM_OPS_P, const std::string& id);
#define PLATFORM_OPS_DECLARE_FILTER_COUNT(name) int64_t name(PLATFORM_OPS_P, const Value& filter);
#define PLATFORM_OPS_DECLARE_QUERY_UPDATE(name) void name(PLATFORM_OPS_P, const Value& query, const Value& update_data);
// Token and archive are neighbouring strings in this order, ahead of the query. Archive is text
// rather than a bool, which keeps an empty string and "false" apart.
#define PLATFORM_OPS_DECLARE_WARN_QUERY(name)                                                                 \
  int64_t name(PLATFORM_OPS_P, const std::string& token, const std::string& archive, const Value& query, \
               Target result);
// Here archive comes before id, and both are strings, so a swap compiles.
#define PLATFORM_OPS_DECLARE_WARN_GET(name) \
  std::string name(PLATFORM_OPS_P, const std::string& archive, const std::string& id, Target result = {});
// The NP shapes write out the context parameter, because PLATFORM_OPS_P would bring project_id
// along. It must still be called c for PLATFORM_OPS_RUN.
#define PLATFORM_OPS_DECLARE_NP_QUERY(name) void name(const ctx::Context& c, const Value& query, Target result);
#define PLATFORM_OPS_DECLARE_NP_GET(name) std::string name(const ctx::Context& c, const std::string& id, Target result = {});
#define PLATFORM_OPS_DECLARE_NP_ID_RESULT(name) void name(const ctx::Context& c, const std::string& id, Target result);
#define PLATFORM_OPS_DECLARE_NP_UPDATE(name) \
  void name(const ctx::Context& c, const std::string& id, const Value& update_data, Target result);
#define PLATFORM_OPS_DECLARE_NP_CREATE(name) void name(const ctx::Context& c, const Value& create_data, Target result);

// Definitions: the arguments into forms::Args, then the row's op k<name>.
#define PLATFORM_OPS_RUN(name, ...) \
  forms::Args a;                    \
  __VA_ARGS__;                      \
  forms::Outcome outcome = forms::Run(services_, k##name, c, a)

// PLATFORM_OPS_RUN declares a and outcome in the enclosing body, so it can stand only once there,
// and no parameter may have either name. It ends without a semicolon, which the definition
// supplies. The assignments arrive as its variadic part, separated by semicolons. For an operation
// Foo it names kFoo, so that constant must be visible where the definition expands.
#define PLATFORM_OPS_DEFINE_QUERY(name)                                                          \
  void Operations::name(PLATFORM_OPS_P, const Value& query, Target result) {                     \
    PLATFORM_OPS_RUN(name, a.project_id = project_id; a.query = &query; a.result = std::move(result)); \
  }
// The count is read after forms::Run has returned; if that call throws, the return is never
// reached.
#define PLATFORM_OPS_DEFINE_QUERY_COUNT(name)                                                    \
  int64_t Operations::name(PLATFORM_OPS_P, const Value& query, Target result) {                  \
    PLATFORM_OPS_RUN(name, a.project_id = project_id; a.query = &query; a.result = std::move(result)); return outcome.count; \
  }
// The raw text is returned whether or not the caller passed a target, so both can be asked for in
// one call.
#define PLATFORM_OPS_DEFINE_GET(name)                                                            \
  std::string Operations::name(PLATFORM_OPS_P, const std::string& id, Target result) {           \
    PLATFORM_OPS_RUN(name, a.project_id = project_id; a.id = id; a.result = std::move(result)); return outcome.raw; \
  }
// The outcome is dropped: the run matters for what it does to the target and for what it throws.
#define PLATFORM_OPS_DEFINE_ID_RESULT(name)                                                      \
  void Operations::name(PLATFORM_OPS_P, const std::string& id, Target result) {                  \
    PLATFORM_OPS_RUN(name, a.project_id = project_id; a.id = id; a.result = std::move(result));  \
  }
// Data goes in by address, so an absent Value still gives a non-null pointer, to an empty Value.
// The address refers to the caller's argument and is good only for the duration of this call.
#define PLATFORM_OPS_DEFINE_UPDATE(name)                                                                \
  void Operations::name(PLATFORM_OPS_P, const std::string& id, const Value& update_data, Target result) { \
    PLATFORM_OPS_RUN(name, a.project_id = project_id; a.id = id; a.data = &update_data;                 \
                     a.result = std::move(result));                                                     \
  }
// The target is a by-value parameter moved into the Args, so nothing may read result after that
// assignment.
#define PLATFORM_OPS_DEFINE_CREATE(name)                                                         \
  void Operations::name(PLATFORM_OPS_P, const Value& create_data, Target result) {               \
    PLATFORM_OPS_RUN(name, a.project_id = project_id; a.data = &create_data; a.result = std::move(result)); \
  }
#define PLATFORM_OPS_DEFINE_CREATE_COUNT(name)                                                   \
  int64_t Operations::name(PLATFORM_OPS_P, const Value& create_data, Target result) {            \
    PLATFORM_OPS_RUN(name, a.project_id = project_id; a.data = &create_data; a.result = std::move(result)); return outcome.count; \
  }
#define PLATFORM_OPS_DEFINE_RESULT(name)                                             \
  void Operations::name(PLATFORM_OPS_P, Target result) {                             \
    PLATFORM_OPS_RUN(name, a.project_id = project_id; a.result = std::move(result)); \
  }
// The token also goes in by address, so an empty token still arrives as a non-null pointer.
#define PLATFORM_OPS_DEFINE_TOKEN(name)                                                          \
  void Operations::name(PLATFORM_OPS_P, const std::string& token, Target result) {               \
    PLATFORM_OPS_RUN(name, a.project_id = project_id; a.token = &token; a.result = std::move(result)); \
  }
#define PLATFORM_OPS_DEFINE_TABLE_QUERY(name)                                                    \
  void Operations::name(PLATFORM_OPS_P, const std::string& table, const Value& query, Target result) { \
    PLATFORM_OPS_RUN(name, a.project_id = project_id; a.table = table; a.query = &query;         \
                     a.result = std::move(result));                                              \
  }
#define PLATFORM_OPS_DEFINE_TABLE_QUERY_COUNT(name)                                              \
  int64_t Operations::name(PLATFORM_OPS_P, const std::string& table, const Value& query, Target result) { \
    PLATFORM_OPS_RUN(name, a.project_id = project_id; a.table = table; a.query = &query;         \
                     a.result = std::move(result)); return outcome.count;                                        \
  }
// Table and id go to separate fields by name; the order of the assignments does not matter, since
// forms::Run is called after all of them.
#define PLATFORM_OPS_DEFINE_TABLE_GET(name)                                                      \
  std::string Operations::name(PLATFORM_OPS_P, const std::string& table, const std::string& id, Target result) { \
    PLATFORM_OPS_RUN(name, a.project_id = project_id; a.table = table; a.id = id;                \
                     a.result = std::move(result)); return outcome.raw;                                          \
  }
#define PLATFORM_OPS_DEFINE_TABLE_ID_RESULT(name)                                                \
  void Operations::name(PLATFORM_OPS_P, const std::string& table, const std::string& id, Target result) { \
    PLATFORM_OPS_RUN(name, a.project_id = project_id; a.table = table; a.id = id; a.result = std::move(result)); \
  }
#define PLATFORM_OPS_DEFINE_TABLE_UPDATE(name)                                                   \
  void Operations::name(PLATFORM_OPS_P, const std::string& table, const std::string& id,         \
                        const Value& update_data, Target result) {                               \
    PLATFORM_OPS_RUN(name, a.project_id = project_id; a.table = table; a.id = id; a.data = &update_data; \
                     a.result = std::move(result));                                              \
  }
#define PLATFORM_OPS_DEFINE_TABLE_CREATE(name)                                                   \
  void Operations::name(PLATFORM_OPS_P, const std::string& table, const Value& data, Target result) { \
    PLATFORM_OPS_RUN(name, a.project_id = project_id; a.table = table; a.data = &data;           \
                     a.result = std::move(result));                                              \
  }
// The only shape that fills table, query and data together.
#define PLATFORM_OPS_DEFINE_TABLE_QUERY_UPDATE(name)                                             \
  void Operations::name(PLATFORM_OPS_P, const std::string& table, const Value& query, const Value& update_data, \
                        Target result) {                                                         \
    PLATFORM_OPS_RUN(name, a.project_id = project_id; a.table = table; a.query = &query; a.data = &update_data; \
                     a.result = std::move(result));                                              \
  }
// With no target assigned, a.result stays as Args creates it, and the answer leaves through
// outcome.raw.
#define PLATFORM_OPS_DEFINE_TEXT_QUERY(name)                              \
  std::string Operations::name(PLATFORM_OPS_P, const Value& query) {      \
    PLATFORM_OPS_RUN(name, a.project_id = project_id; a.query = &query); return outcome.raw; \
  }
#define PLATFORM_OPS_DEFINE_TEXT_CREATE(name)                                 \
  std::string Operations::name(PLATFORM_OPS_P, const Value& create_data) {    \
    PLATFORM_OPS_RUN(name, a.project_id = project_id; a.data = &create_data); return outcome.raw; \
  }
// Sets id and data like UPDATE, but assigns no target.
#define PLATFORM_OPS_DEFINE_ID_DATA(name)                                                    \
  void Operations::name(PLATFORM_OPS_P, const std::string& id, const Value& data) {          \
    PLATFORM_OPS_RUN(name, a.project_id = project_id; a.id = id; a.data = &data);            \
  }
#define PLATFORM_OPS_DEFINE_ID(name)                                  \
  void Operations::name(PLATFORM_OPS_P, const std::string& id) {      \
    PLATFORM_OPS_RUN(name, a.project_id = project_id; a.id = id);     \
  }
// The filter is stored in a.query, the slot the QUERY shapes use, so the operation's row has to
// treat it as a query.
#define PLATFORM_OPS_DEFINE_FILTER_COUNT(name)                               \
  int64_t Operations::name(PLATFORM_OPS_P, const Value& filter) {            \
    PLATFORM_OPS_RUN(name, a.project_id = project_id; a.query = &filter); return outcome.count; \
  }
// Query and data have their own slots, so either can be absent independently. The flow filter
// update in the tests depends on such a difference: it accepts an absent query but refuses absent
// data.
#define PLATFORM_OPS_DEFINE_QUERY_UPDATE(name)                                               \
  void Operations::name(PLATFORM_OPS_P, const Value& query, const Value& update_data) {      \
    PLATFORM_OPS_RUN(name, a.project_id = project_id; a.query = &query; a.data = &update_data); \
  }
// The one definition that sets token and archive together; the token goes by address, the archive
// by assignment.
#define PLATFORM_OPS_DEFINE_WARN_QUERY(name)                                                     \
  int64_t Operations::name(PLATFORM_OPS_P, const std::string& token, const std::string& archive, \
                           const Value& query, Target result) {                                  \
    PLATFORM_OPS_RUN(name, a.project_id = project_id; a.token = &token; a.archive = archive;     \
                     a.query = &query; a.result = std::move(result)); return outcome.count;                      \
  }
// Archive and id are assigned by name, so the order of the parameters matters to callers only.
#define PLATFORM_OPS_DEFINE_WARN_GET(name)                                                               \
  std::string Operations::name(PLATFORM_OPS_P, const std::string& archive, const std::string& id, Target result) { \
    PLATFORM_OPS_RUN(name, a.project_id = project_id; a.archive = archive; a.id = id;                    \
                     a.result = std::move(result)); return outcome.raw;                                                  \
  }
// a.project_id is deliberately not assigned in the NP definitions and stays as Args creates it.
// Their HEADER entries have to agree with that.
#define PLATFORM_OPS_DEFINE_NP_QUERY(name)                                                \
  void Operations::name(const ctx::Context& c, const Value& query, Target result) {       \
    PLATFORM_OPS_RUN(name, a.query = &query; a.result = std::move(result));               \
  }
// As in GET, the raw text is returned beside the optional target.
#define PLATFORM_OPS_DEFINE_NP_GET(name)                                                  \
  std::string Operations::name(const ctx::Context& c, const std::string& id, Target result) { \
    PLATFORM_OPS_RUN(name, a.id = id; a.result = std::move(result)); return outcome.raw;                  \
  }
#define PLATFORM_OPS_DEFINE_NP_ID_RESULT(name)                                            \
  void Operations::name(const ctx::Context& c, const std::string& id, Target result) {    \
    PLATFORM_OPS_RUN(name, a.id = id; a.result = std::move(result));                      \
  }
// The id and the data are the only inputs; update_data goes by address as in UPDATE.
#define PLATFORM_OPS_DEFINE_NP_UPDATE(name)                                                              \
  void Operations::name(const ctx::Context& c, const std::string& id, const Value& update_data, Target result) { \
    PLATFORM_OPS_RUN(name, a.id = id; a.data = &update_data; a.result = std::move(result));              \
  }
#define PLATFORM_OPS_DEFINE_NP_CREATE(name)                                                  \
  void Operations::name(const ctx::Context& c, const Value& create_data, Target result) {    \
    PLATFORM_OPS_RUN(name, a.data = &create_data; a.result = std::move(result));             \
  }

// Whether a shape sends the project header.
#define PLATFORM_OPS_HEADER_QUERY Header::kProject
// An entry has to match the definition with the same suffix: kProject belongs to those that assign
// a.project_id, kNone to those that do not. Changing one side alone would make the header and the
// arguments disagree.
#define PLATFORM_OPS_HEADER_QUERY_COUNT Header::kProject
#define PLATFORM_OPS_HEADER_GET Header::kProject
#define PLATFORM_OPS_HEADER_ID_RESULT Header::kProject
#define PLATFORM_OPS_HEADER_UPDATE Header::kProject
#define PLATFORM_OPS_HEADER_CREATE Header::kProject
#define PLATFORM_OPS_HEADER_CREATE_COUNT Header::kProject
#define PLATFORM_OPS_HEADER_RESULT Header::kProject
#define PLATFORM_OPS_HEADER_TOKEN Header::kProject
#define PLATFORM_OPS_HEADER_TABLE_QUERY Header::kProject
#define PLATFORM_OPS_HEADER_TABLE_QUERY_COUNT Header::kProject
#define PLATFORM_OPS_HEADER_TABLE_GET Header::kProject
#define PLATFORM_OPS_HEADER_TABLE_ID_RESULT Header::kProject
#define PLATFORM_OPS_HEADER_TABLE_UPDATE Header::kProject
#define PLATFORM_OPS_HEADER_TABLE_CREATE Header::kProject
#define PLATFORM_OPS_HEADER_TABLE_QUERY_UPDATE Header::kProject
#define PLATFORM_OPS_HEADER_TEXT_QUERY Header::kProject
#define PLATFORM_OPS_HEADER_TEXT_CREATE Header::kProject
#define PLATFORM_OPS_HEADER_ID_DATA Header::kProject
#define PLATFORM_OPS_HEADER_ID Header::kProject
#define PLATFORM_OPS_HEADER_FILTER_COUNT Header::kProject
#define PLATFORM_OPS_HEADER_QUERY_UPDATE Header::kProject
// The warning shapes carry token or archive in addition to the project, not in place of it, so
// they send the header too.
#define PLATFORM_OPS_HEADER_WARN_QUERY Header::kProject
#define PLATFORM_OPS_HEADER_WARN_GET Header::kProject
// The five NP shapes have no project id to send, so the header is left out altogether. That
// differs from an empty id in the other shapes, which still goes through a.project_id.
#define PLATFORM_OPS_HEADER_NP_QUERY Header::kNone
#define PLATFORM_OPS_HEADER_NP_GET Header::kNone
#define PLATFORM_OPS_HEADER_NP_ID_RESULT Header::kNone
#define PLATFORM_OPS_HEADER_NP_UPDATE Header::kNone
#define PLATFORM_OPS_HEADER_NP_CREATE Header::kNone
