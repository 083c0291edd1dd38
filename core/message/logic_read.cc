// The reads: who sees which messages, the status filters and the caller's flags.
#include "core/message/logic_impl.h"
#include "lib/util/condition_times.h"
#include "lib/util/filter_rewrite.h"

namespace message::logic {

namespace {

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
  return user_id == root_user_ || (is_admin_ && is_admin_(c, project, user_id));
}

std::optional<std::vector<std::string>> Message::Restriction(const ctx::Context& c, const std::string& project,
                                                             const std::string& user_id) const {
  if (Unrestricted(c, project, user_id)) return std::nullopt;
  if (user_id.empty()) return std::vector<std::string>();
  return store_->MessageIDs(c, project, user_id);
}

bool Message::Narrow(const ctx::Context& c, const std::string& project, const std::string& user_id,
                     db::QueryOption& option) const {
  json::object& filter = option.filter;
  if (auto ids = Restriction(c, project, user_id)) {
    if (ids->empty()) return false;
    util::query::RelateFieldQueryToIDQuery(filter, "and", "$in", *ids);
  }
  for (auto [key, flag] : {std::pair{"isRead", store::Flag::kRead}, std::pair{"isDelete", store::Flag::kDelete}}) {
    const json::value* v = filter.if_contains(key);
    if (v == nullptr || !v->is_bool()) continue;
    const auto ids = store_->MessageIDs(c, project, user_id, std::pair{flag, v->get_bool()});
    if (ids.empty()) return false;
    filter.erase(key);
    util::query::RelateFieldQueryToIDQuery(filter, "and", "$in", ids);
  }
  util::query::ReadConditionTimes(filter.if_contains("createTime"));
  return true;
}

Page Message::Query(const ctx::Context& c, const std::string& project, const std::string& user_id,
                    db::QueryOption option) const {
  if (!Narrow(c, project, user_id, option)) return {};
  store::Found found = store_->Query(c, project, std::move(option));
  AttachFlags(found.docs, store_->Statuses(c, project, user_id, IdsOf(found.docs)));
  return {found.count, std::move(found.docs)};
}

Page Message::ReadQuery(const ctx::Context& c, const std::string& project, const std::string& user_id,
                        db::QueryOption option) const {
  if (!Narrow(c, project, user_id, option)) return {};
  store::Found found = store_->Query(c, project, std::move(option));
  store_->SetFlag(c, project, IdsOf(found.docs), user_id, store::Flag::kRead, true);
  return {found.count, std::move(found.docs)};
}

json::object Message::Get(const ctx::Context& c, const std::string& project, const std::string& user_id,
                          const std::string& id) const {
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
