/*
 * Runs CheckGrpcToken directly, with no server, against tokens signed by the same authority that
 * checks them. A table covers the calls that pass unchanged and the refusals; after it come the
 * scheme word's error in detail and the tenant token's exchange, the one path that returns new
 * metadata.
 */
#include <gtest/gtest.h>

#include "lib/auth/token_check.h"

namespace auth {
namespace {

TEST(GrpcTokenCheck, Table) {
  Options o;
  o.signing_key = "grpc-key";
  const auto a = std::make_shared<JWTAuth>(nullptr, o);
  // With no project_exists hook the check of the named project is skipped, so p1, p2 and p9 need
  // not exist anywhere.
  const TokenCheck check{a, "root", nullptr, nullptr};
  const auto skippers = GrpcTokenSkippers();
  const std::string p1 = a->GenerateToken({"project"}, "p1", "u1").GetAccessToken();
  const std::string vsk = a->GenerateToken({"vsk"}, "tenant", "t1").GetAccessToken();
  // Signed like the others and so parsed without error, but its type is neither project nor
  // tenant, which takes it to the last throw.
  const std::string odd = a->GenerateToken({"device"}, "p1", "u1").GetAccessToken();

  struct Case {
    std::string name, method;
    // nullopt becomes a null pointer below, which the check refuses with another text than
    // metadata that merely lacks a token.
    std::optional<Metadata> md;
    std::string error;  // empty: passes
  } cases[] = {
      {"token operation without metadata", "/core.AppService/GetToken", std::nullopt, ""},
      {"no metadata", "/core.UserService/Get", std::nullopt, "无法获取元数据"},
      {"empty token", "/core.UserService/Get", Metadata{{"x-request-project", "p1"}}, "元数据中无Token认证信息"},
      {"project matches", "/core.UserService/Get", Metadata{{"authorization", p1}, {"x-request-project", "p1"}}, ""},
      {"other project", "/core.UserService/Get", Metadata{{"authorization", p1}, {"x-request-project", "p2"}},
       "元数据中项目id与认证中项目id不一致"},
      {"project case differs", "/core.UserService/Get", Metadata{{"authorization", p1}, {"x-request-project", "P1"}},
       "元数据中项目id与认证中项目id不一致"},
      {"no project", "/core.UserService/Get", Metadata{{"authorization", p1}}, "元数据中无项目id信息"},
      {"scheme word refused", "/core.UserService/Get",
       Metadata{{"authorization", "Bearer " + p1}, {"x-request-project", "p1"}}, "100010001"},
      {"unknown type", "/core.UserService/Get", Metadata{{"authorization", odd}, {"x-request-project", "p1"}}, "未知token类型"},
  };
  for (const auto& c : cases) {
    std::string error;
    try {
      const auto replaced = CheckGrpcToken(check, skippers, c.method, c.md ? &*c.md : nullptr);
      // Reached only when nothing was thrown: a skipped method or a matching project token returns
      // nullopt, meaning the call keeps its own metadata.
      EXPECT_FALSE(replaced) << c.name;
    } catch (const errors::ResponseError& e) {
      // Response errors are compared by code, as in the scheme word case, and the others by their
      // text.
      error = std::to_string(e.code());
    } catch (const std::exception& e) {
      error = e.what();
    }
    EXPECT_EQ(error, c.error) << c.name;
  }

  // The refusal of the scheme word says what the metadata holds instead.
  const Metadata prefixed{{"authorization", "Bearer " + p1}, {"x-request-project", "p1"}};
  try {
    CheckGrpcToken(check, skippers, "/core.UserService/Get", &prefixed);
    // Without this, a check that stopped throwing would leave the block with nothing tested.
    ADD_FAILURE() << "a prefixed token passed";
  } catch (const errors::ResponseError& e) {
    EXPECT_EQ(e.status_code(), 401);
    EXPECT_NE(e.message().find("不带\"Bearer \"前缀"), std::string::npos) << e.message();
  }

  // A tenant token: the call goes on with exactly the two keys.
  const Metadata md{{"authorization", vsk}, {"x-request-project", "p9"}, {"x-extra", "gone"}};
  const auto replaced = CheckGrpcToken(check, skippers, "/core.UserService/Get", &md);
  ASSERT_TRUE(replaced);
  // The replacement is built from scratch with authorization and x-request-project, so x-extra
  // does not survive.
  ASSERT_EQ(replaced->size(), 2u);
  EXPECT_EQ(replaced->find("x-request-project")->second, "p9");
  const TokenOwner owner = a->ParseUserID(replaced->find("authorization")->second);
  // The project comes from the metadata and the user from the check's root_user; the tenant
  // token's own "tenant" and "t1" appear in neither.
  EXPECT_EQ(owner.project_id, "p9");
  EXPECT_EQ(owner.user_id, "root");
  EXPECT_EQ(owner.custom.token_type, "project");
}

}  // namespace
}  // namespace auth
