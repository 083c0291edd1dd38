// The change logs of dashboard writes: one entry per write through the operation-log
// writer; creations and deletions are announced on "logHandle" with the name alone.
#include "core/dashboard/logic_impl.h"
#include "core/dashboard/store.h"
#include "core/oplog/face/writer.h"
#include "lib/entity/kinds.h"

namespace dashboard::logic {

namespace {

std::string IdIn(const json::object& doc, std::string_view key) {
  const json::value* v = doc.if_contains(key);
  if (v == nullptr || !v->is_object()) return "";
  const json::value* id = v->get_object().if_contains("id");
  if (id == nullptr) return "";
  if (id->is_string()) return std::string(id->get_string());
  return id->is_null() ? "" : json::Marshal(*id);
}

std::string NameIn(const json::object* doc) {
  if (doc == nullptr) return "";
  const json::value* v = doc->if_contains("name");
  return v != nullptr && v->is_string() ? std::string(v->get_string()) : std::string();
}

const char* ActionOf(const std::string& type) {
  if (type == "新增画面") return "add";
  if (type == "编辑画面") return "edit";
  if (type == "删除画面") return "delete";
  return "";
}

}  // namespace

void Dashboards::WriteLog(const ctx::Context& c, const std::string& project, const Caller& caller,
                          const std::string& type, const std::string& id, const json::object& data,
                          const json::object* old, const json::object* relations_from,
                          entity::Row* stored) const {
  if (!deps_.log) return;
  // The entry relates to the dashboard as stored now; a deleted one to what it was.
  const bool edit = type == "编辑画面";
  entity::Row read;
  json::object doc;
  if (relations_from == nullptr) {
    try {
      if (stored == nullptr) {
        read = deps_.store->Find(c, project, id);
        stored = &read;
      }
      doc = entity::DashboardSchema().FromEntity(*stored);
    } catch (const std::exception&) {
      return;
    }
    relations_from = &doc;
  }
  // The announcing message relates to the dashboard's stored columns alone, as the writer
  // would read them back: handed over, the megabytes of a page are not read again.
  json::object alone;
  bool held = false;
  if (stored != nullptr && !edit) {
    stored->related.clear();
    stored->carried.clear();
    try {
      alone = entity::DashboardSchema().FromEntity(*stored);
      held = true;
    } catch (const std::exception&) {
      // The writer reads it back and meets the same failure.
    }
  }
  const bool node = data.contains("tableData");
  const bool table = !node && data.contains("table");

  oplog::logic::Entry e;
  e.remote_addr = caller.remote_addr;
  e.user_id = caller.user_id;
  e.message = type;
  e.type = type;
  const json::value content(data);
  e.data = &content;
  json::value old_content;
  if (edit && node && old != nullptr) {
    old_content = *old;
    e.old_data = &old_content;
  }
  e.own_fields["dashboard"] = json::object{{"id", id}};
  if (table) e.own_fields["table"] = json::object{{"id", IdIn(*relations_from, "table")}};
  if (node) e.own_fields["tableData"] = json::object{{"id", IdIn(*relations_from, "tableData")}};
  if (held) e.dashboard = &alone;
  e.handle_type = "dashboard";
  e.handle_action = ActionOf(type);
  if (edit) {
    e.announce = oplog::logic::Entry::Announce::kNone;
  } else {
    e.announce = type == "删除画面" ? oplog::logic::Entry::Announce::kDeletion : oplog::logic::Entry::Announce::kChange;
    std::string name = NameIn(&data);
    e.own_message_keys["data"] = json::object{{"name", name}};
    e.own_message_keys["oldData"] = json::object{{"name", name}};
  }
  deps_.log->Write(c, project, e);
}

}  // namespace dashboard::logic
