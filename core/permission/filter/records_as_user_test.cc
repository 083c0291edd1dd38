// The records of a model as a user over the stored rows: the root user and administrators
// read every record, anybody else only what the model's view scope grants, whatever the
// caller's own filter asks for.
#include "core/permission/filter/records_as_user.h"
#include "core/permission/store/record_reads.h"

#include "core/permission/test_support.h"

namespace permission::testing {
namespace {

// The model "asset" with a "view" entry of the creator's own records.
class SelfViewModels : public logic::ModelReads {
 public:
  std::vector<json::object> GetDeptTypeTable(const ctx::Context&, const std::string&) const override { return {}; }
  std::vector<json::object> Query(const ctx::Context&, const std::string&, db::QueryOption option) const override {
    if (option.filter != json::object{{"id", "asset"}}) return {};
    return {Doc(R"({"id":"asset","function":[],"permission":{"view":{"permissionLimit":["self"]}}})")};
  }
  int64_t QueryDynamic(const ctx::Context&, const std::string&, db::QueryOption&, const json::object&,
                       std::vector<json::object>*) const override {
    return 0;
  }
  json::object GetDynamic(const ctx::Context&, const std::string&, const std::string&) const override { return {}; }
};

class RecordsAsUserTest : public PermissionTest {
 protected:
  void SetUp() override {
    PermissionTest::SetUp();
    if (!client_) return;
    LoadFixture();
    // u_role's node filter grants the whole model, u_peer's names none of it.
    cache_->SetLogin(c_, project_, "u_role",
                     Doc(R"({"id":"u_role","roles":[],"department":{},"nodeInUser":[{"tableId":"asset","data":[],"all":true}]})"));
    cache_->SetLogin(c_, project_, "u_peer", Doc(R"({"id":"u_peer","roles":[],"department":{},"nodeInUser":[]})"));
  }

  // The reader over the fixture's permission logic, or over none.
  void Build(std::shared_ptr<const logic::TableData> permissions) {
    records_ = std::make_unique<logic::RecordsAsUser>(
        store::NewStoredRows(client_), std::make_shared<SelfViewModels>(), client_, kRoot, std::move(permissions));
  }

  Ids Read(const std::string& user, const std::string& query) {
    logic::InputParam param;
    param.project_id = project_;
    param.user_id = user;
    param.table_id = "asset";
    param.query_string = query;
    param.query = db::QueryOption::FromJson(json::Parse(query));
    Ids ids;
    for (const auto& doc : records_->Query(c_, param).records) ids.emplace_back(doc.at("id").get_string());
    std::sort(ids.begin(), ids.end());
    return ids;
  }

  std::unique_ptr<logic::RecordsAsUser> records_;
};

TEST_P(RecordsAsUserTest, UsersReadWithinTheirViewScope) {
  const Ids all = {"rec-admin", "rec-app1", "rec-root", "rec-u_nodept", "rec-u_norole", "rec-u_peer", "rec-u_role"};
  Build(nullptr);
  EXPECT_EQ(Read(kRoot, "{}"), all) << "the root user needs no permission logic";
  EXPECT_EQ(StatusOf([&] { Read("u_role", "{}"); }), 501) << "no scope to narrow with: refused, not unfiltered";

  Build(std::shared_ptr<const logic::TableData>(std::shared_ptr<void>(), logic_.get()));  // not owned
  const struct {
    const char* user;
    const char* query;
    Ids ids;
  } cases[] = {
      {kRoot, "{}", all},
      {"admin", "{}", all},
      {"u_role", "{}", {"rec-u_role"}},                                  // "self" inside the node filter
      {"u_role", R"({"filter":{"id":"rec-admin"}})", {}},                // the caller's filter cannot widen it
      {"u_role", R"({"filter":{"$or":[{"id":"rec-admin"},{"name":{"$ne":""}}]}})", {"rec-u_role"}},
      {"u_peer", "{}", {}},                                              // no entry for the model
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Read(c.user, c.query), c.ids) << c.user << " " << c.query;
  }
}

TABLE_DATA_ON_SQLITE_AND_POSTGRES(RecordsAsUserTest);

}  // namespace
}  // namespace permission::testing
