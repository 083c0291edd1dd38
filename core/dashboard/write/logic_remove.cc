// Dashboard deletes, with the references that point at the dashboard, and copies under a
// new id with fresh cell keys.
#include <algorithm>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "core/dashboard/errors.h"
#include "core/dashboard/write/cell_keys.h"
#include "core/dashboard/logic_impl.h"
#include "core/dashboard/store.h"
#include "lib/crypto/random_id.h"
#include "lib/entity/kinds.h"
#include "lib/errors/response_error.h"

namespace dashboard::logic {

namespace {

void RefuseDelete() { throw std::runtime_error("用户没有删除该画面的权限"); }

// The row's text is handed over: a page's data is megabytes.
void RenewCellKeys(entity::Row& row, std::string_view column) {
  const auto at = row.values.find(column);
  if (at == row.values.end()) return;
  if (auto* text = std::get_if<std::string>(&at->second); text != nullptr && !text->empty()) {
    *text = WithNewCellKeys(std::move(*text));
  }
}

}  // namespace

void Dashboards::Delete(const ctx::Context& c, const std::string& project, const Caller& caller,
                        const std::string& id) const {
  const entity::Row stored = deps_.store->Find(c, project, id);
  if (stored.Text("id").empty()) throw errors::ErrNotFound;
  RequireGrant(c, project, caller, id, "dashboardFilterDeletePermission", RefuseDelete);
  deps_.store->DeleteWrap(c, project, id);
  if (caller.request_type == "service") return;
  const json::object doc = entity::DashboardSchema().FromEntity(stored);
  WriteLog(c, project, caller, "删除画面", id, doc, nullptr, &doc);
}

json::object Dashboards::Copy(const ctx::Context& c, const std::string& project, const Caller& caller,
                              const std::string& source_id, json::object changes) const {
  const std::string copy_id = crypto::NewObjectID();
  // The source is read as the caller may view it: one outside the grants, or none, is
  // not found, and nothing is stored.
  entity::Row source = deps_.store->Find(c, project, source_id);
  const std::vector<std::string> view = ViewList(c, project, caller.user_id, Reader::kUser);
  if (source.Text("id").empty() ||
      (!view.empty() && std::find(view.begin(), view.end(), source_id) == view.end())) {
    throw errors::ErrNotFound;
  }
  bool flag = false;
  const auto rows = deps_.store->Focus(c, project, {source_id}, {caller.user_id});
  if (!rows.empty()) {
    const auto* f = std::get_if<bool>(&rows.front().Get("focus"));
    flag = f != nullptr && *f;
  }
  entity::Row focus = entity::DashboardStatusFocus().NewRow();
  focus.Set("dashboardId", copy_id);
  focus.Set("userId", caller.user_id);
  focus.Set("focus", flag);

  const json::value* name = changes.if_contains("name");
  if (name == nullptr || !name->is_string() || name->get_string().empty()) {
    throw errors::New400Response(codes::kCopiedFlowNameTaken, "因未对拷贝的流程图进行名称修改，导致流程图重名");
  }
  deps_.store->CheckName(c, project, copy_id, name->get_string(), source.Text("catalog"), source.Text("site"));

  // The source's texts move into the copy: a page's data is large.
  entity::Row copy;
  copy.values = std::move(source.values);
  copy.values.erase("modifyTime");
  copy.values.erase("focus");
  copy.Set("id", copy_id);
  copy.Set("name", std::string(name->get_string()));
  RenewCellKeys(copy, "data");
  RenewCellKeys(copy, "draft");

  json::object applied = changes;
  applied.erase("data");
  applied.erase("id");
  const entity::Row changed = entity::DashboardSchema().ToEntity(applied);
  const bool root = caller.user_id == deps_.root_user;
  entity::Row inserted = deps_.store->CopyWrap(c, project, std::move(copy), changed, focus,
                                               store::NewGrants{root ? std::string() : caller.user_id});
  if (!root) GrantInContext(c, project, caller.user_id, copy_id);
  // The copy is read back once, for its answer and for the relations of its log entry.
  entity::Row back;
  json::object stored;
  try {
    back = deps_.store->FindInserted(c, project, std::move(inserted));
    stored = entity::DashboardSchema().FromEntity(back);
  } catch (...) {
    if (caller.request_type != "service") WriteLog(c, project, caller, "新增画面", copy_id, changes, nullptr);
    throw;
  }
  if (caller.request_type != "service") {
    WriteLog(c, project, caller, "新增画面", copy_id, changes, nullptr, &stored, &back);
  }
  return stored;
}

}  // namespace dashboard::logic
