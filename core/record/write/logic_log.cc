// The change log of a record write with its messages, and the metric-store message.
#include <string>
#include <utility>
#include <vector>

#include "core/oplog/face/writer.h"
#include "core/record/write/logic_impl.h"

namespace record::write::logic {

// Stores record changes in the operation log, publishes them through the broker and builds the
// text of the metric-store message. writeExtLog hands its entry to the batch if there is one, else
// straight to the log, and then publishes the new data under the topic tabledata, project, table
// and id. writeExtDeleteLog only stores an entry and publishes nothing itself. TableFieldData
// sends nothing either: it returns the text to its caller.
void TableData::writeExtLog(const ctx::Context& c, const InputParam& in, const std::string& id, const ChangeLog& log,
                            oplog::logic::EntryBatch* batch) const {
  if (deps_.log) {
    const json::value data = log.data ? json::value(*log.data) : json::value(nullptr);
    const json::value old = log.old_data ? json::value(*log.old_data) : json::value(json::object());
    oplog::logic::Entry entry;
    entry.remote_addr = in.remote_addr;
    entry.user_id = in.user_id;
    entry.message = log.message;
    entry.type = log.message;
    entry.relation = "tableData";
    entry.related_id = id;
    // The entry holds bare pointers to data and old, so both locals must outlive its Write.
    // Missing new data stays a null pointer, while missing old data becomes an empty object.
    entry.data = log.data ? &data : nullptr;
    entry.old_data = &old;
    entry.own_fields = {{"needPermission", in.table_id + ".view"}, {"extName", in.table_id}, {"ext", {{"id", id}}}};
    entry.handle_type = "tableData";
    entry.handle_action = log.action;
    entry.own_message_keys = {{"extTableName", in.table_id}};
    if (batch) {
      batch->Write(entry);
    } else {
      deps_.log->Write(c, in.project, entry);
    }
  }
  // Sent whether or not the entry was stored: a full log hides no record change. A batch
  // sends it after the entry's own message, as a single write does.
  std::vector<std::string> topic{"tabledata", in.project, in.table_id, id};
  std::string body = log.data ? json::Marshal(*log.data) : "null";
  if (deps_.log && batch) {
    // The closure owns topic and body but refers to c and this, so the batch must run it while
    // both are still alive.
    batch->Then([this, &c, topic = std::move(topic), body = std::move(body)]() mutable {
      Publish(c, std::move(topic), body);
    });
  } else {
    Publish(c, std::move(topic), body);
  }
}

// The whole deleted record becomes the entry's data, old_data is left unset, and the related id
// comes from in.id.
void TableData::writeExtDeleteLog(const ctx::Context& c, const InputParam& in, const json::object& record) const {
  if (!deps_.log) return;
  const json::value data(record);
  oplog::logic::Entry entry;
  entry.announce = oplog::logic::Entry::Announce::kDeletion;
  entry.remote_addr = in.remote_addr;
  entry.user_id = in.user_id;
  entry.message = "表记录删除";
  entry.type = "表记录删除";
  entry.relation = "tableData";
  entry.related_id = in.id;
  entry.data = &data;
  entry.own_fields = {{"needPermission", in.table_id + ".view"}, {"extName", in.table_id}, {"ext", {{"id", in.id}}}};
  entry.handle_type = "tableData";
  entry.handle_action = "delete";
  entry.own_message_keys = {{"extTableName", in.table_id}};
  deps_.log->Write(c, in.project, entry);
}

std::string TableData::TableFieldData(const json::object& model, const std::string& id,
                                      const json::object& doc) const {
  const json::object* props = Properties(model);
  if (!props) return {};
  json::object fields;
  for (const auto& [key, def] : *props) {
    const json::value* v = doc.if_contains(key);
    if (!v || v->is_null() || !def.is_object()) continue;
    const json::value* metric = def.get_object().if_contains("metricStore");
    // With temp marked metricStore true and a document {"temp": 21, "name": "a"}, fields becomes
    // {"temp": 21}. A mark that is not the boolean true does not count.
    if (metric && metric->is_bool() && metric->get_bool()) fields[key] = *v;
  }
  if (fields.empty()) return {};
  const std::string table = model.contains("id") ? std::string(model.at("id").as_string()) : std::string();
  json::object message{{"tableId", table}, {"tableDataId", id},  {"fields", std::move(fields)},
                       {"id", id},         {"time", 0},          {"inputMap", nullptr}};
  return json::Marshal(message);
}

}  // namespace record::write::logic
