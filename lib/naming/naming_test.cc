// Every derivation of a store name, walked with pairs of ids that would give one name: the
// names differ, or the rules refuse one of the ids.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>

#include <algorithm>
#include <cctype>

#include "lib/mq/topic.h"
#include "lib/naming/project_ids.h"
#include "lib/naming/store_names.h"
#include "lib/tsdb/series_name.h"

namespace naming {
namespace {

// The ids a name is made of; `model` empty where the form has none.
struct Ids {
  // Trailing ids may be left out of a case: {"p2"} leaves model and below empty. What `below`
  // holds depends on the row: a record, a cache, a folder or a file path.
  std::string project{}, model{}, below{};
};

using Build = std::function<std::string(const Ids&)>;

// Comes out as "loadingImg", "mediaLibrary", "systemDefault" and "svg": the names the tests below
// pass as reserved for project ids.
const std::vector<std::string> kTrees = FileServerTrees("/srv/files", "mediaLibrary", "systemDefault", "/srv/files/svg");

// The builders by row, each over the ids it uses.
const std::map<std::string_view, Build>& Builders() {
  // Built once, on the first call. The keys are views of string literals, so they outlive the map.
  // Each must be spelled as Derivations() spells the row, because the walk below looks rows up by
  // that name.
  static const std::map<std::string_view, Build> builders = {
      {"sql.database", [](const Ids& i) { return std::string(SqlDatabase(i.project)); }},
      {"sql.sqlite_file", [](const Ids& i) { return SqliteFile("/data/core.db", i.project); }},
      {"redis.login", [](const Ids& i) { return LoginHash(i.project); }},
      {"redis.cache", [](const Ids& i) { return CacheHash(i.project, i.below); }},
      {"redis.records", [](const Ids& i) { return RecordHash(i.project, i.model); }},
      {"redis.record_state", [](const Ids& i) { return RecordState(i.project, i.model, i.below); }},
      {"redis.online", [](const Ids& i) { return OnlineHash(i.project, i.model); }},
      {"redis.members", [](const Ids& i) { return MemberHash(i.project, i.below, "dept"); }},
      {"redis.lock", [](const Ids& i) { return LockOf(RecordHash(i.project, i.model)); }},
      {"redis.uid", [](const Ids& i) { return UidHash(i.project, i.below); }},
      {"redis.rate", [](const Ids& i) { return RateLimitKey(i.project); }},
      {"broker.topic", [](const Ids& i) { return JoinTopic({"data", i.project, i.model, i.below}, '/'); }},
      {"broker.rabbitmq_topic", [](const Ids& i) { return JoinTopic({"data", i.project, i.model, i.below}, '.'); }},
      {"broker.kafka_key", [](const Ids& i) { return KafkaKey({"data", i.project, i.model, i.below}); }},
      {"broker.kafka_group",
       [](const Ids& i) {
         // The three-argument form adds its "." even for an empty instance ("core.data."), so a
         // case without one has to take the two-argument form to get the group that is shared.
         return i.below.empty() ? KafkaGroupID("g", {"data", i.project, i.model})
                                : KafkaGroupID("g", {"data", i.project, i.model}, i.below);
       }},
      {"files.media", [](const Ids& i) { return "/srv/files/" + MediaLibraryRelative("mediaLibrary", i.project); }},
      {"files.category", [](const Ids& i) { return "/srv/files/" + CategoryRelative(i.project, i.below); }},
      {"files.backup",
       [](const Ids& i) {
         // With no `below` the name is the project's folder itself. That lets project "p2/b1"
         // alone be held against project "p2" with "b1" under it: both give "/srv/backup/p2/b1".
         const std::string folder = BackupFolder("/srv/backup", i.project);
         return i.below.empty() ? folder : folder + "/" + i.below;
       }},
      {"files.chunk_staging",
       [](const Ids& i) {
         // Same shape as files.backup, so that an id containing "/" can be held against a folder
         // one level further down.
         const std::string folder = ChunkStagingFolder("/srv/staging", i.project);
         return i.below.empty() ? folder : folder + "/" + i.below;
       }},
      {"files.url", [](const Ids& i) { return FileServerUrl(i.project + "/" + i.below); }},
      {"series.influx", [](const Ids& i) { return tsdb::InfluxMeasurement(i.project, i.model); }},
      {"series.influx_sharded",
       [](const Ids& i) { return i.project + "/" + tsdb::InfluxShardedMeasurement(i.model); }},
      {"series.cassandra", [](const Ids& i) { return tsdb::CassandraTable(i.project, i.model); }},
      // The engine folds the letter case of its database and table names.
      {"series.tdengine",
       [](const Ids& i) {
         std::string name = tsdb::TdengineDatabase(i.project) + "." + tsdb::TdengineSuperTable(i.model);
         // The lambda takes unsigned char because std::tolower is undefined for the negative
         // values a plain char can have.
         std::transform(name.begin(), name.end(), name.begin(), [](unsigned char ch) { return std::tolower(ch); });
         return name;
       }},
      // Not a project's: the SVG library's category folders, inside the file server.
      {"svg_library", [](const Ids& i) { return "/srv/files/svg/" + i.below; }},
  };
  return builders;
}

// Whether the rules refuse x beside y: its project id as a new one, its model id as a new
// one in y's project, or one of its ids as a topic segment.
bool Refused(const Ids& x, const Ids& y, bool topic) {
  // Skipped when both sides have the same project: the refusal must then come from the model or
  // segment rules. "P2" beside "p2" counts as different and reaches the check of letter case.
  if (x.project != y.project &&
      !NewProjectIdFault(x.project, {.registered = {y.project}, .reserved = kTrees, .top_folders = {}}).empty()) {
    return true;
  }
  if (!x.model.empty() && x.model != y.model) {
    std::vector<std::string> others;
    // y's model counts only within one project. For "a" beside "a:b" in "p", records "b:c" and "c"
    // both give "p:a:b:c:data", and ModelIdFault has to see "a:b" to refuse "a". With another
    // project the list stays empty, and only the rules on the id alone apply.
    if (!y.model.empty() && x.project == y.project) others.push_back(y.model);
    if (!ModelIdFault(x.model, others).empty()) return true;
  }
  if (topic) {
    // `below` is judged here and nowhere else in this function, so outside the broker rows a pair
    // can be refused only for its project or model. An empty id has no character to fault and
    // passes.
    for (const std::string* id : {&x.project, &x.model, &x.below}) {
      if (!mq::SegmentFault(*id, mq::kAnyBrokerReserved).empty()) return true;
    }
  }
  return false;
}

// One pair to hold side by side. The rows name builders and may differ, as when a cache of a
// project is held against a model's records.
struct Meeting {
  std::string_view row_a;
  Ids a{};
  std::string_view row_b;
  Ids b{};
};

// Builds both names of each pair and asks that they differ or that a rule refuses an id. The loop
// after it ties the table to Derivations(), so a new derivation fails this test until it has a
// builder and at least one pair.
TEST(StoreNamesTest, IdsThatWouldShareANameAreRefused) {
  // Most pairs move a separator from one id to its neighbour: model "m" with record "r/1" and
  // model "m/r" with record "1" both give "data/p/m/r/1". Others differ only in letter case, or
  // put a project or model on a name already in use, such as a file server folder or a cache. A
  // new pair belongs here whenever a form gains a separator or a fixed word.
  const std::vector<Meeting> cases = {
      {"sql.database", {"p2"}, "sql.database", {"P2"}},
      {"sql.database", {"Default"}, "sql.database", {"default"}},
      {"sql.sqlite_file", {"default"}, "sql.sqlite_file", {"core"}},
      {"sql.sqlite_file", {"p2"}, "sql.sqlite_file", {"P2"}},
      {"redis.login", {"p2"}, "redis.login", {"P2"}},
      {"redis.cache", {"p", "", "loginInfo"}, "redis.records", {"p", "loginInfo"}},
      {"redis.cache", {"p", "", "table"}, "redis.records", {"p", "table"}},
      {"redis.cache", {"p", "", "system_variable"}, "redis.records", {"p", "system_variable"}},
      {"redis.records", {"p", "d1:dept"}, "redis.members", {"p", "", "d1"}},
      {"redis.records", {"p", "m:dataOnline"}, "redis.online", {"p", "m"}},
      {"redis.record_state", {"p", "a", "b:c"}, "redis.record_state", {"p", "a:b", "c"}},
      {"redis.record_state", {"p", "a:b:c", "d"}, "redis.record_state", {"p", "a", "b:c:d"}},
      {"redis.records", {"p", "m:lock"}, "redis.lock", {"p", "m"}},
      {"redis.records", {"p", "system_variable:uid"}, "redis.uid", {"p", "", "system_variable"}},
      {"redis.rate", {"p2"}, "redis.rate", {"P2"}},
      {"broker.topic", {"p", "m", "r/1"}, "broker.topic", {"p", "m/r", "1"}},
      {"broker.topic", {"p", "m", std::string("r\0x", 3)}, "broker.topic", {"p", "m", "r"}},
      {"broker.rabbitmq_topic", {"p", "m.r", "1"}, "broker.rabbitmq_topic", {"p", "m", "r.1"}},
      {"broker.rabbitmq_topic", {"p.q", "m", "r"}, "broker.rabbitmq_topic", {"p", "q.m", "r"}},
      {"broker.kafka_key", {"p", "m", "a/b"}, "broker.kafka_key", {"p", "m/a", "b"}},
      {"broker.kafka_key", {"p/m", "r"}, "broker.kafka_key", {"p", "m/r"}},
      {"broker.kafka_group", {"p", "m/x"}, "broker.kafka_group", {"p/m", "x"}},
      // An instance's own group beside a model's: "g.data/p/m" + ".i1" against model "m.i1".
      {"broker.kafka_group", {"p", "m", "i1"}, "broker.kafka_group", {"p", "m.i1"}},
      {"files.media", {"p2"}, "files.media", {"P2"}},
      {"files.category", {"svg", "", "evilcat"}, "svg_library", {"", "", "evilcat"}},
      {"files.category", {"mediaLibrary", "", "p2"}, "files.media", {"p2"}},
      {"files.category", {"systemDefault", "", "x"}, "files.category", {"systemDefault", "", "x"}},
      {"files.backup", {"p2", "", "b1"}, "files.backup", {"P2", "", "b1"}},
      {"files.backup", {"p2", "", "b1"}, "files.backup", {"p2/b1", "", ""}},
      {"files.chunk_staging", {"p2", "", "u1"}, "files.chunk_staging", {"P2", "", "u1"}},
      {"files.chunk_staging", {"p2", "", "u1"}, "files.chunk_staging", {"p2/u1", "", ""}},
      {"files.url", {"loadingImg", "", "a.png"}, "files.url", {"loadingImg", "", "a.png"}},
      {"files.url", {"p2", "", "c/a.png"}, "files.url", {"P2", "", "c/a.png"}},
      {"series.influx", {"default", "x_m9"}, "series.influx", {"default_x", "m9"}},
      {"series.influx", {"a_b", "c"}, "series.influx", {"a", "b_c"}},
      {"series.influx_sharded", {"p2", "m"}, "series.influx_sharded", {"P2", "m"}},
      {"series.cassandra", {"default", "x_m9"}, "series.cassandra", {"default_x", "m9"}},
      {"series.tdengine", {"p2", "m"}, "series.tdengine", {"P2", "m"}},
  };
  // Names of the rows used on either side of a pair, for the coverage check below.
  std::set<std::string_view> walked;
  for (const auto& c : cases) {
    // at() throws for a row that has no builder, so a misspelt name in the table fails the test
    // and is not passed over.
    const std::string a = Builders().at(c.row_a)(c.a), b = Builders().at(c.row_b)(c.b);
    walked.insert(c.row_a);
    walked.insert(c.row_b);
    // A broker row on one side is enough to put the ids of both under the segment rules.
    const bool topic = c.row_a.starts_with("broker.") || c.row_b.starts_with("broker.");
    const bool apart = a != b;
    // A pair of one project's reserved tree is refused beside any registered project.
    const bool refused = Refused(c.a, c.b, topic) || Refused(c.b, c.a, topic) ||
                         !NewProjectIdFault(c.a.project, {.registered = {"default"}, .reserved = kTrees}).empty();
    // Refused is asked both ways round, since either id may be the newcomer. The "loadingImg" and
    // "systemDefault" pairs have the same ids on both sides, so it finds nothing there; the extra
    // check beside "default" refuses them. That check reads only a's project, so such an id must
    // stand on the first side.
    EXPECT_TRUE(apart || refused) << c.row_a << " " << a << " = " << c.row_b << " " << b;
  }
  // Goes from Derivations() to the builders and not back, so a builder row of this file's own
  // fails nothing.
  for (const Derivation& d : Derivations()) {
    // ASSERT ends the test at the first derivation without a builder, while the EXPECT lines below
    // go on and report each gap.
    ASSERT_TRUE(Builders().count(d.name)) << d.name << " has no builder in this walk";
    EXPECT_TRUE(walked.count(d.name)) << d.name << " is walked by no pair";
    EXPECT_FALSE(d.rule.empty()) << d.name;
    EXPECT_FALSE(d.built.empty()) << d.name;
  }
}

// The Redis forms as other services read them, empty parts kept in place.
TEST(StoreNamesTest, RedisFormsAreThePeersOnes) {
  // The project, model and record are joined by ":" and closed by a fixed word. An empty record
  // keeps its place as "::", so the number of fields does not change.
  EXPECT_EQ(RecordState("p", "m", "r"), "p:m:r:data");
  EXPECT_EQ(RecordState("p", "m", ""), "p:m::data");
  // The prefix must end exactly where the record id begins, here "p:m:"; without the last colon it
  // would also fit the keys of a model "m2".
  EXPECT_EQ(RecordStatePrefix("p", "m") + "r:data", RecordState("p", "m", "r"));
  EXPECT_EQ(CacheHash("", "user"), ":user");
  // The lock's name is the whole hash name plus ":lock", so a model id ending in ":lock" would
  // land on another model's lock.
  EXPECT_EQ(LockOf(MemberHash("p", "d1", "dept")), "p:d1:dept:lock");
  EXPECT_EQ(LoginHash("p"), "p/login");
  EXPECT_EQ(RateLimitKey("p"), "rate:p:rate");
  // The project id goes in before ".db", and a path without that ending gains it. "default" keeps
  // the configured file unchanged.
  EXPECT_EQ(SqliteFile("data/core.db", "p2"), "data/core.p2.db");
  EXPECT_EQ(SqliteFile("data/core", "p2"), "data/core.p2.db");
  EXPECT_EQ(SqliteFile("data/core.db", "default"), "data/core.db");
}

// The forms of the SQL, broker and folder names as the places built them before they came
// here: other services and older files read them byte for byte.
TEST(StoreNamesTest, FormsStayAsTheyWere) {
  struct Case {
    std::string got, want;
  };
  // KafkaKey drops the first segment when others follow it ("data/p/m/r" gives "p/m/r") but keeps
  // a lone one. KafkaGroupID puts its first argument and "." in front, and leaves out both when
  // that argument is empty; an instance passed as empty still adds its ".". A trailing "/" on the
  // backup folder is not doubled, and an empty media path gives the bare project id.
  const std::vector<Case> cases = {
      {std::string(SqlDatabase("p2")), "p2"},
      {JoinTopic({"data", "p", "m", "r"}, '/'), "data/p/m/r"},
      {JoinTopic({"data", "p", "m", "r"}, '.'), "data.p.m.r"},
      {JoinTopic({"cronTask"}, '/'), "cronTask"},
      {JoinTopic({}, '/'), ""},
      {KafkaKey({"data", "p", "m", "r"}), "p/m/r"},
      {KafkaKey({"cronTask"}), "cronTask"},
      {KafkaGroupID("core", {"tabledata", "#"}), "core.tabledata/#"},
      {KafkaGroupID("", {"data"}), "data"},
      {KafkaGroupID("core", {"data", "p", "#"}, "i-7"), "core.data/p/#.i-7"},
      {KafkaGroupID("core", {"data"}, ""), "core.data."},
      {MediaLibraryRelative("mediaLibrary", "p2"), "mediaLibrary/p2"},
      {MediaLibraryRelative("a/b", "p2"), "a/b/p2"},
      {MediaLibraryRelative("", "p2"), "p2"},
      {BackupFolder("/data/backup", "p2"), "/data/backup/p2"},
      {BackupFolder("/data/backup/", "p2"), "/data/backup/p2"},
      {BackupFolder("backup", "p2"), "backup/p2"},
      {ChunkStagingFolder("/srv/fileServer-staging", "p2"), "/srv/fileServer-staging/p2"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

// What stays accepted: ids that share no name.
TEST(StoreNamesTest, DistinctIdsPass) {
  // Unlike project ids, model ids may extend one another with "_": "pump" passes beside "pump_2".
  EXPECT_EQ(ModelIdFault("pump", {"meter", "pump_2"}), "");
  // Only a whole id followed by ":" meets another one, so "a:b" passes beside "b", its tail, and
  // beside "ab".
  EXPECT_EQ(ModelIdFault("a:b", {"ab", "b"}), "");
  // Refused with no other model present, so the name is reserved in itself; "x:data" below is
  // likewise refused for its ending alone.
  EXPECT_EQ(ModelIdFault("dept", {}), "[dept]是缓存的名称");
  EXPECT_NE(ModelIdFault("x:data", {}), "");
  EXPECT_NE(ModelIdFault("a", {"a:b"}), "");
  // An id that meets a reserved name is paired with that name: "loginInfo" appears twice, and
  // "d:role" stands beside the ending ":role". "c" meets nothing and is left out.
  EXPECT_EQ(MeetingModelIds({"a", "a:b", "c", "loginInfo", "d:role"}),
            (std::vector<std::pair<std::string, std::string>>{{"a", "a:b"}, {"loginInfo", "loginInfo"}, {"d:role", ":role"}}));
}

TEST(ProjectIdsTest, NewIdsFollowTheRules) {
  // "default" is both registered and a top folder, as for a project whose folder already exists;
  // "DEFAULT" is therefore refused at the folder check, before the registered ids are reached.
  const TakenProjectNames taken{.registered = {"default", "p9"}, .reserved = kTrees, .top_folders = {"stray", "default"}};
  struct Case {
    std::string id;
    bool ok;
  };
  // "p9x" and "defaultx" pass because the longer id must go on with "_" to count: "p9_a" beside
  // "p9" does, and is refused. The 64 letters are one over the limit of 63. Reserved trees are
  // compared without letter case, so "SVG" falls with "svg".
  const std::vector<Case> cases = {
      {"p2", true}, {"P-3", true}, {"9lives", true}, {"p9x", true}, {"defaultx", true},
      {"svg", false}, {"SVG", false}, {"mediaLibrary", false}, {"systemDefault", false}, {"loadingImg", false},
      {"stray", false},        // a folder at the top of the file server
      {"_internal", false},    // the time-series server's own database
      {"-", false}, {"_", false}, {"__project_id__", false},
      {"DEFAULT", false}, {"P9", false},
      {"default_x", false}, {"p9_a", false},
      {"", false}, {"a.b", false}, {"a/b", false}, {"public", false}, {std::string(64, 'a'), false},
  };
  for (const auto& c : cases) {
    const std::string fault = NewProjectIdFault(c.id, taken);
    // Compares only whether there is a reason, not its wording, so messages can change without
    // touching the table; the reason is printed when a case fails.
    EXPECT_EQ(fault.empty(), c.ok) << c.id << ": " << fault;
  }
  // The reverse of the "_" rule: a registered id that is the new one + "_" + more.
  EXPECT_NE(NewProjectIdFault("p", {.registered = {"p_1"}}), "");
  // A registered project is no new one: its own id does not meet itself.
  EXPECT_EQ(NewProjectIdFault("p9", {.registered = {"p9"}}), "");
  // Each pair comes once, with the id that stands earlier in the list first; "q" meets nothing and
  // does not appear.
  EXPECT_EQ(MeetingProjectIds({"default", "default_x", "p2", "P2", "q"}),
            (std::vector<std::pair<std::string, std::string>>{{"default", "default_x"}, {"p2", "P2"}}));
}

// Only the first folder of a setting is taken: "systemDefault/x" gives "systemDefault" and
// "./lib/" gives "lib". An empty setting adds nothing. From "./data/media" the folder "./data/svg"
// is "../svg", which leads out of the tree and is dropped.
TEST(ProjectIdsTest, FileServerTreesComeFromTheSettings) {
  EXPECT_EQ(FileServerTrees("./data/media", "mediaLibrary", "systemDefault/x", "./data/media/svg"),
            (std::vector<std::string>{"loadingImg", "mediaLibrary", "systemDefault", "svg"}));
  // An SVG folder outside the file server takes no name there.
  EXPECT_EQ(FileServerTrees("./data/media", "./lib/", "", "./data/svg"),
            (std::vector<std::string>{"loadingImg", "lib"}));
}

}  // namespace
}  // namespace naming
