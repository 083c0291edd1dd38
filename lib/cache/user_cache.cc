/*
 * Looks users up in a process table, then Redis, then the data source, and maintains Redis index
 * hashes by department and role. Get goes down these layers and stores what the data source
 * returned through Set before it makes a process entry. Set, TriggerUpdate and TriggerDelete share
 * HashesOf, so all three derive the same hash names from a user document. Department lists are
 * kept in a second process table, while role lists are queried on each call; AppendNew joins
 * either kind without repeats.
 */
#include "lib/cache/user_cache.h"

#include <set>

#include "lib/cache/failures.h"
#include "lib/cache/hash_writes.h"
#include "lib/cache/keys.h"
#include "lib/entity/kinds.h"
#include "lib/naming/store_names.h"

namespace cache {
namespace {

// One hash with its marker hash, and the messages of a failed store into them.
struct IndexedHash {
  std::string hash, lock;
  const char* lock_error;
  const char* write_error;
};

// The user's own hash comes first, then one per department, then one per role: departments d1 and
// d2 with role r1 give four entries. The names come from the document passed in, so a department
// the user has left is not among them.
std::vector<IndexedHash> HashesOf(std::string_view project, std::string_view kind, const json::object& user) {
  std::vector<IndexedHash> hashes{
      {naming::CacheHash(project, kind), naming::LockOf(naming::CacheHash(project, kind)), "增加缓存锁错误, %v", "更新缓存数据错误, %v"}};
  for (const auto& [list, suffix] : {std::pair{"department", "dept"}, std::pair{"roles", "role"}}) {
    for (const std::string& id : MemberIds(user, list)) {
      hashes.push_back({naming::MemberHash(project, id, suffix), naming::LockOf(naming::MemberHash(project, id, suffix)), "增加缓存数据锁错误, %v",
                        "更新缓存模型资产数据错误, %v"});
    }
  }
  return hashes;
}

// Both writers call this before they send any Redis command, so a document that cannot be
// serialised leaves the hashes untouched.
std::string Encode(const json::object& user) {
  try {
    return DocumentText(user);
  } catch (const std::exception& e) {
    Fail("序列化数据错误, %v", e);
  }
}

void AppendNew(std::vector<json::object>& into, std::set<std::string>& seen, const std::vector<json::object>& users) {
  for (const json::object& user : users) {
    const json::value* id = user.if_contains("id");
    // insert() reports true for the first sight of an id, so the earliest copy of a user wins.
    // Documents without an id share the empty key, and one of them is kept.
    if (seen.insert(id ? IdText(*id) : std::string()).second) into.push_back(user);
  }
}

}  // namespace

// The tables read the clock from sources_, not from the parameter, which has been moved from by
// then; this relies on sources_ being declared before them.
UserCache::UserCache(Sources sources)
    : sources_(std::move(sources)), users_(sources_.clock), departments_(sources_.clock) {}

Document UserCache::Get(const ctx::Context& c, std::string_view project, std::string_view id) {
  const ProcessKey key{project, id};
  if (auto hit = users_.Get(key)) return *hit;
  // An empty optional means the field is missing and leads to the data source. A Redis error ends
  // the call instead of falling through.
  std::optional<std::string> stored = Step("查询内存数据库错误,%s", [&] {
    return sources_.redis->HGet(naming::CacheHash(project, "user"), std::string(id));
  });
  Document user;
  if (stored) {
    user = Step("解析内存数据库数据错误,%s", [&] { return ParseDocument(*stored); });
  } else {
    user = Step("查询接口错误,%s", [&] { return ParseDocument(sources_.data->Get(c, "user", project, id, nullptr)); });
    // Must come before users_.Set: when the store throws, no process entry is made and the next
    // Get tries again. The caller gets the document read here even if another instance stored its
    // own first.
    Step("更新内存数据库错误,%s", [&] { Set(c, project, "user", id, *user); });
  }
  users_.Set(key, user);
  return user;
}

// Each hash takes two transactions, marker then document. A failure ends the call with the earlier
// hashes already written.
void UserCache::Set(const ctx::Context&, std::string_view project, std::string_view kind, std::string_view id,
                    const json::object& user) {
  const std::string text = Encode(user);
  const std::string field(id);
  redisdb::Client& redis = *sources_.redis;
  for (const IndexedHash& h : HashesOf(project, kind, user)) {
    bool marked = false;
    try {
      auto tx = redis.TxPipeline();
      // Answers true just for the writer that created the marker field; that answer picks the
      // write command below.
      auto created = tx.HSetNX(h.lock, field, "0");
      QueueExpiry(tx, h.lock, sources_.hash_lifetime);
      tx.Exec();
      marked = created->Value();
    } catch (const std::exception& e) {
      Fail(h.lock_error, e);
    }
    bool ok = true;
    try {
      auto tx = redis.TxPipeline();
      // A new marker: this writer stores the document. An old one: the document is
      // written only when it is missing, which heals a store that failed half-way.
      redisdb::Queued<bool> written =
          marked ? tx.HMSet(h.hash, redisdb::FieldValues{{field, text}}) : tx.HSetNX(h.hash, field, text);
      QueueExpiry(tx, h.hash, sources_.hash_lifetime);
      tx.Exec();
      // With an old marker, false from HSetNX is normal, as the document is already there. A false
      // counts as a failed store just after a new marker.
      ok = !marked || written->Value();
    } catch (const std::exception& e) {
      Fail(h.write_error, e);
    }
    if (!ok) throw errors::New("保存数据未成功");
  }
}

UserList UserCache::GetByDeptOne(std::string_view project, std::string_view dept) {
  const ProcessKey key{project, dept};
  if (auto hit = departments_.Get(key)) return *hit;
  std::vector<json::object> users;
  try {
    users = QueryUsers(ctx::Background(), project, "departmentId", dept);
  } catch (const std::exception& e) {
    // Thrown before departments_.Set, so a failed query is not remembered as an empty list.
    throw PartialListError(format::Sprintf("按部门查询用户错误,%s", e), {});
  }
  auto list = std::make_shared<const std::vector<json::object>>(std::move(users));
  departments_.Set(key, list);
  return list;
}

std::vector<json::object> UserCache::GetByDept(const ctx::Context&, std::string_view project,
                                               const std::vector<std::string>& depts) {
  std::vector<json::object> users;
  std::set<std::string> seen;
  for (const std::string& dept : depts) {
    try {
      // Lists are joined in the order of `depts`: d2 with [u3, u2], then d1 with [u1, u2], gives
      // u3, u2, u1.
      AppendNew(users, seen, *GetByDeptOne(project, dept));
    } catch (const std::exception& e) {
      // The message already has its department prefix from GetByDeptOne; here the users gathered
      // so far are attached.
      throw PartialListError(e.what(), std::move(users));
    }
  }
  return users;
}

std::vector<json::object> UserCache::GetByRole(const ctx::Context&, std::string_view project,
                                               const std::vector<std::string>& roles) {
  std::vector<json::object> users;
  std::set<std::string> seen;
  for (const std::string& role : roles) {
    try {
      AppendNew(users, seen, QueryUsers(ctx::Background(), project, "rolesId", role));
    } catch (const std::exception& e) {
      throw PartialListError(e.what(), std::move(users));
    }
  }
  return users;
}

std::vector<json::object> UserCache::QueryUsers(const ctx::Context& c, std::string_view project, std::string_view key,
                                                std::string_view value) {
  try {
    json::value list;
    // The filter is a single equality, for example {"departmentId": "d1"}, with the value always
    // sent as a JSON string.
    sources_.data->Query(c, "user", project,
                         QueryOfAllColumns(json::object{{key, json::string(value)}}, entity::UserSchema()), &list);
    return DocumentsOf(list);
  } catch (const std::exception& e) {
    Fail("查询接口错误,%s", e);
  }
}

void UserCache::TriggerUpdate(const ctx::Context&, std::string_view project, std::string_view id,
                              const json::object& user) {
  const std::string text = Encode(user);
  const std::string field(id);
  auto tx = sources_.redis->TxPipeline();
  for (const IndexedHash& h : HashesOf(project, "user", user)) {
    // Keeps a standing marker and adds a missing one, so a later Set finds an old marker and
    // leaves this document alone.
    tx.HSetNX(h.lock, field, "0");
    tx.HMSet(h.hash, redisdb::FieldValues{{field, text}});
    QueueExpiry(tx, h.lock, sources_.hash_lifetime);
    QueueExpiry(tx, h.hash, sources_.hash_lifetime);
  }
  try {
    tx.Exec();
  } catch (const std::exception& e) {
    Fail("提交更新缓存数据事务错误, %v", e);
  }
}

void UserCache::TriggerDelete(const ctx::Context&, std::string_view project, std::string_view id) {
  // Dropped before the Redis read, so the process entry is gone even when that read fails.
  users_.Remove({project, id});
  const std::string field(id);
  std::optional<std::string> stored = Step("查询数据错误, %v", [&] {
    return sources_.redis->HGet(naming::CacheHash(project, "user"), field);
  });
  json::object indexed;  // the stored document, when it can be read: it names the index entries
  if (stored) {
    try {
      indexed = *ParseDocument(*stored);
    } catch (const std::exception&) {
      // Unreadable: the document and its marker still go.
    }
  }
  // Department lists kept in process may still hold this user. Role lists need no such step, since
  // they are not kept.
  for (const std::string& dept : MemberIds(indexed, "department")) departments_.Remove({project, dept});
  auto tx = sources_.redis->TxPipeline();
  // When `indexed` stayed empty, this covers just the user hash and its marker.
  for (const IndexedHash& h : HashesOf(project, "user", indexed)) {
    tx.HDel(h.lock, {field});
    tx.HDel(h.hash, {field});
  }
  try {
    tx.Exec();
  } catch (const std::exception& e) {
    Fail("提交删除缓存数据事务错误, %v", e);
  }
}

}  // namespace cache
