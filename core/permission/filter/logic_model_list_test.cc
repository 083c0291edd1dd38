// The model list filter for each kind of caller, read back from the real model rows, and
// the model list and read as a user sees them over the model store.
#include "core/model/reads.h"
#include "core/permission/store/model_reads.h"
#include "core/permission/test_support.h"

namespace permission::testing {
namespace {

// The fixture stores one model created by u_role and one created by admin but granted to u_peer,
// then looks at what filterPermission does to a filter. Filtered folds the boolean result and the
// rewritten filter into one text for comparison.
class ModelListFilterTest : public PermissionTest {
 protected:
  void SetUp() override {
    PermissionTest::SetUp();
    if (!logic_) return;
    LoadFixture();
    static const entity::TableDesc models = TextTable("table", {"id", "title", "creator"});
    // The table has to exist with these columns before SaveTexts writes the two rows.
    client_->UpdateTable(c_, project_, "table", models);
    SaveTexts("table", models, {{{"id", "m-own"}, {"title", "own"}, {"creator", "u_role"}},
                                {{"id", "m-granted"}, {"title", "granted"}, {"creator", "admin"}}});
    // The grants contain a duplicate and an id without a model. The expected filter names
    // m-granted once, so the case covers both the removal of duplicates and the check for
    // existence.
    cache_->SetLogin(c_, project_, "u_peer",
                     Doc(R"({"id":"u_peer","tableFilterPermission":["m-granted","gone","m-granted"]})"));
  }

  // The filter after the call, or "none" when the user may see no model.
  std::string Filtered(const std::string& user, const std::string& filter = "{}") {
    // The filter is read back from the option itself, because filterPermission rewrites it in
    // place; its return value only tells whether the query may run.
    db::QueryOption q;
    q.filter = Doc(filter);
    return logic_->filterPermission(c_, project_, user, q) ? "none" : json::Marshal(q.filter);
  }
};

// Root, admin and u_super keep their filter as given. u_role is narrowed to the model it created
// and u_peer to the one granted. u_nodept and nobody have neither, so the answer is "none"
// whatever filter they send.
TEST_P(ModelListFilterTest, NarrowsToTheModelsCreatedOrGranted) {
  const struct {
    const char* user;
    const char* filter;
    const char* want;
  } cases[] = {
      {kRoot, R"({"id":"m-own"})", R"({"id":"m-own"})"},
      {"admin", R"({"id":"m-own"})", R"({"id":"m-own"})"},
      {"u_super", "{}", "{}"},
      {"u_role", "{}", R"({"$and":[{"id":{"$in":["m-own"]}}]})"},
      {"u_peer", R"({"id":"m-own"})", R"({"$and":[{"id":"m-own"},{"id":{"$in":["m-granted"]}}]})"},
      {"u_nodept", R"({"title":"x"})", "none"},
      {"nobody", "{}", "none"},
  };
  for (const auto& c : cases) EXPECT_EQ(Filtered(c.user, c.filter), c.want) << c.user;

  // This overwrites the context of u_peer that the rows above rely on, so it has to come after the
  // loop. The unreadable entry must surface as an error and not as a user without grants.
  redis_->HSet(project_ + ":loginInfo", redisdb::FieldValues{{"u_peer", "not json"}});
  EXPECT_EQ(CodeOf([&] { Filtered("u_peer"); }), 120080001);
  EXPECT_EQ(StatusOf([&] { Filtered("u_peer"); }), 400);
}

DB_INSTANTIATE_ON_EVERY_ENGINE(ModelListFilterTest);

// The model store's reads, counting the reads of model pages.
class CountedModels : public logic::ModelReads {
 public:
  // Shares ownership of the wrapped reads, to which the methods below forward unchanged.
  explicit CountedModels(std::shared_ptr<logic::ModelReads> inner) : inner_(std::move(inner)) {}
  std::vector<json::object> GetDeptTypeTable(const ctx::Context& c, const std::string& project) const override {
    return inner_->GetDeptTypeTable(c, project);
  }
  std::vector<json::object> Query(const ctx::Context& c, const std::string& project,
                                  db::QueryOption option) const override {
    return inner_->Query(c, project, std::move(option));
  }
  int64_t QueryDynamic(const ctx::Context& c, const std::string& project, db::QueryOption& option,
                       const json::object& definition, std::vector<json::object>* docs) const override {
    // Only page reads are counted, not the calls of Query. The count rises before the forwarded
    // call, so a read that throws is counted as well.
    ++page_reads;
    return inner_->QueryDynamic(c, project, option, definition, docs);
  }
  json::object GetDynamic(const ctx::Context& c, const std::string& project, const std::string& id) const override {
    return inner_->GetDynamic(c, project, id);
  }
  // Mutable because the interface declares QueryDynamic const.
  mutable int page_reads = 0;

 private:
  std::shared_ptr<logic::ModelReads> inner_;
};

// Three models in the model collection as the model writes keep it (feature columns of
// JSON text): m1 created by u_role, m2 and m3 by admin; u_peer is permitted m2.
class ModelSchemaReadTest : public PermissionTest {
 protected:
  // The wrapper is kept in models_ as well as returned, so a test can reset and read the counter
  // of the very object handed out here.
  std::shared_ptr<const logic::ModelReads> Models() override {
    models_ = std::make_shared<CountedModels>(store::NewModelReads(model::store::NewReads(client_)));
    return models_;
  }

  // The order matters: the tables must have their feature columns before rows are saved, and the
  // login contexts are set last, after the users they belong to. u_role has no grants and sees
  // only what it created, u_peer has one live grant and one stale one, and u_other has a stale one
  // only.
  void SetUp() override {
    PermissionTest::SetUp();
    if (!logic_) return;
    // A local copy of the table description, extended by one column for each feature that the
    // models below may name.
    entity::TableDesc rows = entity::TableSchema().Table();
    for (const char* feature : {"device", "computed", "note", "blank", "modifyTime"}) {
      rows.columns.push_back(entity::Column{feature});
    }
    client_->UpdateTable(c_, project_, "table", rows);
    client_->UpdateTable(c_, project_, "table_dashboard", entity::TableDashboard().Table());
    // Fills the columns common to the models. "function" and "schema" are stored as JSON text, and
    // feature columns not set afterwards stay unset in the row.
    const auto model = [&](const char* id, const char* title, const char* creator, const char* function) {
      entity::Row row = entity::TableSchema().NewRow();
      row.Set("id", std::string(id));
      row.Set("title", std::string(title));
      row.Set("creator", std::string(creator));
      row.Set("function", std::string(function));
      row.Set("schema", std::string(R"({"properties":{"name":{"type":"string"}}})"));
      return row;
    };
    // m1 covers the forms a feature column can hold: an object, a list, plain text, an empty text
    // and a time.
    entity::Row m1 = model("m1", "泵", "u_role", R"(["device","computed","note","blank","modifyTime"])");
    m1.Set("device", std::string(R"({"driver":"d"})"));
    m1.Set("computed", std::string("[1,2]"));
    m1.Set("note", std::string("abc"));
    m1.Set("blank", std::string(""));
    m1.Set("modifyTime", std::string("2024-05-01 08:00:00"));
    // m2 names "device" as its only feature and m3 names none, so asking for "device" on both
    // shows whether a feature is answered only for the model that has it.
    entity::Row m2 = model("m2", "阀", "admin", R"(["device"])");
    m2.Set("device", std::string(R"({"driver":"x"})"));
    SaveRows("table", rows, {m1, m2, model("m3", "区", "admin", "[]")});
    Role("rs", "超级管理员");
    Role("r1", "operator");
    User({"admin", {"rs"}, {}, ""});
    for (const char* u : {"u_role", "u_peer", "u_other"}) User({u, {"r1"}, {}, ""});
    // Root gets no role here, so the cases for it show that it passes by its id and not as an
    // administrator.
    User({kRoot, {}, {}, ""});
    cache_->SetLogin(c_, project_, "u_role", Doc(R"({"id":"u_role","tableFilterPermission":[]})"));
    cache_->SetLogin(c_, project_, "u_peer", Doc(R"({"id":"u_peer","tableFilterPermission":["m2","gone"]})"));
    // The grant list is not empty, yet it names no stored model. This user therefore passes the
    // lookup of granted models and still ends with nothing visible.
    cache_->SetLogin(c_, project_, "u_other", Doc(R"({"id":"u_other","tableFilterPermission":["gone"]})"));
  }

  // The answered models, and the option's filter and projection as the call left them.
  struct Listed {
    std::string models;
    std::string filter;
    std::string project;
  };
  // An exception becomes part of the models text, so the filter and projection are recorded even
  // when the read fails and the failure shows up in the comparison.
  Listed List(const std::string& user, const char* option) {
    db::QueryOption q = db::QueryOption::FromJson(json::Parse(option));
    // The expected texts list the models in id order; without a sort the order would be up to the
    // database.
    q.sort = json::object{{"id", 1}};
    Listed out;
    try {
      const logic::Records got = logic_->QueryTableSchema(c_, project_, user, q);
      json::array docs;
      for (const auto& d : got.records) docs.push_back(d);
      out.models = json::Marshal(docs);
    } catch (const std::exception& e) {
      out.models = std::string("error: ") + e.what();
    }
    // Read after the call, because QueryTableSchema changes the option it is given.
    out.filter = json::Marshal(q.filter);
    out.project = json::Marshal(q.project);
    return out;
  }

  // Set by Models(), and empty until that has been called.
  std::shared_ptr<CountedModels> models_;
};

// The rows go from visibility to projection to filter rewriting. In the expected texts the members
// stand in name order, not in the order of the projection: "blank" comes first although "device"
// was asked for first.
TEST_P(ModelSchemaReadTest, ListsTheVisibleModelsInTheTableDataForm) {
  const struct {
    const char* user;
    const char* option;
    const char* models;
  } cases[] = {
      // Who sees which model; an empty projection answers ids and titles only.
      {kRoot, "{}", R"([{"id":"m1","title":"泵"},{"id":"m2","title":"阀"},{"id":"m3","title":"区"}])"},
      {"admin", R"({"filter":{"id":{"$in":["m2","m3"]}}})", R"([{"id":"m2","title":"阀"},{"id":"m3","title":"区"}])"},
      {"u_role", "{}", R"([{"id":"m1","title":"泵"}])"},
      {"u_peer", "{}", R"([{"id":"m2","title":"阀"}])"},
      // Features decoded when asked for: object, list, text, {} for an empty text; the
      // time feature keeps its text; "schema" as the read gives it.
      {kRoot, R"({"filter":{"id":"m1"},"project":{"device":1,"computed":1,"note":1,"blank":1,"modifyTime":1,"function":1}})",
       R"([{"blank":{},"computed":[1,2],"device":{"driver":"d"},"function":["device","computed","note","blank","modifyTime"],)"
       R"("id":"m1","modifyTime":"2024-05-01 08:00:00","note":"abc","title":"泵"}])"},
      // A requested feature of another model is filled with {} only where it is the model's.
      {kRoot, R"({"filter":{"id":{"$in":["m2","m3"]}},"project":{"device":1}})",
       R"([{"device":{"driver":"x"},"id":"m2","title":"阀"},{"id":"m3","title":"区"}])"},
      // A creator condition reads "creator"; the joined creator is not answered.
      {kRoot, R"({"filter":{"creatorId":"admin"},"project":{"schema":1}})",
       R"([{"id":"m2","schema":{"properties":{"name":{"type":"string"}}},"title":"阀"},)"
       R"({"id":"m3","schema":{"properties":{"name":{"type":"string"}}},"title":"区"}])"},
      {kRoot, R"({"filter":{"$and":[{"creatorId":{"$in":["u_role"]}},{"$or":[{"creatorId":"u_role"}]}]}})",
       R"([{"id":"m1","title":"泵"}])"},
      {kRoot, R"({"filter":{"createTime":{"$gte":"2000-01-01 00:00:00"}}})",
       R"([{"id":"m1","title":"泵"},{"id":"m2","title":"阀"},{"id":"m3","title":"区"}])"},
  };
  // Compares the answered models only; the filter and projection left in the option are covered by
  // the next test.
  for (const auto& c : cases) EXPECT_EQ(List(c.user, c.option).models, c.models) << c.user << " " << c.option;

  // The rows above have already raised the counter, so it is reset before the case that must leave
  // it at zero.
  models_->page_reads = 0;
  EXPECT_EQ(List("u_other", "{}").models, "[]");
  EXPECT_EQ(models_->page_reads, 0) << "nothing visible: no page read";
}

// The rows pin down what the caller finds in its option afterwards. A creatorId given as a text or
// an "$in" list becomes "creator", also inside "$or"; one given as an object stays as it is,
// though the creator columns still join the projection. "2024-02" under "$lt" becomes "2024-02-01
// 00:00:00", while "soon" and a bare text condition are left alone.
TEST_P(ModelSchemaReadTest, RewritesTheCallersFilterAndProjectionInPlace) {
  const struct {
    const char* option;
    const char* filter;
    const char* project;
  } cases[] = {
      {R"({"filter":{"creatorId":"u_role"}})", R"({"creator":"u_role"})",
       R"({"creator.id":1,"creator.name":1,"function":1})"},
      {R"({"filter":{"creatorId":{"$in":["u_role"]},"warningId":"w"},"project":{"note":1}})",
       R"({"creator":{"$in":["u_role"]},"warningId":"w"})",
       R"({"creator.id":1,"creator.name":1,"function":1,"note":1})"},
      {R"({"filter":{"creatorId":{"id":"u_role"}}})", R"({"creatorId":{"id":"u_role"}})",
       R"({"creator.id":1,"creator.name":1,"function":1})"},
      {R"({"filter":{"$or":[{"creatorId":"a"},{"createTime":{"$gte":"2024-01-01T00:00:00Z"}}]}})",
       R"({"$or":[{"creator":"a"},{"createTime":{"$gte":"2024-01-01T00:00:00Z"}}]})",
       R"({"creator.id":1,"creator.name":1,"function":1})"},
      // Time texts of the top-level conditions read as local times; a plain text and one
      // that is no time stay.
      {R"({"filter":{"createTime":{"$gte":"2024-01-01T08:30:00","$lt":"soon"},"modifyTime":"2024-01-01",)"
       R"("createTime_default":{"$lt":"2024-02"}},"project":{"note":1}})",
       R"({"createTime":{"$gte":"2024-01-01 08:30:00","$lt":"soon"},"createTime_default":{"$lt":"2024-02-01 00:00:00"},)"
       R"("modifyTime":"2024-01-01"})",
       R"({"function":1,"note":1})"},
  };
  for (const auto& c : cases) {
    // Root is used so that no visibility condition mixes into the expected filter.
    const Listed got = List(kRoot, c.option);
    EXPECT_EQ(got.filter, c.filter) << c.option;
    EXPECT_EQ(got.project, c.project) << c.option;
  }
  // The visibility filter joins the caller's.
  EXPECT_EQ(List("u_peer", R"({"filter":{"title":"阀"}})").filter,
            R"({"$and":[{"id":{"$in":["m2"]}}],"title":"阀"})");
}

// Root and admin read m1 without a grant, u_role as its creator, and u_peer reads m2 through its
// grant. The other pairs must give an empty document and no error.
TEST_P(ModelSchemaReadTest, ReadsOneModelForWhoMaySeeIt) {
  // The full form of m1 as read without a projection: "function" and "schema" are included, while
  // the creator is not answered.
  const std::string m1 = R"({"blank":{},"computed":[1,2],"device":{"driver":"d"},)"
                         R"("function":["device","computed","note","blank","modifyTime"],"id":"m1",)"
                         R"("modifyTime":"2024-05-01 08:00:00","note":"abc",)"
                         R"("schema":{"properties":{"name":{"type":"string"}}},"title":"泵"})";
  const struct {
    const char* user;
    const char* model;
    bool seen;
  } cases[] = {
      {kRoot, "m1", true},  // the root user is no administrator here
      {"admin", "m1", true},
      {"u_role", "m1", true},  // its creator
      {"u_role", "m2", false},
      {"u_peer", "m2", true},  // permitted
      {"u_peer", "m1", false},
      {"u_other", "m1", false},
  };
  for (const auto& c : cases) {
    const json::object doc = logic_->GetTableSchema(c_, project_, c.model, c.user);
    if (!c.seen) {
      EXPECT_TRUE(doc.empty()) << c.user << " " << c.model << ": " << json::Marshal(doc);
    } else if (std::string(c.model) == "m1") {
      EXPECT_EQ(json::Marshal(doc), m1) << c.user;
    } else {
      // The driver "x" is stored on m2 alone, so this one member is enough to show that the right
      // model came back.
      EXPECT_EQ(json::Marshal(doc.at("device")), R"({"driver":"x"})") << c.user;
    }
  }
  // Root skips the visibility check, so a missing id reaches the model read and its error comes
  // through.
  EXPECT_EQ(CodeOf([&] { logic_->GetTableSchema(c_, project_, "gone", kRoot); }), 100030002);
  // A permitted id of a model that is gone gives nothing, not an error.
  EXPECT_TRUE(logic_->GetTableSchema(c_, project_, "gone", "u_other").empty());
}

TABLE_DATA_ON_SQLITE_AND_POSTGRES(ModelSchemaReadTest);

}  // namespace
}  // namespace permission::testing
