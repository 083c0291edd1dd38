/*
 * Runs one table of ids through both IsSafeID and CheckID, so the two must agree on every row.
 */
#include "lib/util/project_id.h"

#include <gtest/gtest.h>

#include <string>

#include "lib/errors/response_error.h"

namespace util::project {
namespace {

TEST(ProjectID, SafeFormOnly) {
  struct Case {
    // A std::string keeps the zero byte in the "p\0q" row; a char pointer would end at "p", which
    // is a valid id.
    std::string id;
    bool safe;
  } cases[] = {
      {"default", true},
      {"Plant_7-b", true},
      {std::string(63, 'p'), true},
      {"pg", true},
      {"", false},
      {std::string(64, 'p'), false},
      {"a b", false},
      {"a.b", false},
      {"../etc", false},
      {"p;drop", false},
      {"p'1", false},
      {"p`1", false},
      {"プロジェクト", false},
      {std::string("p\0q", 3), false},
      // The engines' own schemas, in any letter case.
      {"mysql", false},
      {"INFORMATION_SCHEMA", false},
      {"performance_schema", false},
      {"Sys", false},
      {"public", false},
      {"pg_catalog", false},
      {"PG_anything", false},
      {"Pg_", false},
      // Near them but not them.
      {"mysql1", true},
      {"sy", true},
      {"pgx_", true},
      {"p_g", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsSafeID(c.id), c.safe) << c.id;
    if (c.safe) {
      EXPECT_NO_THROW(CheckID(c.id)) << c.id;
      continue;
    }
    try {
      CheckID(c.id);
      // Reached only if CheckID returns; without it a missing exception would go unnoticed.
      ADD_FAILURE() << c.id << " passed";
    } catch (const errors::ResponseError& e) {
      EXPECT_EQ(e.status_code(), 400) << c.id;
      // Code and message are compared exactly, so changing either breaks this test.
      EXPECT_EQ(e.code(), 100030001) << c.id;
      EXPECT_EQ(e.message(), "项目ID格式不正确") << c.id;
    }
  }
}

}  // namespace
}  // namespace util::project
