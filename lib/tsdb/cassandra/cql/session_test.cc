/*
 * Runs sessions, and one bare connection, against a fake store on the local machine and compares
 * what the server received with what the caller got back. A test can give the server a hook: a
 * Reply it returns is sent as the answer, and nullopt leaves the request to the server's own
 * handling, which is how the handshake goes through while one statement is scripted. The
 * handshake's requests are recorded too, so checks on opcodes and counts have to allow for them.
 */
#include "lib/tsdb/cassandra/cql/session.h"

#include <gtest/gtest.h>

#include <bit>
#include <thread>

#include "lib/tsdb/cassandra/cql/wire.h"
#include "lib/tsdb/cassandra/testing/fake_server.h"

namespace cql {
namespace {

using cassandra_fake::Reply;
using cassandra_fake::Request;

using cassandra_fake::Be;

// One host and a keyspace, so each new connection sends a USE before its first statement. An empty
// user stands for no credentials. The timeouts are long enough that a loaded machine does not fail
// a test by being slow.
SessionOptions To(const cassandra_fake::Server& server, const std::string& user = {}, const std::string& password = {}) {
  SessionOptions o;
  o.hosts = {{"127.0.0.1", server.port()}};
  o.connection.username = user;
  o.connection.password = password;
  o.connection.keyspace = "core";
  o.connection.connect_timeout = std::chrono::seconds(30);
  o.connection.request_timeout = std::chrono::seconds(30);
  return o;
}

std::vector<Opcode> Opcodes(const cassandra_fake::Server& server) {
  std::vector<Opcode> out;
  for (const auto& r : server.Received()) out.push_back(r.opcode);
  return out;
}

TEST(CqlHandshake, StartupLoginAndKeyspace) {
  struct Case {
    const char* name;
    std::string server_user, server_password, user, password;
    int32_t refused_code;  // 0: connects; -1: refused before any login
    std::vector<Opcode> sent;
  };
  // Credentials alone do not cause a login: the second case sends no AUTH_RESPONSE, as the server
  // asks for none. In the last case the client has nothing to answer with and gives up after
  // STARTUP, with a TransportError and not an error from the store.
  const std::vector<Case> cases = {
      {"no authenticator", "", "", "", "", 0, {Opcode::kStartup, Opcode::kQuery}},
      {"credentials not asked for", "", "", "u", "pw", 0, {Opcode::kStartup, Opcode::kQuery}},
      {"password authenticator", "u", "s3cret", "u", "s3cret", 0,
       {Opcode::kStartup, Opcode::kAuthResponse, Opcode::kQuery}},
      {"wrong password", "u", "s3cret", "u", "wrong-pw", code::kBadCredentials, {Opcode::kStartup, Opcode::kAuthResponse}},
      {"no credentials set", "u", "s3cret", "", "", -1, {Opcode::kStartup}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cassandra_fake::Server server({c.server_user, c.server_password, nullptr});
    Session session(To(server, c.user, c.password));
    if (c.refused_code == 0) {
      EXPECT_EQ(session.Query("select x from t").kind, ResultKind::kVoid);
    } else if (c.refused_code > 0) {
      try {
        session.Query("select x from t");
        ADD_FAILURE() << "connected";
      } catch (const ServerError& e) {
        EXPECT_EQ(e.code(), c.refused_code);
        // The password must not show up in an error text, which may end up in a log.
        EXPECT_EQ(std::string(e.what()).find(c.password), std::string::npos) << e.what();
      }
    } else {
      EXPECT_THROW(session.Query("select x from t"), TransportError);
    }
    auto sent = Opcodes(server);
    if (c.refused_code == 0) sent.pop_back();  // the statement itself
    EXPECT_EQ(sent, c.sent);
    const auto received = server.Received();
    ASSERT_FALSE(received.empty());
    EXPECT_EQ(received[0].startup, (std::map<std::string, std::string>{{"CQL_VERSION", "3.0.0"}}));
    for (const auto& r : received) {
      if (r.opcode == Opcode::kAuthResponse) {
        EXPECT_EQ(r.token, std::string(1, '\0') + c.user + '\0' + c.password);
      }
    }
    if (c.refused_code == 0) {
      // With the statement's own opcode taken off above, the last index left is the USE: 1 without
      // a login, 2 with one.
      EXPECT_EQ(received[sent.size() - 1].query.query, "USE \"core\"");
    }
  }
}

TEST(CqlHandshake, UseOnEveryNewConnection) {
  cassandra_fake::Server server;
  auto o = To(server);
  o.connections_per_host = 2;
  Session session(o);
  EXPECT_EQ(session.opened(), 0);  // nothing before the first use
  // Slots are taken in turn, 0, 1, then 0 again, so the third query finds an open connection and
  // three queries open two.
  session.Query("select a from t");
  session.Query("select b from t");
  session.Query("select c from t");
  EXPECT_EQ(session.opened(), 2);
  int uses = 0;
  for (const auto& t : server.Texts(Opcode::kQuery)) uses += t == "USE \"core\"";
  EXPECT_EQ(uses, 2);
  EXPECT_EQ(server.accepted(), 2);
}

TEST(CqlQuery, PagesAreReadWhileTheStoreHasMore) {
  // The hook holds this by reference, so it is declared before the server and outlives it.
  const std::vector<Column> columns = {{"core", "t", "n", {TypeId::kInt, {}}}};
  // The paging state sent by the client picks the page: none gives 1 and 2, "page-2" gives 3, and
  // "page-3" gives 4 with no further state, which ends the reading.
  cassandra_fake::Server server({"", "", [&](const Request& r) -> std::optional<Reply> {
                                   if (r.opcode != Opcode::kQuery || r.query.query != "select n from t") return std::nullopt;
                                   const std::string state = r.query.params.paging_state.value_or("");
                                   if (state.empty()) return Reply::Result(RowsBody(columns, {{Be(1, 4)}, {Be(2, 4)}}, "page-2"));
                                   if (state == "page-2") return Reply::Result(RowsBody(columns, {{Be(3, 4)}}, "page-3"));
                                   return Reply::Result(RowsBody(columns, {{Be(4, 4)}}));
                                 }});
  auto o = To(server);
  o.page_size = 2;
  o.consistency = Consistency::kLocalOne;
  Session session(o);
  Result r = session.Query("select n from t");
  ASSERT_EQ(r.kind, ResultKind::kRows);
  ASSERT_EQ(r.rows.rows.size(), 4u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(r.rows.rows[size_t(i)][0].as_int64(), i + 1);
  EXPECT_FALSE(r.rows.paging_state);
  std::vector<std::string> states;
  for (const auto& q : server.Received()) {
    if (q.opcode != Opcode::kQuery || q.query.query != "select n from t") continue;
    // A "-" marks a request without a state; an empty state would show as "" and fail the
    // comparison.
    states.push_back(q.query.params.paging_state.value_or("-"));
    EXPECT_EQ(q.query.params.page_size, 2);
    EXPECT_EQ(q.query.params.consistency, Consistency::kLocalOne);
  }
  EXPECT_EQ(states, (std::vector<std::string>{"-", "page-2", "page-3"}));

  // The cap stops the reading at the page that passes it.
  server.Clear();
  try {
    // With one column, cells equal rows: the first page brings 2, which is not over the cap, the
    // second makes 3 and throws, and the third is not asked for. The connection is already open,
    // so the two recorded queries contain no USE.
    session.Query("select n from t", 2);
    ADD_FAILURE() << "no cap";
  } catch (const tsdb::TooManyValues& e) {
    EXPECT_EQ(e.count(), 3);
  }
  EXPECT_EQ(server.Texts(Opcode::kQuery).size(), 2u);
}

TEST(CqlQuery, ErrorsKeepTheirCodeAndMessage) {
  struct Case {
    int32_t code;
    std::string message, extra;
  };
  // The 0x1200 case carries further bytes after its message, which must disturb neither the code
  // nor the text. 0x1200 and 0x2100 have no name in `code` and must still come through unchanged.
  const std::vector<Case> cases = {
      {code::kSyntaxError, "line 1:7 no viable alternative at input 'form'", ""},
      {code::kInvalid, "unconfigured table s_p_m", ""},
      {code::kServerError, "java.lang.RuntimeException", ""},
      {0x1200, "Operation timed out - received only 0 responses.", Be(4, 2) + Be(0, 4) + Be(1, 4) + std::string(1, '\0')},
      {0x2100, "User u has no SELECT permission", ""},
  };
  for (const auto& c : cases) {
    cassandra_fake::Server server({"", "", [&](const Request& r) -> std::optional<Reply> {
                                     // USE is let through, or the session would fail in the
                                     // handshake and not at the statement.
                                     if (r.opcode != Opcode::kQuery || r.query.query.starts_with("USE")) return std::nullopt;
                                     Writer w;
                                     w.Int(c.code);
                                     w.String(c.message);
                                     w.Raw(c.extra);
                                     return Reply{Opcode::kError, w.Take(), {}};
                                   }});
    Session session(To(server));
    try {
      session.Query("select 1");
      ADD_FAILURE() << c.message;
    } catch (const ServerError& e) {
      EXPECT_EQ(e.code(), c.code);
      EXPECT_EQ(e.message(), c.message);
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos);
    }
  }
}

TEST(CqlPrepare, OncePerStatementBatchedByTheVariablesTypes) {
  cassandra_fake::Server server;
  cassandra_fake::Table t;
  // The table starts with id, while the statements name time first: values must be written by the
  // variables of the statement, not by the order of the table's columns.
  t.columns = {{"id", "varchar"}, {"time", "timestamp"}, {"a", "double"}, {"n", "int"}, {"on", "boolean"}};
  server.PutTable("s", t);
  Session session(To(server));
  const std::string insert_a = "INSERT INTO s (time,id,\"a\") VALUES (?,?,?)";
  const std::string insert_n = "INSERT INTO s (time,id,\"n\",\"on\") VALUES (?,?,?,?)";
  session.Batch({{insert_a, {int64_t(1000), "r1", 1.5}},
                 {insert_n, {int64_t(2000), "r1", int64_t(7), true}},
                 {insert_a, {int64_t(3000), "r2", int64_t(2)}}});  // an integer into a double variable
  session.Batch({{insert_a, {int64_t(4000), "r3", nullptr}}});
  EXPECT_EQ(server.Texts(Opcode::kPrepare), (std::vector<std::string>{insert_a, insert_n}));
  const auto received = server.Received();
  std::vector<BatchRequest> batches;
  for (const auto& r : received) {
    if (r.opcode == Opcode::kBatch) batches.push_back(r.batch);
  }
  ASSERT_EQ(batches.size(), 2u);
  EXPECT_EQ(batches[0].type, kUnloggedBatch);
  EXPECT_EQ(batches[0].consistency, Consistency::kQuorum);
  ASSERT_EQ(batches[0].entries.size(), 3u);
  // Widths follow the variables: 8 bytes for the time and the double, 4 for the int, 1 for the
  // boolean, and text as it is.
  EXPECT_EQ(batches[0].entries[0].values,
            (Values{Be(1000, 8), "r1", Be(std::bit_cast<uint64_t>(1.5), 8)}));
  EXPECT_EQ(batches[0].entries[1].values, (Values{Be(2000, 8), "r1", Be(7, 4), std::string(1, '\1')}));
  // The JSON integer 2 is written as the double 2.0; the 8 bytes of an integer 2 would be read as
  // another number.
  EXPECT_EQ(batches[0].entries[2].values[2], Be(std::bit_cast<uint64_t>(2.0), 8));
  EXPECT_EQ(batches[1].entries[0].values[2], std::nullopt);
  EXPECT_EQ(server.Tables()["s"].rows.size(), 4u);

  // A value the variable's type cannot hold names the statement and the column.
  try {
    // Fails while the body is being built, so no BATCH is sent.
    session.Batch({{insert_a, {int64_t(5000), "r1", "on"}}});
    ADD_FAILURE() << "bound";
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("\"a\""), std::string::npos) << e.what();
  }
}

TEST(CqlPrepare, UnpreparedPreparesAgainOnce) {
  cassandra_fake::Server server;
  cassandra_fake::Table t;
  t.columns = {{"id", "varchar"}, {"time", "timestamp"}, {"a", "double"}};
  server.PutTable("s", t);
  Session session(To(server));
  const std::string insert = "INSERT INTO s (time,id,\"a\") VALUES (?,?,?)";
  session.Batch({{insert, {int64_t(1), "r1", 1.0}}});
  // The session still holds the id, so its next batch goes out with one the server no longer
  // knows.
  server.ForgetPrepared();  // as a restarted node
  server.Clear();
  session.Batch({{insert, {int64_t(2), "r1", 2.0}}});
  EXPECT_EQ(Opcodes(server), (std::vector<Opcode>{Opcode::kBatch, Opcode::kPrepare, Opcode::kBatch}));
  // The refused BATCH added nothing: one row is from before and one from the repeat.
  EXPECT_EQ(server.Tables()["s"].rows.size(), 2u);

  // A node that keeps answering UNPREPARED is asked once more only.
  cassandra_fake::Server stubborn({"", "", [](const Request& r) -> std::optional<Reply> {
                                     if (r.opcode != Opcode::kBatch) return std::nullopt;
                                     // Names the id of the first entry, which the session finds
                                     // among its own; with an unknown id it would rethrow without
                                     // preparing again.
                                     return Reply::Error(code::kUnprepared, "not found", r.batch.entries[0].statement);
                                   }});
  stubborn.PutTable("s", t);
  Session again(To(stubborn));
  try {
    again.Batch({{insert, {int64_t(1), "r1", 1.0}}});
    ADD_FAILURE() << "accepted";
  } catch (const ServerError& e) {
    EXPECT_EQ(e.code(), code::kUnprepared);
  }
  EXPECT_EQ(stubborn.Texts(Opcode::kBatch).size(), 2u);
  // One PREPARE before the first batch and one after its refusal; the second refusal leads to no
  // third.
  EXPECT_EQ(stubborn.Texts(Opcode::kPrepare).size(), 2u);
}

TEST(CqlConnection, RequestsInFlightShareOneConnection) {
  cassandra_fake::Server server({"", "", [&](const Request& r) -> std::optional<Reply> {
                                   if (r.opcode != Opcode::kQuery || r.query.query.starts_with("USE")) return std::nullopt;
                                   // The query's text comes back as the keyspace name, so each
                                   // thread can tell its own answer from another's.
                                   return Reply::Result(SetKeyspaceBody(r.query.query));
                                 }});
  ConnectOptions o;
  o.host = "127.0.0.1";
  o.port = server.port();
  auto c = Connection::Open(o);
  std::vector<std::thread> threads;
  // Sized before the threads start, so each writes an element of its own without a lock.
  std::vector<std::string> answers(8);
  for (size_t i = 0; i < answers.size(); ++i) {
    threads.emplace_back([&, i] {
      QueryParams p;
      answers[i] = c->Call(Opcode::kQuery, QueryBody("q" + std::to_string(i), p)).keyspace;
    });
  }
  for (auto& t : threads) t.join();
  for (size_t i = 0; i < answers.size(); ++i) EXPECT_EQ(answers[i], "q" + std::to_string(i));
  std::set<int16_t> streams;
  for (const auto& r : server.Received()) streams.insert(r.stream);
  // No two recorded requests share a stream id, which is what pairs an answer with its request on
  // a shared connection.
  EXPECT_EQ(streams.size(), server.Received().size());
  EXPECT_EQ(server.accepted(), 1);
}

TEST(CqlConnection, AConnectionTheStoreClosedIsOpenedAgain) {
  cassandra_fake::Server server;
  Session session(To(server));
  session.Query("select 1");
  for (int round = 2; round <= 4; ++round) {
    // The drop may be seen by Take, which opens a new connection, or only when the request fails,
    // and then OnConnection runs it again; both end in one more accepted connection.
    server.DropConnections();
    EXPECT_EQ(session.Query("select 1").kind, ResultKind::kVoid) << round;
    EXPECT_EQ(server.accepted(), round);
  }
  int uses = 0;
  for (const auto& t : server.Texts(Opcode::kQuery)) uses += t == "USE \"core\"";
  EXPECT_EQ(uses, 4);  // each new connection sets the keyspace
}

TEST(CqlConnection, UnreachableNodeAndNoAnswer) {
  int port;
  {
    // Lives just long enough to be given a port; after the block this server no longer listens
    // there.
    cassandra_fake::Server gone;
    port = gone.port();
  }
  SessionOptions o;
  o.hosts = {{"127.0.0.1", port}};
  o.connection.connect_timeout = std::chrono::seconds(30);
  Session session(o);
  EXPECT_THROW(session.Query("select 1"), TransportError);

  cassandra_fake::Server slow({"", "", [](const Request& r) -> std::optional<Reply> {
                                 if (r.opcode != Opcode::kQuery) return std::nullopt;
                                 return Reply{Opcode::kResult, VoidBody(), std::chrono::milliseconds(1500)};
                               }});
  SessionOptions s = To(slow);
  // The hook delays each QUERY by 1500 ms against a wait of 100 ms, so a USE would time out in the
  // handshake; without a keyspace the delay meets the statement itself.
  s.connection.keyspace.clear();
  s.connection.request_timeout = std::chrono::milliseconds(100);
  Session impatient(s);
  EXPECT_THROW(impatient.Query("select 1"), TransportError);
}

}  // namespace
}  // namespace cql
