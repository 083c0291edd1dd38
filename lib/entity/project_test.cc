/*
 * Runs documents through the project and tenant user schemas, to rows with ToEntity and back with
 * FromEntity, and checks what is kept, defaulted or left out. Failing calls go through
 * CatchResponse, which turns the thrown response error into a value whose code, status and field
 * are compared.
 */
#include "lib/entity/kinds.h"
#include "lib/entity/kind_test_support.h"
#include "lib/errors/response_error.h"

namespace entity {
namespace {

namespace json = boost::json;
using kind_test::Doc;

class ProjectTest : public kind_test::KindTest {};

// Catches response errors alone; another exception type passes through and fails the test. A call
// that throws nothing is recorded as a failure, and the code 0 error lets the caller's checks go
// on.
errors::ResponseError CatchResponse(const std::function<void()>& f) {
  try {
    f();
  } catch (const errors::ResponseError& e) {
    return e;
  }
  ADD_FAILURE() << "no response error";
  return errors::New400Response(0, "none");
}

TEST_F(ProjectTest, ProjectConversions) {
  Row row = ProjectSchema().ToEntity(Doc(R"({"id":"p","name":"n","user":{"id":""},"remarks":"","createTime":"2024-05-01"})"));
  EXPECT_EQ(row.Get("user"), Value(std::string()));
  EXPECT_EQ(row.Get("remarks"), Value(std::string()));
  // "industry" is absent from the document and so is null, while the empty "remarks" above stays
  // an empty text.
  EXPECT_TRUE(row.IsNull("industry"));
  json::object doc = ProjectSchema().FromEntity(row);
  // A date alone reads as midnight at +08:00.
  EXPECT_EQ(doc.at("createTime").as_string(), "2024-05-01T00:00:00+08:00");
  EXPECT_TRUE(doc.at("user").as_object().contains("id"));
  EXPECT_EQ(ProjectSchema().Marshal(doc).find("url"), std::string::npos);
  EXPECT_FALSE(ProjectSchema().Table().IndexesOf("name").front()->unique);
  EXPECT_EQ(ProjectSchema().Table().FindIndex("idx_name_user")->columns.size(), 2u);
}

TEST_F(ProjectTest, ResponseErrors) {
  struct Case {
    std::function<void()> call;
    int64_t code;
    const char* field;
  };
  // A null row gives the kind's missing-row code and no field; a member that does not convert
  // gives the field code and its key.
  const Case cases[] = {
      {[] { ProjectSchema().FromEntity(nullptr); }, 110050026, ""},
      {[] { VskUserSchema().FromEntity(nullptr); }, 110080021, ""},
      {[] { ProjectSchema().ToEntity(Doc(R"({"createTime":"bad"})")); }, 110050025, "createTime"},
      {[] { ProjectSchema().ToEntity(Doc(R"({"i18nProp":[1]})")); }, 110050025, "i18nProp"},
      {[] { VskUserSchema().ToEntity(Doc(R"({"privileges":["x"]})")); }, 110080020, "privileges"},
  };
  for (const auto& c : cases) {
    errors::ResponseError e = CatchResponse(c.call);
    EXPECT_EQ(e.code(), c.code);
    EXPECT_EQ(e.status_code(), 400);
    EXPECT_EQ(e.field(), c.field);
  }
  EXPECT_EQ(CatchResponse([] { ProjectSchema().FromEntity(nullptr); }).message(), "项目对象为空");
}

TEST_F(ProjectTest, TenantUser) {
  Row row = VskUserSchema().ToEntity(Doc(R"({"id":"u","password":"p","password1":"p","ak":"a","sk":"s","privileges":[]})"));
  EXPECT_EQ(row.Text("privileges"), "[]");
  // Declared document-only, so it does not become a column.
  EXPECT_FALSE(row.values.contains("password1"));
  json::object doc = VskUserSchema().FromEntity(row);
  EXPECT_EQ(doc.at("password").as_string(), "p");
  EXPECT_EQ(doc.at("sk").as_string(), "s");
  EXPECT_EQ(VskUserSchema().TableName(), "user");
  EXPECT_EQ(VskUserSchema().Table().FindColumn("password")->size, 50);
}

}  // namespace
}  // namespace entity
