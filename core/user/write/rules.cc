/*
 * Turns a user document into what may be stored, and carries out the follow-up work of a committed
 * write. ChangePassword is a whole operation of its own: checks, column write, drop of the cached
 * user, log entry, end of sessions. The other rules edit the caller's document in place or return
 * link rows, and leave the saving of the user row to the caller. Department links go through two
 * steps: DeriveDeptLinks reads them from the document, and SyncMemberLists later compares them
 * with the links from before the write and passes the differences to EditMemberLists. Refusals are
 * thrown as errors with a code, so a caller stops at the first one.
 */
#include <algorithm>
#include <exception>

#include "core/user/write/rules.h"

#include "core/frame/errors.h"
#include "core/frame/ports/phone_lookups.h"
#include "core/frame/ports/user_cache.h"
#include "core/record/reads.h"
#include "core/setting/reads.h"
#include "core/user/errors.h"
#include "core/user/logic_support.h"
#include "core/user/write/change_log.h"
#include "core/user/store.h"
#include "lib/auth/session_marks.h"
#include "lib/background/executor.h"
#include "lib/crypto/password.h"
#include "lib/db/client.h"
#include "lib/entity/credential.h"
#include "lib/entity/kinds.h"
#include "lib/errors/codes.h"
#include "lib/errors/response_error.h"
#include "lib/errors/steps.h"
#include "lib/format/sprintf.h"
#include "lib/log/logger.h"
#include "lib/redis/client.h"
#include "lib/util/time_text.h"

namespace user::logic {

namespace {

// Missing, non-numeric and zero values all read as 0, which the callers take as "no period". A
// number such as 1e30 reads as 1: it still counts as set, though its size is lost here.
int64_t NumberOf(const json::object& doc, std::string_view key) {
  const json::value* v = doc.if_contains(key);
  if (!v || !v->is_number()) return 0;
  // A value no integer holds counts as set; PasswordDeadline refuses it.
  boost::system::error_code ec;
  const auto n = v->to_number<int64_t>(ec);
  return ec ? 1 : n;
}

// Returns a copy, and an empty object when the key is missing or holds something else, so the flag
// and number reads that follow need no check of their own.
json::object ObjectOf(const json::object& doc, std::string_view key) {
  const json::value* v = doc.if_contains(key);
  return v && v->is_object() ? v->get_object() : json::object();
}

// A stored value from before the hashes that is no clear text: an unsalted SHA-1 hex.
bool IsDigest(std::string_view v) {
  return v.size() == 40 && std::all_of(v.begin(), v.end(), [](char ch) { return std::isxdigit(static_cast<unsigned char>(ch)); });
}

bool Holds(const std::vector<std::string>& list, const std::string& s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

}  // namespace

// Gives the moment `seconds` from now as RFC 3339 text: 86400 yields this time tomorrow. A value
// that is no number leaves n at 0, so the deadline is the present moment; callers test for a
// number first.
std::string PasswordDeadline(const json::value& seconds) {
  // Beyond a century the arithmetic below would wrap, and a wrapped deadline lies in the past.
  constexpr int64_t kLongest = int64_t{100} * 366 * 24 * 3600;
  const auto refuse = [] {
    throw errors::NewResponseWithField(400, "pwdExpireConfig", 400, json::object(), "强制修改密码时长超出范围");
  };
  int64_t n = 0;
  if (seconds.is_int64()) {
    n = seconds.get_int64();
  } else if (seconds.is_uint64()) {
    // Compared while still unsigned, because a value above the int64 range would turn negative in
    // the cast.
    if (seconds.get_uint64() > static_cast<uint64_t>(kLongest)) refuse();
    n = static_cast<int64_t>(seconds.get_uint64());
  } else if (seconds.is_double()) {
    const double d = seconds.get_double();
    // Written as a negated range test so that NaN, which fails both comparisons, is refused too.
    // It has to come before the cast, which is undefined for a double outside the integer's range.
    if (!(d >= -static_cast<double>(kLongest) && d <= static_cast<double>(kLongest))) refuse();
    // The fraction is cut off toward zero: 90.9 becomes 90, and -0.5 becomes 0 and so passes the
    // sign test below.
    n = static_cast<int64_t>(d);
  }
  if (n < 0 || n > kLongest) refuse();
  return util::timex::FormatRFC3339(LocalNow().Add(std::chrono::seconds(n)));
}

// Brings the shapes a reference field may have to one list of ids: [{"id":"a"},"b"] gives "a" and
// "b", and a single value gives a list of one. Null and an object without "id" give an empty
// string, which DeriveDeptLinks refuses as a blank id; an empty array gives an empty list, which
// is no error.
std::vector<json::value> FormatedList(const json::value& v) {
  std::vector<json::value> out;
  const auto one = [&](const json::value& item) {
    if (item.is_object()) {
      const json::value* id = item.get_object().if_contains("id");
      out.push_back(id ? *id : json::value(""));
    } else {
      out.push_back(item);
    }
  };
  if (v.is_array()) {
    for (const auto& item : v.get_array()) one(item);
  } else if (v.is_null()) {
    out.emplace_back("");
  } else {
    one(v);
  }
  return out;
}

entity::Row RoleLink(const std::string& user, const std::string& role) {
  entity::Row r = entity::UserRole().NewRow();
  r.Set("userId", user);
  r.Set("roleId", role);
  return r;
}

// Builds the row without saving it. `table` tells plain departments, stored as "department", from
// the records of a department-type table, stored under that table's id.
entity::Row DeptLink(const std::string& user, const std::string& dept, const std::string& table) {
  entity::Row r = entity::UserDept().NewRow();
  r.Set("userId", user);
  r.Set("departmentId", dept);
  r.Set("tableId", table);
  return r;
}

// Holds references and no copies, so the settings, the dependencies and the change log must
// outlive this object.
Rules::Rules(const Settings& settings, const Deps& deps, const ChangeLog& log)
    : settings_(settings), deps_(deps), log_(log) {}

// Looks at the first settings row alone. No row, no "userExpand" and one that is not an object all
// give nullopt, so a caller can tell "not configured" from an empty object; UserExpand drops that
// difference.
std::optional<json::object> ReadUserExpand(const ctx::Context& c, const setting::store::SettingRows& settings,
                                           const std::string& project) {
  const auto rows = settings.Query(c, project);
  if (rows.empty()) return std::nullopt;
  const json::value* expand = rows.front().if_contains("userExpand");
  if (!expand || !expand->is_object()) return std::nullopt;
  return expand->get_object();
}

json::object Rules::UserExpand(const ctx::Context& c, const std::string& project) const {
  return ReadUserExpand(c, *deps_.project_settings, project).value_or(json::object());
}

void Rules::ApplyCustom(const ctx::Context& c, const std::string& project, const json::object& expand,
                        json::object& doc, json::object kept, const std::string& id) const {
  json::object carried;
  for (const auto& [key, column] : store::CustomFields::GetCustomUserProp(expand)) {
    // A custom key is taken out of the top level, so the value ends up in "custom" and not beside
    // the user's own fields as well.
    if (auto it = doc.find(key); it != doc.end()) {
      carried[key] = it->value();
      doc.erase(it);
    }
  }
  // Runs on the values the request brought, before they are merged, so a refusal leaves "custom"
  // untouched and the kept values are not checked again.
  deps_.store->custom().CheckUserCustomProperty(c, project, expand, &carried, id);
  // Values of the request win over kept ones: kept {"a":1,"b":2} with carried {"b":3} gives
  // {"a":1,"b":3}.
  for (auto& [key, value] : carried) kept[key] = std::move(value);
  doc["custom"] = std::move(kept);
}

std::string Rules::AppSecret(std::string secret) const {
  try {
    if (deps_.credential_key) return deps_.credential_key->Encrypt(secret);
  } catch (const std::runtime_error&) {
    // No key configured: start-up has warned already.
  }
  logger::Warnf("未设置CredentialKey, 应用密钥未加密保存");
  return secret;
}

std::string Rules::StoredSecret(std::string_view type, const std::string& value) const {
  // An empty value stays empty, so a user without a password does not get the hash of an empty
  // text.
  if (value.empty()) return value;
  if (type == "app") return AppSecret(value);
  return crypto::StoredPassword(value, settings_.password_cost);
}

// After a committed write: every instance's process caches hear of it before the answer;
// a failure of the Redis cache's drop (Redis away) is retried in the background and never
// answered; the write stands.
void Rules::DropCache(const ctx::Context&, const std::string& project, const std::string& id) const {
  deps_.changes(project, cache::kUserKind, id);
  if (!deps_.cache) return;
  // The task may run again after this call has returned. It therefore captures copies instead of
  // `this`, and uses a background context instead of the request's, which may have ended by then.
  background::RunOrRetry(deps_.background.get(), "删除用户缓存 " + project + "/" + id,
                         [cache = deps_.cache, project, id] { cache->TriggerDelete(ctx::Background(), project, id); });
}

void Rules::DropLogin(const std::string& project, const std::string& id) const {
  // The user's tokens end with the login result, on every instance; while Redis is away the
  // step is retried in the background, and the mark then dates from the retry.
  if (!deps_.redis) return;
  background::RunOrRetry(deps_.background.get(), "作废登录令牌 " + project + "/" + id,
                         [redis = deps_.redis, project, id] { auth::SessionMarks(redis).EndSessions(project, id); });
}

// The checks and the computed values come before the one write, so a refusal leaves the user as it
// was. The result repeats what was written, for a caller that goes on to write the whole row and
// must not put the old values back.
Rules::PasswordChange Rules::ChangePassword(const ctx::Context& c, const std::string& project, const Caller& caller,
                                            const std::string& id, const entity::Row& stored, const json::object& doc,
                                            bool first_login_done) const {
  const std::string password = json::TextAt(doc, "password");
  if (password.empty()) {
    throw errors::NewResponseWithField(400, "password", codes::kBlankPassword, json::object(), "传入参数中password字段为空");
  }
  if (password != json::TextAt(doc, "password2")) throw errors::New400Response(codes::kPasswordsDiffer, "两次输入的新密码不一致");
  const std::string current = stored.Text("password");
  // The stored form is salted, so equality of texts would tell nothing; the new clear password is
  // verified against it instead. This precedes the length check, so a short password equal to the
  // current one is reported as unchanged.
  if (crypto::VerifyPassword(current, password)) {
    throw errors::New400Response(codes::kPasswordUnchanged, "新密码与旧密码重复,请重新设定");
  }
  // Counts bytes, not characters: two Chinese characters in UTF-8 are six bytes and pass.
  if (password.size() < 4) throw errors::NewResponseWithField(400, "password", 400, json::object(), "密码长度小于4");

  PasswordChange out;
  const json::object stored_doc = entity::UserSchemaNoStruct().FromEntity(stored);
  const json::object expire = ObjectOf(stored_doc, "pwdExpireConfig");
  if (const json::value* span = expire.if_contains("pwdExpire");
      IsTrue(expire, "hasPwdExpire") && span != nullptr && span->is_number() && NumberOf(expire, "pwdExpire") != 0) {
    // Gets the raw value and not NumberOf's result, which is 1 for a number no integer holds; so
    // 1e30 is refused here instead of becoming a deadline one second away.
    out.deadline = PasswordDeadline(*span);
  }
  if (IsTrue(UserExpand(c, project), "noRepeatPwd")) {
    json::array history;
    if (const json::value* h = stored_doc.if_contains("oldPwdList"); h && h->is_array()) history = h->get_array();
    for (const auto& earlier : history) {
      // Each entry is verified in turn because the hashes are salted. The cost of a change
      // therefore grows with the length of the history.
      if (earlier.is_string() && crypto::VerifyPassword(earlier.get_string(), password)) {
        throw errors::New400Response(codes::kPasswordUnchanged, "新密码与旧密码重复,请重新设定");
      }
    }
    // The outgoing password joins the history, not the new one, which is covered by the check
    // against the current password until it is replaced in turn. An entry already present in the
    // same stored form is not added twice.
    if (!current.empty() && std::find(history.begin(), history.end(), json::value(current)) == history.end()) {
      // A clear value from before the hashes joins the history hashed; a digest as it is.
      history.emplace_back(IsDigest(current) ? current : crypto::StoredPassword(current, settings_.password_cost));
    }
    out.history = json::Marshal(history);
  }
  out.stored = StoredSecret(stored.Text("type"), password);

  entity::Row set;
  set.Set("password", out.stored);
  // From here on a column is set just when there is something to write; unset ones keep their
  // stored value, because SetColumns gets this row and not the whole user.
  if (first_login_done) set.Set("isFirstLogin", false);
  if (out.deadline) set.Set("pwdTimeouttime", util::timex::ParseRFC3339(*out.deadline));
  if (out.history) set.Set("oldPwdList", *out.history);
  deps_.store->writes().SetColumns(c, project, id, set);
  // Follows the write on purpose: dropped earlier, the cached copy could be read back from the old
  // row and outlive the change.
  DropCache(c, project, id);
  // The log entry gets empty objects as its contents, so neither the password nor its stored form
  // reaches the log.
  const json::value none{json::object()};
  log_.WriteUserLog(c, project, caller, "密码修改", "密码修改", id, none, &none);
  DropLogin(project, id);
  return out;
}

// A directory is asked when it is bound in either document, no id is stored yet and a phone is
// known. The phone of the request goes before the stored one, so a change of both phone and
// binding looks up the new number.
void Rules::BindPhoneIds(const ctx::Context& c, const std::string& project, json::object& doc,
                         const json::object& stored_doc) const {
  static const struct {
    std::string_view bind, id_key;
    bool dingtalk;
    int64_t code;
    const char* failure;
  } kDirectories[] = {
      {"binddingtalk", "dduserid", true, codes::kDingTalkUserUnread, "查询钉钉用户失败"},
      {"bindwechatee", "wechateeuserid", false, codes::kWeChatWorkUserUnread, "查询企业微信用户失败"},
  };
  for (const auto& d : kDirectories) {
    if (!IsTrue(doc, d.bind) && !IsTrue(stored_doc, d.bind)) continue;
    if (!json::TextAt(stored_doc, d.id_key).empty()) continue;
    const std::string phone = json::TextAt(doc, "phone").empty() ? json::TextAt(stored_doc, "phone") : json::TextAt(doc, "phone");
    if (phone.empty()) continue;
    if (!deps_.phones) throw errors::New400Response(d.code, d.failure);
    try {
      doc[d.id_key] = d.dingtalk ? deps_.phones->DingTalkUserID(c, project, phone)
                                 : deps_.phones->WeChatWorkUserID(c, project, phone);
    } catch (const std::exception&) {
      throw errors::Wrap400ErrResponse(std::current_exception(), d.code, json::object(), d.failure);
    }
  }
}

void Rules::ApplyDates(json::object& doc, const json::object& stored_doc, const entity::Row& stored) const {
  // The creation time is the start of validity for the types that name no time of their own; a row
  // without one counts from now.
  const auto* created = std::get_if<util::timex::Time>(&stored.Get("createTime"));
  SetValidityEnd(doc, created ? *created : LocalNow());

  // The deadline moves when expiry is switched on or its period changes; the period is
  // the document's.
  const json::object now_cfg = ObjectOf(doc, "pwdExpireConfig");
  const json::object was_cfg = ObjectOf(stored_doc, "pwdExpireConfig");
  const bool switched_on = doc.contains("pwdExpireConfig") && IsTrue(now_cfg, "hasPwdExpire") &&
                           !IsTrue(was_cfg, "hasPwdExpire");
  const int64_t period = NumberOf(now_cfg, "pwdExpire");
  // Sending the same period again must not extend the deadline: 7776000 over 7776000 changes
  // nothing, while 2592000 over 7776000 sets it to 30 days from now. A document without the config
  // reads as period 0 and moves nothing.
  const bool period_changed =
      IsTrue(was_cfg, "hasPwdExpire") && period != 0 && period != NumberOf(was_cfg, "pwdExpire");
  if ((switched_on || period_changed) && period != 0) {
    doc["pwdTimeouttime"] = util::timex::FormatRFC3339(LocalNow().Add(std::chrono::seconds(period)));
  }
}

// Sets "timeoutTimeUse" to the start plus "expireUse" seconds: a start of 2024-01-01 00:00:00 and
// 86400 give 2024-01-02 00:00:00. A "custom" type starts at its own "time", another type at
// `other_start`. Without a usable start or a numeric "expireUse" the document is left as it is.
void SetValidityEnd(json::object& doc, const util::timex::Time& other_start) {
  const json::value* start = doc.if_contains("startTime");
  if (!start || !start->is_object()) return;
  const json::value* type = start->get_object().if_contains("type");
  if (!type || !type->is_string()) return;
  std::optional<util::timex::Time> from;
  if (type->get_string() == "custom") {
    const json::value* time = start->get_object().if_contains("time");
    if (time && time->is_string()) {
      const std::string text(time->get_string());
      // The layout is chosen from the text itself and the time is read in the local zone. A
      // failure in either step carries the bad-time code.
      from = errors::WithCode(frame::codes::kBadTimeText, [&] {
        return *util::timex::ConvertStringToTime(util::timex::FormatTimeFormat(text), text, util::timex::Zone::Local());
      });
    }
  } else {
    from = other_start;
  }
  const json::value* expire = doc.if_contains("expireUse");
  if (from && expire && expire->is_number()) {
    doc["timeoutTimeUse"] = LocalDateTime(from->Add(std::chrono::seconds(expire->to_number<int64_t>())));
  }
}

// Builds link rows without saving them. `changed` tells the caller to rebuild the links, which is
// not the same as having some: an empty "department" array sets it with no links, so the rebuild
// removes the old ones.
Rules::DeptLinks Rules::DeriveDeptLinks(const ctx::Context& c, const std::string& project, const std::string& id,
                                        json::object& doc, bool null_clears) const {
  DeptLinks out;
  out.tables = deps_.store->dept_tables().GetDeptTypeTable(c, project);
  bool departments_given = false;
  if (const json::value* depts = doc.if_contains("department")) {
    out.changed = depts->is_array();
    if (depts->is_array()) {
      departments_given = !depts->get_array().empty();
      for (const auto& d : depts->get_array()) {
        const std::string did = d.is_object() ? json::TextAt(d.get_object(), "id") : std::string();
        if (did.empty()) throw errors::New400Response(codes::kBlankDeptID, "部门id为空");
        out.links.push_back(DeptLink(id, did, "department"));
      }
    }
  }
  for (const auto& table : out.tables) {
    const std::string tid = json::TextAt(table, "id");
    // "department" may be listed among the department-type tables too; its links were taken above,
    // and reading the key again would add them twice.
    if (tid == "department" && departments_given) continue;
    const json::value* v = doc.if_contains(tid);
    if (!v) continue;
    // Noted before the null case is handled, because SyncMemberLists passes over tables that are
    // not named, and a cleared table must still lose its members.
    out.named.push_back(tid);
    // Without `null_clears` a null goes on to FormatedList, becomes an empty id and is refused
    // below.
    if (v->is_null() && null_clears) {
      out.changed = true;
      continue;
    }
    for (const auto& item : FormatedList(*v)) {
      if (!item.is_string()) continue;
      if (item.get_string().empty()) throw errors::New400Response(codes::kBlankDeptModelID, "部门类型表(%s)id为空", tid);
      out.links.push_back(DeptLink(id, std::string(item.get_string()), tid));
    }
    out.changed = true;
  }
  return out;
}

// "users" holds a JSON array as text. Adding appends the user at the end, removing drops each
// occurrence of the id, so ["u","other"] without "u" becomes ["other"]. Records whose list would
// stay the same are not written, which makes a repeated call harmless; the writes share one
// transaction.
void Rules::EditMemberLists(const ctx::Context& c, const std::string& project, const std::string& table,
                            const std::vector<std::string>& record_ids, const std::string& user_id, bool add) const {
  const auto records =
      deps_.store->dept_tables().ReadRecords(c, project, table, record_ids, {{"id", 1}, {"users", 1}});
  errors::WithCode(errors::codes::kWriteFailed, [&] {
    deps_.store->client().Transaction([&](db::SimpleClient& tx) {
      for (const auto& r : records) {
        const std::string rid = json::TextAt(r, "id");
        if (rid.empty()) continue;
        const std::string users = json::TextAt(r, "users");
        if (!add && users.empty()) continue;
        json::array list;
        if (!users.empty()) list = json::Parse(users).as_array();
        json::array next;
        bool has = false;
        for (const auto& v : list) {
          const bool self = v.is_string() && v.get_string() == user_id;
          has = has || self;
          if (add || !self) next.push_back(v);
        }
        if (add && has) continue;
        if (add) next.emplace_back(user_id);
        if (!add && next.size() == list.size()) continue;
        record::store::SetMembersByTx(c, tx, project, table, rid, next);
      }
    });
  });
}

// `before` must be read ahead of the rebuild of the links, otherwise nothing would look removed.
// With t1, t2, t3 before and t3 now, t3 is passed as added, which changes nothing if the user is
// listed already, and t1 and t2 as removed.
void Rules::SyncMemberLists(const ctx::Context& c, const std::string& project, const std::string& user_id,
                            const DeptLinks& now, const std::vector<entity::Row>& before) const {
  std::vector<std::string> tables;
  std::vector<std::vector<std::string>> added, removed;
  // Gives the position that a table has in all three vectors, adding it on first sight. It returns
  // an index and not a reference, since a later call may grow the vectors and move their elements.
  const auto slot = [&](const std::string& table) -> size_t {
    auto it = std::find(tables.begin(), tables.end(), table);
    if (it != tables.end()) return static_cast<size_t>(it - tables.begin());
    tables.push_back(table);
    added.emplace_back();
    removed.emplace_back();
    return tables.size() - 1;
  };
  for (const auto& l : now.links) added[slot(l.Text("tableId"))].push_back(l.Text("departmentId"));
  for (const auto& l : before) {
    const std::string table = l.Text("tableId");
    if (table.empty()) continue;
    const size_t i = slot(table);
    if (!Holds(added[i], l.Text("departmentId"))) removed[i].push_back(l.Text("departmentId"));
  }
  // Only the department-type tables the document names have their lists kept.
  for (size_t i = 0; i < tables.size(); ++i) {
    if (!Holds(now.named, tables[i])) continue;
    if (!added[i].empty()) EditMemberLists(c, project, tables[i], added[i], user_id, true);
    if (!removed[i].empty()) EditMemberLists(c, project, tables[i], removed[i], user_id, false);
  }
}

}  // namespace user::logic
