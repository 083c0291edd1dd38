// The reads: who sees which messages, the status filters and the caller's flags.
#include "core/message/logic_impl.h"
#include "lib/util/condition_times.h"

namespace message::logic {

namespace {

// A flag is copied only when it is set and true, so an unread message has no "isRead" key at all
// instead of a false one. Statuses of other messages are skipped by id.
void AttachFlags(std::vector<json::object>& docs, const std::vector<store::Status>& statuses) {
  for (auto& doc : docs) {
    const json::value* id = doc.if_contains("id");
    if (id == nullptr || !id->is_string()) continue;
    for (const auto& s : statuses) {
      if (s.message_id != id->get_string()) continue;
      if (s.is_read && *s.is_read) doc["isRead"] = true;
      if (s.is_delete && *s.is_delete) doc["isDelete"] = true;
    }
  }
}

// Documents without a text id are skipped, so the result can be shorter than the page.
std::vector<std::string> IdsOf(const std::vector<json::object>& docs) {
  std::vector<std::string> ids;
  ids.reserve(docs.size());
  for (const auto& d : docs) {
    if (const json::value* id = d.if_contains("id"); id && id->is_string()) ids.emplace_back(id->get_string());
  }
  return ids;
}

}  // namespace

bool Message::Unrestricted(const ctx::Context& c, const std::string& project, const std::string& user_id) const {
  // An empty caller (a refused token) is never the root user nor an administrator.
  if (user_id.empty()) return false;
  // The root name is compared first, so the administrator check, which may read and throw, runs
  // only for other users. An unset check counts as no administrator.
  return user_id == root_user_ || (is_admin_ && is_admin_(c, project, user_id));
}

bool Message::Narrow(const ctx::Context& c, const std::string& project, const std::string& user_id,
                     db::QueryOption& option, store::Restriction& restriction) const {
  // An empty caller has no status rows: nothing is his.
  if (user_id.empty()) return false;
  restriction.user_id = user_id;
  // A scope without a flag asks only that a status row exists. The root user and administrators
  // get none here, and with no scopes at all the store runs the plain query.
  if (!Unrestricted(c, project, user_id)) restriction.scopes.emplace_back(std::nullopt);
  json::object& filter = option.filter;
  // For an ordinary user, {"isRead":false} ends as two scopes, "a row exists" and "a row with
  // isRead false". For the root user it ends as the second alone, so even he is then held to his
  // own rows.
  for (auto [key, flag] : {std::pair{"isRead", store::Flag::kRead}, std::pair{"isDelete", store::Flag::kDelete}}) {
    const json::value* v = filter.if_contains(key);
    if (v == nullptr || !v->is_bool()) continue;
    restriction.scopes.emplace_back(std::pair{flag, v->get_bool()});
    // `v` points into the filter, so its value is taken before the key is erased.
    filter.erase(key);
  }
  util::query::ReadConditionTimes(filter.if_contains("createTime"));
  return true;
}

Page Message::Query(const ctx::Context& c, const std::string& project, const std::string& user_id,
                    db::QueryOption option) const {
  store::Restriction restriction;
  if (!Narrow(c, project, user_id, option, restriction)) return {};
  store::Found found = store_->Query(c, project, std::move(option), &restriction);
  AttachFlags(found.docs, store_->Statuses(c, project, user_id, IdsOf(found.docs)));
  return {found.count, std::move(found.docs)};
}

Page Message::ReadQuery(const ctx::Context& c, const std::string& project, const std::string& user_id,
                        db::QueryOption option) const {
  store::Restriction restriction;
  if (!Narrow(c, project, user_id, option, restriction)) return {};
  store::Found found = store_->Query(c, project, std::move(option), &restriction);
  // Marking comes after the page is read: with a filter on unread messages, marking first would
  // change what the list selects.
  store_->SetFlag(c, project, IdsOf(found.docs), user_id, store::Flag::kRead, true);
  return {found.count, std::move(found.docs)};
}

json::object Message::Get(const ctx::Context& c, const std::string& project, const std::string& user_id,
                          const std::string& id) const {
  // The status rows serve twice here, as the right to see the message and as the source of its
  // flags.
  const auto statuses = store_->Statuses(c, project, user_id, {id});
  // An ordinary user sees the message only through his own status row.
  if (statuses.empty() && !Unrestricted(c, project, user_id)) return {};
  auto doc = store_->Get(c, project, id);
  if (!doc) return {};
  std::vector<json::object> one{std::move(*doc)};
  AttachFlags(one, statuses);
  return std::move(one.front());
}

}  // namespace message::logic
