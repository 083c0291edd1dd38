// The batch writes, the add check, the id change and the PATCH dispatch over HTTP on
// every engine: what each selects, writes and announces, and the caller's edit scope.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <regex>
#include <string>

#include "core/app/testing/record_write_front_test_support.h"
#include "core/record/write/logic.h"
#include "core/record/write/fixtures_test_support.h"
#include "lib/cache/caches.h"

namespace record::write {
namespace {

using testing::CodeOf;
using testing::Doc;

// The raw string opens with a comma because GoodsModel takes it as a continuation of its property
// list. The "sn" rule pads to four digits, starts at 1 and steps by 1, so the first two records of
// a batch get "0001" and "0002".
const std::string kBatchGoods = testing::GoodsModel(R"(,
    "tags":{"type":"array","relate":{"id":"tags"}},
    "when":{"type":"string","format":"datetime"},
    "createTime":{"type":"string","format":"datetime"},
    "sn":{"type":"string","config":"编号","serialRules":[
          {"type":"num","num":{"orderType":"linear","bitNum":4,"startNum":1,"stepNum":1}}]})");

// The "device" function gives each valve a per-asset row whose "device" column the "_settings"
// case reads. The relation to "sites" gives a valve that names a site a link row of its own.
constexpr const char* kBatchValves = R"({"id":"valves","title":"Valves","function":["device"],"schema":{"properties":{
    "name":{"type":"string"},"site":{"type":"object","relate":{"id":"sites"}}}}})";

// A gauge points at a valve, so the valve is the parent side of the gauge's link row. Changing a
// valve's id has to carry that row along, which is the only reason this model is here.
constexpr const char* kBatchGauges = R"({"id":"gauges","title":"Gauges","schema":{"properties":{
    "name":{"type":"string"},"valve":{"type":"object","relate":{"id":"valves"}}}}})";

// The tests rely on two rules of this model: u1 is refused the add through the routes, and his
// edits reach only the records whose creator he is.
constexpr const char* kBatchOwned = testing::kOwnedModel;

// A permission document but no creator: every caller may add.
constexpr const char* kBatchOrphan = R"({"id":"orphan","title":"Orphan","schema":{"properties":{"name":{"type":"string"}}},
    "permission":{"view":{"permissionLimit":["self"]}}})";

// Stores the models and users shared by the batch tests, then lets each test act through the
// served routes or directly on the logic, and read the tables back to see what was really written.
// Message and flow counts are part of the expectations, so a test that adds a write also has to
// adjust what it takes from flows_.
class BatchRecordTest : public testing::FrontTest {
 protected:
  void SetUp() override {
    FrontTest::SetUp();
    // Without a client there is no store to save the models and users in, so the setup stops here.
    if (!client_) return;
    SaveModel(Doc(kBatchGoods));
    for (const char* m : {kBatchValves, kBatchGauges, kBatchOwned, kBatchOrphan}) SaveModel(Doc(m));
    SaveUser(kRoot);
    // The flag sets this user apart from u1 and u2: the add check admits him, like root, even for
    // a model that does not exist.
    SaveUser("admin", true);
    SaveUser("u1");
    SaveUser("u2");
  }
  // Reaches the logic without HTTP, for what the tests do not send through a route: a limit, the
  // archive copy and the storage-only "ByDB" forms.
  logic::Records& records() { return *graph_->Use<logic::Records>(); }
  // The ids come in the order Rows returns them, and the tests compare them with ordered lists, so
  // a change of that order breaks the expectations.
  std::vector<std::string> Ids(const std::string& model) {
    std::vector<std::string> out;
    for (const auto& r : Rows(model)) out.emplace_back(r.at("id").as_string());
    return out;
  }
  static std::string Header(const http_test::Reply& r, const std::string& name) { return r.Header(name); }
  // The query parameter's text, percent-encoded.
  static std::string Escape(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // The bytes are taken unsigned: a byte of a Chinese character is above 127, and as a negative
    // char it would be outside what isalnum accepts and would index kHex below zero.
    for (unsigned char ch : text) {
      if (std::isalnum(ch) || ch == '-' || ch == '_' || ch == '.') {
        out.push_back(static_cast<char>(ch));
      } else {
        // The high and the low four bits each pick one digit: "{" is 0x7B, so 7 and 11 give "%7B".
        out += {'%', kHex[ch >> 4], kHex[ch & 15]};
      }
    }
    return out;
  }
  // Clears what the previous case left before posting, so the fixed ids can be used again. g1 and
  // g2 carry fixed dates while g3 names none and gets its creation time, which is why the case for
  // today selects g3 alone. Each record names a site, so each also has exactly one link row.
  void Seed() {
    records().DeleteMany(c_, project_, "goods", kRoot, {});
    Post("goods", R"({"id":"g1","creator":"u1","site":"s1","createTime":"2024-01-01 10:00:00"})");
    Post("goods", R"({"id":"g2","creator":"u2","site":"s2","createTime":"2024-06-01 10:00:00"})");
    Post("goods", R"({"id":"g3","creator":"u1","site":"s3"})");
  }
};

TEST_P(BatchRecordTest, BatchDeleteSelectsByTheRewrittenFilter) {
  // Each case names the records that stay. The filters use "_id", "creatorId" and "siteId", which
  // have to be mapped to the model's id, creator and site first. For example, "creatorId" u1
  // selects g1 and g3, so g2 stays and the count is 2; adding "siteId" s3 under "$and" leaves only
  // g3 to delete.
  const struct {
    const char* query;  // "" for none
    std::vector<std::string> left;
  } cases[] = {
      {"", {}},
      {R"({"_id":"g1"})", {"g2", "g3"}},
      {R"({"creatorId":"u1"})", {"g2"}},
      {R"({"siteId":{"$in":["s2","s3"]}})", {"g1"}},
      {R"({"createTime":{"$lt":"2024-03-01"}})", {"g2", "g3"}},  // a date text compares as a time
      {R"({"createTime":"今天"})", {"g1", "g2"}},                // a time word
      {R"({"$and":[{"creatorId":"u1"},{"siteId":"s3"}]})", {"g1", "g2"}},
  };
  for (const auto& c : cases) {
    Seed();
    // An empty text sends no "query" parameter at all, which for the delete means every record of
    // the model, unlike the batch PATCH, which refuses a request without one.
    const std::string path = std::string("/core/t/goods/d/many") + (*c.query ? "?query=" + Escape(c.query) : "");
    auto r = Call("DELETE", path, "");
    ASSERT_EQ(r.status, 200) << c.query << " " << r.body;
    // Seed always leaves three records, so the count follows from the survivors: with {"g2"} left,
    // 3 - 1 = 2 must appear in both the body and the "count" header.
    const int64_t removed = static_cast<int64_t>(3 - c.left.size());
    EXPECT_EQ(r.body, R"({"count":)" + std::to_string(removed) + "}") << c.query;
    EXPECT_EQ(Header(r, "count"), std::to_string(removed)) << c.query;
    EXPECT_EQ(Ids("goods"), c.left) << c.query;
    // Each seeded record has one per-asset row and one link row, so both tables must shrink in
    // step with the model's own table; a larger number means orphaned rows.
    EXPECT_EQ(Rows("table_record", {{"tableInfo", "goods"}}).size(), c.left.size()) << c.query;
    EXPECT_EQ(Rows("table_record_schema", {{"tableId", "goods"}}).size(), c.left.size()) << c.query;
  }
  // Two flows for each of the three records Seed posts, in each of the seven cases: 2 * 3 * 7 =
  // 42. Taking them here keeps them out of later counts.
  flows_->Take(2 * 3 * std::size(cases));

  // A limit narrows; the count says what was selected.
  Seed();
  db::QueryOption limited;
  limited.limit = 1;
  EXPECT_EQ(records().DeleteMany(c_, project_, "goods", kRoot, limited), 1);
  EXPECT_EQ(Ids("goods").size(), 2u);

  // The archive copy by its name.
  layouts_->WidenRecordTable(project_, "goods_@archive", models_.at("goods"));
  records().CreateByDB(c_, project_, "goods_@archive", Doc(R"({"id":"old1"})"));
  EXPECT_EQ(records().DeleteMany(c_, project_, "goods_@archive", kRoot, {}), 1);
  // The second delete finds the copy empty and answers 0 instead of failing.
  EXPECT_TRUE(records().DeleteMany(c_, project_, "goods_@archive", kRoot, {}) == 0);

  // Every user's focus flags of the deleted devices.
  Post("valves", R"({"id":"v1","name":"V1"})");
  // The flag belongs to u2, who is not the one deleting, so its removal shows that the cleanup
  // goes by record and not by caller.
  SaveFocus("valves", "v1", "u2");
  ASSERT_EQ(Call("DELETE", "/core/t/valves/d/many", "").status, 200);
  EXPECT_TRUE(Rows("table_data_focus", {{"tableDataId", "v1"}}).empty());

  // A caller deletes only what his edit scope holds.
  Post("owned", R"({"id":"mine","creator":"u1"})");
  Post("owned", R"({"id":"theirs","creator":"u2"})");
  // No query is sent, so the selection is everything u1 may edit. The record of u2 is left out
  // silently: the answer is a success with count 1, not a refusal.
  auto narrowed = Call("DELETE", "/core/t/owned/d/many", "", "u1");
  EXPECT_EQ(narrowed.body, R"({"count":1})");
  EXPECT_EQ(Ids("owned"), (std::vector<std::string>{"theirs"}));

  // The drop only checks the model.
  EXPECT_EQ(Call("DELETE", "/core/t/owned/d/drop", "").body, R"({"status":"OK"})");
  EXPECT_EQ(Ids("owned").size(), 1u);
  EXPECT_EQ(CodeIn(Call("DELETE", "/core/t/nomodel/d/drop", "")), 120010007);

  // Another service's filter, and a caller's, pass the record queries' check: an unknown
  // column or operator is refused naming the key, and nothing is removed.
  Seed();
  for (const char* query : {R"({"filter":{"name":"G1"}})", R"({"nosuch":1})"}) {
    auto r = Call("DELETE", std::string("/core/t/goods/d/many?query=") + Escape(query), "");
    EXPECT_EQ(r.status, 400) << query << " " << r.body;
    EXPECT_NE(CodeIn(r), 100030001) << "no statement ran: " << r.body;
  }
  // The storage-only form applies the same check: an unknown column, an unknown operator in place
  // of a column, a bad column name nested inside "$or", and an unknown operator under a known
  // column. The nested case matters because its first branch is valid, so checking only the top
  // level or the first branch would let it through.
  for (const char* filter : {R"({"nosuch":1})", R"({"$where":"1=1"})", R"({"$or":[{"id":"g1"},{"na\"me":"x"}]})",
                             R"({"name":{"$regexp":"x"}})"}) {
    db::QueryOption option;
    option.filter = Doc(filter);
    EXPECT_EQ(CodeOf([&] { records().DeleteManyByDB(c_, project_, "goods", option); }), 400) << filter;
  }
  EXPECT_EQ(Ids("goods").size(), 3u);
  db::QueryOption one;
  one.filter = Doc(R"({"id":"g1"})");
  EXPECT_EQ(records().DeleteManyByDB(c_, project_, "goods", one), 1);
  EXPECT_EQ(Ids("goods"), (std::vector<std::string>{"g2", "g3"}));
  flows_->Take(8 + 6);
}

TEST_P(BatchRecordTest, BatchDeleteTakesALargeSelectionWhole) {
  // More ids than a statement or two of a small batch carry: the count and the rows left
  // are exactly the filter's.
  constexpr int kMany = 1200;
  std::vector<json::object> docs;
  for (int i = 0; i < kMany; ++i) {
    // Every fourth record, starting with m0, goes to u2: 300 of the 1200. The other 900 belong to
    // u1 and are the ones the filter must take.
    docs.push_back(json::object{{"id", "m" + std::to_string(i)}, {"creator", i % 4 == 0 ? "u2" : "u1"}});
  }
  records().SaveManyByDB(c_, project_, "goods", docs);
  db::QueryOption theirs;
  theirs.filter = Doc(R"({"creatorId":"u1"})");
  EXPECT_EQ(records().DeleteMany(c_, project_, "goods", kRoot, theirs), kMany / 4 * 3);
  const std::vector<std::string> left = Ids("goods");
  EXPECT_EQ(left.size(), static_cast<size_t>(kMany / 4));
  // Dropping the leading "m" gives back the index, so the survivors are checked one by one to be
  // those of u2; the right number of wrong records would not pass.
  EXPECT_TRUE(std::all_of(left.begin(), left.end(), [](const std::string& id) {
    return std::stoi(id.substr(1)) % 4 == 0;
  }));
  // An empty option selects all that remains, the 300 records of u2.
  EXPECT_EQ(records().DeleteManyByDB(c_, project_, "goods", {}), kMany / 4);
  EXPECT_TRUE(Ids("goods").empty());
}

TEST_P(BatchRecordTest, BatchCreateStoresAllOrNothing) {
  auto r = Call("POST", "/core/t/goods/d/many", R"([{"id":"a","na me":"A","code":"c1","ratio":1},{"name":"B"}])");
  ASSERT_EQ(r.status, 200) << r.body;
  const json::array ids = json::Parse(r.body).at("InsertedIDs").as_array();
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_EQ(ids[0], json::value("a"));
  // The second document has no id, so the write gives it one of 24 lowercase hex digits and
  // returns it in the position of its document.
  EXPECT_TRUE(std::regex_match(std::string(ids[1].as_string()), std::regex("[0-9a-f]{24}")));
  EXPECT_EQ(Stored("goods", "a").at("name"), json::value("A")) << "the key lost its blank";
  EXPECT_EQ(Stored("goods", "a").at("sn"), json::value("0001"));
  EXPECT_EQ(Stored("goods", std::string(ids[1].as_string())).at("sn"), json::value("0002")) << "numbered by position";
  EXPECT_EQ(Stored("goods", "a").at("creator"), json::value(kRoot));
  EXPECT_EQ(Rows("table_record", {{"tableInfo", "goods"}}).size(), 2u);
  {
    // Each record's messages go out in its own turn; the two records' turns may interleave.
    const auto messages = broker_.Take();
    std::vector<std::string> kinds = Kinds(messages);
    // Sorting makes the check independent of how the two turns interleave. The order that does
    // matter, within one record, is checked separately below on the messages whose topic ends in
    // that record's path.
    std::sort(kinds.begin(), kinds.end());
    EXPECT_EQ(kinds, (std::vector<std::string>{"data", "logHandle", "logHandle", "tabledata", "tabledata"}));
    std::vector<std::string> of_a;
    for (const auto& m : messages) {
      if (m.topic.ends_with("/goods/a")) of_a.push_back(m.topic.substr(0, m.topic.find('/')));
    }
    EXPECT_EQ(of_a, (std::vector<std::string>{"data", "tabledata"}));
  }
  auto flows = flows_->Take(4);
  EXPECT_EQ(flows.size(), 4u);
  EXPECT_EQ(flows[0].operation, "add");

  // Each batch holds at least one document that must be refused, and in most of them a valid x1
  // comes first, so a write that stored records as it went would leave x1 behind. Code 120010008
  // covers a unique value already stored ("c1" of record a) as well as one repeated inside the
  // batch ("d1"). The last case repeats the stored id a, which only the transaction itself
  // detects.
  const struct {
    const char* model;
    const char* body;
    const char* user;
    int64_t code;
  } refused[] = {
      {"goods", R"([{"id":"x1","name":"ok"},{"id":"x2","count":"1.5"}])", kRoot, 120210013},  // the second fails
      {"goods", R"([{"id":"x1"},{"id":null}])", kRoot, 120010004},  // an empty record id would collide
      {"goods", R"([{"id":"x1"},{"id":"x2","code":"c1"}])", kRoot, 120010008},
      {"goods", R"([{"id":"x1","code":"d1"},{"id":"x2"},{"id":"x3","code":"d1"}])", kRoot, 120010008},  // within the batch
      {"owned", R"([{"id":"x1"}])", "u1", 120210003},  // one add decision for the batch
      {"goods", R"([{"id":"a"}])", kRoot, 120020016},  // the transaction fails
  };
  for (const auto& c : refused) {
    auto answer = Call("POST", std::string("/core/t/") + c.model + "/d/many", c.body, c.user);
    EXPECT_EQ(answer.status, 400) << c.body << " " << answer.body;
    EXPECT_EQ(CodeIn(answer), c.code) << c.body << " " << answer.body;
  }
  EXPECT_EQ(Ids("goods").size(), 2u) << "nothing of a refused batch is stored";
  EXPECT_TRUE(Ids("owned").empty());
  // A refused batch must not announce anything either, not even for the documents that were valid.
  EXPECT_TRUE(Kinds(broker_.Take()).empty());

  // A model with permissions but no creator admits every caller.
  EXPECT_EQ(Call("POST", "/core/t/orphan/d/many", R"([{"id":"o1"}])", "u1").status, 200);

  // The archive copy: its rows only, logged under the model.
  logic::InputParam archive{project_, "", kRoot, "service", "goods_@archive"};
  archive.archive = true;
  archive.docs = {Doc(R"({"id":"old1","name":"O","site":"s1"})")};
  records().SaveMany(c_, archive);
  // The archived document names a site, yet below it has neither a link row nor a per-asset row:
  // only the copy's own table is written.
  EXPECT_TRUE(reads_->Get(c_, project_, "goods_@archive", "old1", models_.at("goods")).has_value());
  EXPECT_TRUE(Rows("table_record_schema", {{"tableDataId", "old1"}}).empty());
  EXPECT_TRUE(Rows("table_record", {{"tableData", "old1"}}).empty());

  // The storage-only form fails visibly and stores none.
  EXPECT_EQ(CodeOf([&] { records().SaveManyByDB(c_, project_, "goods", {Doc(R"({"id":"n1"})"), Doc(R"({"id":"a"})")}); }),
            120020016);
  EXPECT_TRUE(Stored("goods", "n1").empty());
  // "user" is a table but no record model here, and it is refused with the same code as an unknown
  // model.
  EXPECT_EQ(CodeOf([&] { records().SaveManyByDB(c_, project_, "user", {Doc(R"({"id":"n2"})")}); }), 120010007);
  flows_->Take(4);
}

TEST_P(BatchRecordTest, BatchUpdateTakesEitherRoad) {
  // Puts both records back to known values and drains the messages and flows of the posts, so that
  // each case counts only what its own update sends.
  const auto seed = [&] {
    records().DeleteMany(c_, project_, "goods", kRoot, {});
    Post("goods", R"({"id":"g1","name":"A","count":3,"on":true,"tags":["t1","t2"],"when":"2024-03-05 10:00:00"})");
    Post("goods", R"({"id":"g2","name":"B","count":5,"on":true,"when":"2024-03-05 12:00:00"})");
    broker_.Take();
    flows_->Take(4);
  };
  // A plain document sets fields and starts two flows per record, while the "$inc" cases expect
  // none. Adding 2 turns the counts 3 and 5 into 5 and 7. Adding t3 and t1 to t1 and t2 gives t1,
  // t2, t3, with no duplicate. The time moves by whole seconds: 3600.7 takes 10:00 to 11:00. When
  // "$inc" is not an object, nothing is written, not even the "name" beside it, though both
  // records are still counted.
  const struct {
    const char* doc;
    std::map<std::string, json::value> g1, g2;  // stored afterwards
    size_t flows;
  } cases[] = {
      {R"({"count":0,"on":false,"name":"Z"})", {{"count", 0}, {"on", false}, {"name", "Z"}},
       {{"count", 0}, {"on", false}, {"name", "Z"}}, 4},
      {R"({"$inc":{"count":2}})", {{"count", 5}, {"name", "A"}}, {{"count", 7}}, 0},
      {R"({"$inc":{"_specialinc_tags":["t3","t1"]}})", {{"tags", R"(["t1","t2","t3"])"}}, {{"tags", R"(["t3","t1"])"}}, 0},
      {R"({"$inc":{"_specialdec_tags":[{"id":"t1"}]}})", {{"tags", R"(["t2"])"}}, {{"tags", R"(["t1"])"}}, 0},
      {R"({"$inc":{"_specialinc_when":3600.7}})", {{"when", "2024-03-05T11:00:00"}}, {{"when", "2024-03-05T13:00:00"}}, 0},
      {R"({"$inc":5,"name":"never"})", {{"name", "A"}}, {{"name", "B"}}, 0},
  };
  for (const auto& c : cases) {
    seed();
    auto r = Call("PATCH", "/core/t/goods/d/many?query=" + Escape("{}"), c.doc);
    ASSERT_EQ(r.status, 200) << c.doc << " " << r.body;
    EXPECT_EQ(r.body, R"({"count":2})") << c.doc;
    EXPECT_EQ(Header(r, "count"), "2");
    for (const auto& [id, want] : {std::pair{"g1", &c.g1}, std::pair{"g2", &c.g2}}) {
      const json::object stored = Stored("goods", id);
      for (const auto& [key, value] : *want) {
        // A field missing from the stored record is read as null, so it shows up as a mismatch
        // instead of an exception from at().
        const json::value got = stored.contains(key) ? stored.at(key) : json::value(nullptr);
        // The time is compared by prefix up to the seconds, so whatever an engine returns after
        // them does not matter.
        if (value.is_string() && key == "when") {
          EXPECT_TRUE(got.is_string() && got.as_string().starts_with(value.as_string())) << c.doc << " " << got;
        } else {
          EXPECT_EQ(got, value) << c.doc << " " << id << "." << key;
        }
      }
    }
    EXPECT_EQ(flows_->Take(c.flows).size(), c.flows) << c.doc;
  }

  seed();
  // One unique value for several records is refused before anything is written.
  auto unique = Call("PATCH", "/core/t/goods/d/many?query=" + Escape("{}"), R"({"code":"same","name":"X"})");
  EXPECT_EQ(CodeIn(unique), 120010008) << unique.body;
  // "name" came in the same document and would be valid alone; its old value shows that the
  // uniqueness check runs before any field is stored.
  EXPECT_EQ(Stored("goods", "g1").at("name"), json::value("A"));
  // Without "query" there is no selection.
  EXPECT_EQ(Call("PATCH", "/core/t/goods/d/many", R"({"name":"X"})").status, 400);
  // A caller changes only what his edit scope holds.
  Post("owned", R"({"id":"mine","name":"m","creator":"u1"})");
  Post("owned", R"({"id":"theirs","name":"t","creator":"u2"})");
  auto narrowed = Call("PATCH", "/core/t/owned/d/many?query=" + Escape("{}"), R"({"name":"n"})", "u1");
  EXPECT_EQ(narrowed.body, R"({"count":1})");
  EXPECT_EQ(Stored("owned", "theirs").at("name"), json::value("t"));
  // The storage-only form fails visibly and writes none.
  EXPECT_EQ(CodeOf([&] {
              records().UpdateManyByDB(c_, project_, "goods",
                                       {Doc(R"({"id":"g1","name":"Q"})"), Doc(R"({"id":"g2","nosuch":1})")});
            }),
            120020016);
  // The document for g1 was valid and came first, but the unknown column of g2 fails the call and
  // takes the change of g1 with it.
  EXPECT_EQ(Stored("goods", "g1").at("name"), json::value("A"));

  // "_settings" reaches the per-asset rows of the selected records only.
  Post("valves", R"({"id":"v1","name":"V1"})");
  Post("valves", R"({"id":"v2","name":"V2"})");
  auto settings = Call("PATCH", "/core/t/valves/d/many?query=" + Escape(R"({"id":"v1"})"),
                       R"({"_settings":{"device":{"timeout":9}}})");
  EXPECT_EQ(settings.body, R"({"count":1})");
  // Turns the "device" column into text to search it. at(0) needs the per-asset row to exist, so a
  // valve without one fails the test here.
  const auto asset = [&](const char* id) { return json::Marshal(Rows("table_record", {{"tableData", id}}).at(0).at("device")); };
  EXPECT_NE(asset("v1").find("timeout"), std::string::npos) << asset("v1");
  EXPECT_EQ(asset("v2").find("timeout"), std::string::npos) << asset("v2");
  flows_->Take(12);
}

TEST_P(BatchRecordTest, CheckAddAnswersTheAddDecision) {
  // Application users decide by the application form: only users of type "app" count.
  SaveModel(Doc(R"({"id":"apps","title":"Apps","creator":{"id":"root"},"schema":{"properties":{"name":{"type":"string"}}},
      "permission":{"add":{"permissionLimit":["specificUser"],"users":["u2","app_in","app_untyped"]}}})"));
  // The three users separate the two conditions: app_in is listed and typed "app", app_out is
  // typed but not listed, and app_untyped is listed but has no type. All three get "isApp" in
  // their login, so the refusal of app_untyped comes from the stored type and not from the login.
  for (const auto& [id, type] : {std::pair{"app_in", "app"}, {"app_out", "app"}, {"app_untyped", ""}}) {
    json::object doc{{"id", id}, {"name", id}, {"type", type}};
    std::vector<db::Record> rows{{entity::UserSchema().ToEntity(doc), &entity::UserSchema().Table()}};
    client_->Save(c_, project_, "user", &rows);
    // The login of an application leaves "isApp" in its context.
    graph_->redis->HSet(project_ + ":loginInfo",
                        {{id, json::Marshal(json::object{{"id", id}, {"roles", json::array()}, {"isApp", true}})}});
  }
  // body_or_code holds the whole body when the status is 200 and the error code as text otherwise.
  // The unknown model tells who skips the model: root and admin are admitted, u1 gets an error.
  const struct {
    const char* user;
    const char* model;
    long status;
    const char* body_or_code;
  } cases[] = {
      {kRoot, "nomodel", 200, R"({"addPermission":true})"},  // no model read for root
      {"admin", "nomodel", 200, R"({"addPermission":true})"},
      {"u1", "nomodel", 400, "120210001"},
      {"u1", "goods", 200, R"({"addPermission":true})"},  // no permission document
      {"u1", "orphan", 200, R"({"addPermission":true})"},  // no creator
      {"u1", "owned", 400, "120210003"},
      {"u2", "apps", 200, R"({"addPermission":true})"},  // an ordinary user the entry lists
      {"app_in", "apps", 200, R"({"addPermission":true})"},
      {"app_out", "apps", 400, "120210003"},     // an application the entry does not list
      {"app_untyped", "apps", 400, "120210003"},  // listed, but no application user
  };
  for (const auto& c : cases) {
    auto r = Call("GET", std::string("/core/t/") + c.model + "/d/checkAdd", "", c.user);
    EXPECT_EQ(r.status, c.status) << c.user << " " << c.model << " " << r.body;
    if (c.status == 200) {
      EXPECT_EQ(r.body, c.body_or_code);
      EXPECT_EQ(Header(r, "count"), "0");
    } else {
      EXPECT_EQ(std::to_string(CodeIn(r)), c.body_or_code) << r.body;
    }
  }
}

TEST_P(BatchRecordTest, ChangeMovesTheRecordWithItsRows) {
  Post("valves", R"({"id":"v1","name":"V1","site":"s1"})");
  Post("valves", R"({"id":"v2","name":"V2"})");
  // Gives v1 a child link, so the move has to rewrite rows in which the valve is the parent as
  // well as the row for its own site.
  Post("gauges", R"({"id":"g1","name":"G1","valve":"v1"})");
  SaveFocus("valves", "v1", "u2");
  auto r = Call("PATCH", "/core/t/valves/d/change/v1", R"({"id":"v9"})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, R"({"status":"OK"})");
  // In a link row "tableId" and "tableDataId" name the record that holds the relation, and the
  // "Parent" pair the record it points at. v1 was on both sides, once towards its site and once
  // from gauge g1, so both pairs must now say v9.
  const testing::TableRows cases[] = {
      {"valves", {{"id", "v9"}}, 1},
      {"valves", {{"id", "v1"}}, 0},
      {"table_record_schema", {{"tableId", "valves"}, {"tableDataId", "v9"}}, 1},        // its own link
      {"table_record_schema", {{"tableParentId", "valves"}, {"tableDataParentId", "v9"}}, 1},  // its child's
      {"table_data_focus", {{"tableDataId", "v9"}, {"userId", kRoot}}, 1},              // the caller's focus
      {"table_data_focus", {{"tableDataId", "v1"}, {"userId", "u2"}}, 1},               // another's stays
      {"table_record", {{"tableInfo", "valves"}, {"tableData", "v9"}}, 1},              // the per-asset row
  };
  for (const auto& c : cases) EXPECT_EQ(Rows(c.table, c.filter).size(), c.rows) << c.table << json::Marshal(c.filter);

  // A code of 0 marks the one change that must succeed. It has to stay last: it moves v9 to v8,
  // and the entries before it address v9. An empty id and a missing one give the same code, while
  // an id that is not text has its own.
  const struct {
    const char* path;
    const char* body;
    const char* user;
    int64_t code;
  } refused[] = {
      {"change/v9", R"({"id":5})", kRoot, 120210007},
      {"change/v9", R"({"id":""})", kRoot, 120210008},
      {"change/v9", R"({})", kRoot, 120210008},
      {"change/v9", R"({"id":"v2"})", kRoot, 120020016},  // the new id is taken: nothing moves
      {"change/v9", R"({"id":"v8"})", "u1", 0},  // no edit entry: u1 may
  };
  for (const auto& c : refused) {
    auto answer = Call("PATCH", std::string("/core/t/valves/d/") + c.path, c.body, c.user);
    if (c.code == 0) {
      EXPECT_EQ(answer.status, 200) << answer.body;
    } else {
      EXPECT_EQ(CodeIn(answer), c.code) << c.body << " " << answer.body;
    }
  }
  // The gauge's link has followed a second move, from v9 to v8.
  EXPECT_EQ(Rows("table_record_schema", {{"tableDataParentId", "v8"}}).size(), 1u);
  Post("owned", R"({"id":"theirs","creator":"u2"})");
  // For a single record outside the caller's edit scope the change is refused with 401, where the
  // batch writes just leave such a record out.
  EXPECT_EQ(Call("PATCH", "/core/t/owned/d/change/theirs", R"({"id":"mine"})", "u1").status, 401);
  EXPECT_EQ(Ids("owned"), (std::vector<std::string>{"theirs"}));
  flows_->Take(8);
}

TEST_P(BatchRecordTest, PatchDispatchesByItsTarget) {
  // The id ends in "many", the name of the batch target, and the next one contains a slash. Both
  // must still be taken as whole record ids.
  Post("goods", R"({"id":"germany","name":"A"})");
  Post("goods", R"({"id":"a/b","name":"B"})");
  Post("goods", R"({"id":"x","name":"C"})");
  // The order counts: the batch case gives x the name "N", and the last case then moves x to y, so
  // finding "N" under y shows that the change kept the record's fields.
  const struct {
    std::string target;
    const char* body;
    const char* answer;
    const char* record;  // the record that has the name "N" afterwards
  } cases[] = {
      {"germany", R"({"name":"N"})", R"({"status":"OK"})", "germany"},  // an update, not the batch
      {"a/b", R"({"name":"N"})", R"({"status":"OK"})", "a/b"},
      {"many?query=" + Escape(R"({"id":"x"})"), R"({"name":"N"})", R"({"count":1})", "x"},
      {"change/x", R"({"id":"y"})", R"({"status":"OK"})", "y"},
  };
  for (const auto& c : cases) {
    auto r = Call("PATCH", "/core/t/goods/d/" + c.target, c.body);
    EXPECT_EQ(r.status, 200) << c.target << " " << r.body;
    EXPECT_EQ(r.body, c.answer) << c.target;
    EXPECT_EQ(Stored("goods", c.record).at("name"), json::value("N")) << c.target;
  }
  EXPECT_TRUE(Stored("goods", "x").empty());
  flows_->Take(10);
}

DB_INSTANTIATE_ON_EVERY_ENGINE(BatchRecordTest);

// The batch writes with the record cache served: readers through it must not find the
// old records any more.
class CachedBatchRecordTest : public BatchRecordTest {
 protected:
  // The cache is built on the graph's own redis, the same one the test fills and reads, so the
  // entries it drops can be seen from here.
  void OfferBeforeModules(frame::Graph& graph) override {
    cache::Sources sources;
    sources.redis = graph.redis;
    graph.Offer<cache::Caches>(std::make_shared<cache::Caches>(sources));
  }
  std::vector<std::string> CachedIds() {
    std::vector<std::string> out;
    for (const auto& [id, text] : graph_->redis->HGetAll(project_ + ":goods")) out.push_back(id);
    return out;
  }
};

TEST_P(CachedBatchRecordTest, BatchWritesForgetTheirRecords) {
  Seed();
  flows_->Take(6);
  // The entries are put in by hand, so the test does not depend on a read having filled the cache.
  // This comes after Seed, whose own delete and creates are writes too and could drop them.
  graph_->redis->HSet(project_ + ":goods", redisdb::FieldValues{{"g1", "{}"}, {"g2", "{}"}, {"g3", "{}"}});

  auto r = Call("PATCH", "/core/t/goods/d/many?query=" + Escape(R"({"_id":"g1"})"), R"({"$inc":{"count":1}})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(CachedIds(), (std::vector<std::string>{"g2", "g3"})) << "the updated record is forgotten";

  // The filter names the creator and not the id, so the write must forget the ids it actually
  // selected: u2 owns g2 only, and g3 stays.
  r = Call("DELETE", "/core/t/goods/d/many?query=" + Escape(R"({"creatorId":"u2"})"), "");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(CachedIds(), (std::vector<std::string>{"g3"})) << "the deleted record is forgotten";
  // Removes the hash with the remaining g3 entry, so nothing put in by hand outlives the test.
  graph_->redis->Del({project_ + ":goods"});
}

DB_INSTANTIATE_ON_EVERY_ENGINE(CachedBatchRecordTest);

}  // namespace
}  // namespace record::write
