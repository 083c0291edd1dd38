// No model may take the name of a table the service keeps itself: the tables are found in
// the database after the registration and a call of every route, so a domain that adds a
// table on first use is covered without a list kept by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <regex>
#include <set>

#include "core/app/access_test_support.h"
#include "lib/db/sql.h"

namespace app::access_test {
namespace {

class ServiceTables : public ServiceFixture {
 protected:
  // Every table of the project's SQLite file, as the engine names it.
  std::vector<std::string> StoredTables() const {
    db::Holder rows;
    g_.graph->db->FindWhere(ctx::Context(), kProject, "sqlite_master", &rows,
                            db::Sql{"type = ? AND name NOT LIKE 'sqlite_%'", {std::string("table")}});
    std::vector<std::string> out;
    for (const auto& r : rows.rows) out.push_back(r.Text("name"));
    EXPECT_FALSE(out.empty()) << "the project's file holds no table";
    return out;
  }

  // The ids of the stored models: their tables are the users'.
  std::set<std::string> ModelIds() {
    std::set<std::string> ids;
    db::Holder rows;
    rows.type = &entity::TableSchema().Table();
    g_.graph->db->FindFilter(ctx::Context(), kProject, entity::TableSchema().TableName(), {}, &rows);
    for (const auto& r : rows.rows) ids.insert(r.Text("id"));
    return ids;
  }
};

TEST_F(ServiceTables, NoModelTakesTheNameOfOne) {
  const std::string root = g_.Token(kProject, "root");
  // Each route once as root, so that the tables made on first use exist; a logout and a
  // refresh would end the token.
  for (const auto& r : router::DeclaredRoutes(server_->engine(), "/core")) {
    if (r.path == "/core/auth/logout" || r.path == "/core/auth/login/refresh-token") continue;
    const std::string path = std::regex_replace(r.path, std::regex(R"([:*][A-Za-z]+)"), "probe1");
    const bool writes = r.method == "POST" || r.method == "PUT" || r.method == "PATCH";
    Fetch(r.method, path, root, writes ? R"({"id":"probe2","name":"probe2","title":"探针2"})" : "");
  }
  const std::set<std::string> models = ModelIds();
  const auto of_model = [&](const std::string& table) {
    return std::any_of(models.begin(), models.end(), [&](const std::string& id) {
      return table == id || table.rfind(id + "_", 0) == 0;
    });
  };
  size_t checked = 0;
  for (const std::string& table : StoredTables()) {
    if (of_model(table)) continue;
    std::string upper = table;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char ch) { return std::toupper(ch); });
    for (const std::string& id : {table, upper}) {
      const auto reply = Fetch("POST", "/core/t/schema", root,
                               R"({"id":")" + id + R"(","title":"svc-)" + id + R"("})");
      // Taken, or too long for a model's id beside its archive copy's suffix.
      EXPECT_EQ(reply.status, 400) << id << ": " << reply.body;
      EXPECT_TRUE(reply.body.find("120200028") != std::string::npos || reply.body.find("120200024") != std::string::npos)
          << id << ": " << reply.body;
    }
    ++checked;
  }
  EXPECT_GT(checked, 40u) << "the registration and the routes made fewer tables than the service keeps";
}

}  // namespace
}  // namespace app::access_test
