// The fake store against an independent client, the system's python3-cassandra driver:
// its handshake with the password authenticator, its reads of the system tables (with the
// fall-back from system.peers_v2), USE, PREPARE, an unlogged BATCH of prepared inserts,
// EXECUTE, paged reads and an error answer all go through as the real protocol has them.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "lib/testing/command_output.h"
#include "lib/testing/servers.h"
#include "lib/tsdb/cassandra/testing/fake_server.h"

namespace cassandra_fake {
namespace {

constexpr const char* kPython = "/usr/bin/python3";

// Takes the port and the password as arguments. Everything it prints is compared word for word by
// the test, so a change to a print or an inserted row needs the same change there. The fetch size
// of 2 matches the first page served by the test's handler.
const char* const kDriverScript = R"PY(
import datetime, sys
from cassandra import ConsistencyLevel
from cassandra.auth import PlainTextAuthProvider
from cassandra.cluster import Cluster
from cassandra.query import BatchStatement, BatchType, SimpleStatement

cluster = Cluster(['127.0.0.1'], port=int(sys.argv[1]), protocol_version=4,
                  auth_provider=PlainTextAuthProvider(username='core', password=sys.argv[2]),
                  schema_metadata_enabled=False, token_metadata_enabled=False,
                  connect_timeout=30, control_connection_timeout=30)
session = cluster.connect('core')
insert = session.prepare('INSERT INTO s_p_m (id,time,"a","s") VALUES (?,?,?,?)')
batch = BatchStatement(batch_type=BatchType.UNLOGGED, consistency_level=ConsistencyLevel.QUORUM)
batch.add(insert, ('r1', datetime.datetime(2026, 12, 18, 8, 0, 0, 500000), 1.5, 'on'))
batch.add(insert, ('r2', datetime.datetime(2026, 12, 18, 8, 0, 1), None, 'off'))
session.execute(batch)
session.execute(insert, ('r3', datetime.datetime(2026, 12, 18, 8, 0, 2), 2.5, None))
for row in session.execute('select * from s_p_m'):
    print('row', row.id, row.time.isoformat(), row.a, row.s)
paged = SimpleStatement('select n from paged', fetch_size=2)
print('paged', [row.n for row in session.execute(paged)])
try:
    session.execute('create table bad (id text, primary key (id)) WITH CLUSTERING ORDER BY (time DESC,time Asc)')
except Exception as e:
    print('error', type(e).__name__)
cluster.shutdown()
print('done')
)PY";

bool DriverInstalled() {
  if (!std::filesystem::exists(kPython)) return false;
  // The exit status is 0 only if the import works; the error text is discarded because a missing
  // module is an expected case.
  return std::system((std::string(kPython) + " -c 'import cassandra' 2>/dev/null").c_str()) == 0;
}

// Starts the fake server, runs the script against it as a separate process, then checks three
// things in turn: what the driver printed, which requests the server received, and what its table
// holds.
TEST(CassandraFake, AnIndependentDriverSpeaksWithIt) {
  if (!DriverInstalled()) SKIP_OUTSIDE_CI("/usr/bin/python3 has no cassandra module (python3-cassandra)");
  // Declared before the server because the handler captures it by reference and must not outlive
  // it.
  const std::vector<cql::Column> paged = {{"core", "paged", "n", {cql::TypeId::kInt, {}}}};
  Server server({"core", "s3cret", [&](const Request& r) -> std::optional<Reply> {
                   // Only the paged select is answered here. For any other request nullopt leaves
                   // the answer to the server itself, which is how the rows of s_p_m come back.
                   if (r.opcode != cql::Opcode::kQuery || r.query.query != "select n from paged") return std::nullopt;
                   // Without a paging state the reply is 1 and 2 plus the state "more", which
                   // makes the driver ask again. The second request carries a state, gets 3 with
                   // no further state, and so ends the paging at [1, 2, 3].
                   if (!r.query.params.paging_state) return Reply::Result(cql::RowsBody(paged, {{Be(1, 4)}, {Be(2, 4)}}, "more"));
                   return Reply::Result(cql::RowsBody(paged, {{Be(3, 4)}}));
                 }});
  Table t;
  t.columns = {{"id", "varchar"}, {"time", "timestamp"}, {"a", "double"}, {"s", "varchar"}};
  server.PutTable("s_p_m", t);
  const std::string dir = testing_support::MakeTempDir("core-cql-driver");
  const std::string script = dir + "/check.py";
  // The temporary stream is closed at the end of this statement, so the script is completely on
  // disk before Python opens it.
  std::ofstream(script) << kDriverScript;
  // Error output is merged in, so a Python traceback shows up in the failed comparison below.
  const std::string out =
      testing_support::CommandOutput(std::string(kPython) + " " + script + " " + std::to_string(server.port()) + " s3cret 2>&1");
  std::filesystem::remove_all(dir);
  EXPECT_EQ(out,
            "row r1 2026-12-18T08:00:00.500000 1.5 on\n"
            "row r2 2026-12-18T08:00:01 None off\n"
            "row r3 2026-12-18T08:00:02 2.5 None\n"
            "paged [1, 2, 3]\n"
            "error InvalidRequest\n"
            "done\n");

  bool refused_peers_v2 = false, read_peers = false, read_local = false, used = false;
  int logins = 0, batches = 0;
  for (const auto& r : server.Received()) {
    if (r.opcode == cql::Opcode::kAuthResponse) {
      ++logins;
      // The token is a NUL, the user, a NUL and the password, 1 + 4 + 1 + 6 = 12 bytes. The length
      // is passed explicitly because the string would otherwise end at its first NUL.
      EXPECT_EQ(r.token, std::string("\0core\0s3cret", 12));
    }
    if (r.opcode == cql::Opcode::kStartup) {
      EXPECT_EQ(r.startup.count("CQL_VERSION"), 1u);
    }
    if (r.opcode == cql::Opcode::kBatch) {
      ++batches;
      EXPECT_EQ(r.batch.type, cql::kUnloggedBatch);
      EXPECT_EQ(r.batch.consistency, cql::Consistency::kQuorum);
      // Stops the test here if the count is off, since the next line indexes the second entry. Its
      // value 2 is the "a" column, bound as None for r2.
      ASSERT_EQ(r.batch.entries.size(), 2u);
      EXPECT_EQ(r.batch.entries[1].values[2], std::nullopt);
    }
    const std::string& q = r.query.query;
    if (r.opcode != cql::Opcode::kQuery) continue;
    // Shows only that the table was asked for; the fall-back itself is shown by read_peers.
    refused_peers_v2 |= q.find("system.peers_v2") != std::string::npos;
    // The trailing space or the end of the text keeps a query on system.peers_v2 from counting as
    // one on system.peers.
    read_peers |= q.find("system.peers ") != std::string::npos || q.ends_with("system.peers");
    read_local |= q.find("system.local") != std::string::npos;
    used |= q.starts_with("USE ");
  }
  EXPECT_GE(logins, 2);  // the control connection and the session's own
  // The third insert runs on its own, outside the batch, so one batch is right although three rows
  // are stored.
  EXPECT_EQ(batches, 1);
  EXPECT_TRUE(refused_peers_v2);
  EXPECT_TRUE(read_peers);
  EXPECT_TRUE(read_local);
  EXPECT_TRUE(used);
  ASSERT_EQ(server.Tables()["s_p_m"].rows.size(), 3u);
  // The first row's time in epoch milliseconds: 20805 days of 86400000 ms plus 28800500 ms for
  // 08:00:00.5 UTC.
  EXPECT_EQ(server.Tables()["s_p_m"].rows[0]["time"], Be(1797580800500, 8));
}

}  // namespace
}  // namespace cassandra_fake
