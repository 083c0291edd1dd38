// The merge of a user's role permissions with their blacklists.
#include "core/role/face/permission_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "lib/entity/kinds.h"
#include "lib/json/json.h"

namespace role::logic {
namespace {

using List = std::vector<std::string>;

struct RoleOf {
  std::optional<List> permission;  // nullopt: the role has no permission list
  bool blacklist = false;
};

// A row holds its permission list as JSON text, not as a list.
std::string JsonList(const List& list) {
  json::array a;
  for (const auto& e : list) a.emplace_back(e);
  return json::Marshal(a);
}

// Builds the user row as if loaded with its roles. They are named r1, r2 and so on in the given
// order, which the merge depends on.
entity::Row UserWith(const std::vector<RoleOf>& roles, const std::optional<List>& own) {
  entity::Row user = entity::UserSchema().NewRow();
  user.Set("id", std::string("u1"));
  user.Set("name", std::string("u1"));
  // No own list leaves the column unset, which differs from storing an empty list.
  if (own) user.Set("permission", JsonList(*own));
  int n = 0;
  for (const auto& given : roles) {
    entity::Row r = entity::RoleSchema().NewRow();
    r.Set("id", "r" + std::to_string(++n));
    r.Set("name", "r" + std::to_string(n));
    if (given.permission) r.Set("permission", JsonList(*given.permission));
    r.Set("isBlackList", given.blacklist);
    user.related["roles"].push_back(std::move(r));
  }
  return user;
}

TEST(GetPermissionList, MergesRolesInOrderWithBlacklists) {
  const RoleOf a{List{"a"}}, black_a{List{"a"}, true};
  // Each row gives roles, the user's own list and both expected results. In "two blacklists share
  // b" only b is named by both roles, so it alone is blacklisted.
  const struct {
    const char* name;
    std::vector<RoleOf> roles;
    std::optional<List> own;
    List permissions, blacklisted;
  } cases[] = {
      {"ordinary then blacklist", {a, black_a}, {}, {"a"}, {"a"}},
      {"blacklist then ordinary", {black_a, a}, {}, {"a"}, {}},
      {"two blacklists share b", {{List{"a", "b"}, true}, {List{"b", "c"}, true}}, {}, {}, {"b"}},
      {"an empty blacklist counts", {{List{}, true}, black_a}, {}, {}, {}},
      {"a blacklist without list does not count", {{std::nullopt, true}, black_a}, {}, {}, {"a"}},
      {"a role without list adds nothing", {{std::nullopt}, a}, {}, {"a"}, {}},
      {"own entries after the roles", {{List{"a", "b"}}}, List{"x", "a"}, {"a", "b", "x"}, {}},
      {"own entries keep a blacklist", {black_a}, List{"a"}, {"a"}, {"a"}},
      {"an entry named twice counts twice", {{List{"a", "a"}, true}, black_a}, {}, {}, {}},
      {"no roles, no list", {}, {}, {}, {}},
  };
  for (const auto& tc : cases) {
    // The null client works because the merge reads only the row it is given.
    PermissionList got = GetPermissionList(ctx::Context(), "p", nullptr, UserWith(tc.roles, tc.own));
    // Only the blacklist is sorted, as its order is not under test. The permissions are compared
    // as returned: roles first, then own entries, so {"a","b"} with own {"x","a"} gives a, b, x.
    std::sort(got.blacklisted.begin(), got.blacklisted.end());
    EXPECT_EQ(got.permissions, tc.permissions) << tc.name;
    EXPECT_EQ(got.blacklisted, tc.blacklisted) << tc.name;
  }
}

}  // namespace
}  // namespace role::logic
