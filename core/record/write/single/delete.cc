// The delete of one record: the edit scope, the flow pass while it exists, its rows in one
// transaction, the cache, the removal notices, the department references, the attachment
// files, the log and the deletion flows.
#include <chrono>

#include "core/flow/logic.h"
#include "core/media_library/logic.h"
#include "core/record/query/logic.h"
#include "core/record/reads.h"
#include "core/record/write/commit/after_commit.h"
#include "core/record/write/log/joined_log.h"
#include "core/record/write/models/columns.h"
#include "core/record/write/models/features.h"
#include "core/record/write/pieces.h"
#include "core/record/write/single/single.h"
#include "lib/errors/codes.h"
#include "lib/errors/response_error.h"
#include "lib/log/logger.h"
#include "lib/util/loose_values.h"

namespace record::write::logic {

namespace logic_delete_detail {

constexpr std::string_view kProjectMarker = "/__project_id__/";

// The storage steps of a delete share one deadline from their start, whatever the
// request does meanwhile; a step that would begin after it fails the delete.
class StorageDeadline {
 public:
  explicit StorageDeadline(int64_t seconds)
      : end_(std::chrono::steady_clock::now() + std::chrono::seconds(seconds > 0 ? seconds : 60)) {}
  void Check() const {
    if (std::chrono::steady_clock::now() < end_) return;
    throw errors::Wrap400Err(std::make_exception_ptr(std::runtime_error("删除记录的存储步骤超时")), errors::codes::kWriteFailed);
  }

 private:
  std::chrono::steady_clock::time_point end_;
};

// The media-library path of a stored file address: what follows its first project marker
// up to the next, without one leading "/"; none without a marker.
std::optional<std::string> LibraryPath(const json::value& file) {
  if (!file.is_object()) return std::nullopt;
  std::string address;
  if (const json::value* url = file.get_object().if_contains("url"); url && url->is_string()) {
    address = std::string(url->get_string());
  } else if (const json::value* r = file.get_object().if_contains("response"); r && r->is_object()) {
    const json::value* inner = r->get_object().if_contains("url");
    if (!inner || !inner->is_string()) return std::nullopt;
    address = std::string(inner->get_string());
  } else {
    return std::nullopt;
  }
  const size_t at = address.find(kProjectMarker);
  if (at == std::string::npos) return std::nullopt;
  std::string path = address.substr(at + kProjectMarker.size());
  if (const size_t next = path.find(kProjectMarker); next != std::string::npos) path.resize(next);
  if (path.starts_with('/')) path.erase(0, 1);
  return path;
}

// A stored JSON text read back as its value; other values as they are.
json::value Decoded(const json::value& v) {
  if (!v.is_string()) return v;
  try {
    return json::Parse(v.get_string());
  } catch (const std::exception&) {
    return v;
  }
}

}  // namespace logic_delete_detail

using namespace logic_delete_detail;

void Delete(const Pieces& p, const ctx::Context& c, const InputParam& in) {
  const std::string table = in.archive ? in.table_id + std::string(kArchiveSuffix) : in.table_id;
  const json::object model =
      p.models.CheckedModel(c, in.project, in.table_id, {"schema", "function", "dataSource", "permission", "showField"})
          .value_or(json::object());
  if (p.models.ByDataSource(c, in.project, model, "delete", json::object{{"id", in.id}})) return;
  const std::optional<json::object> found = p.deps.reads->Get(c, in.project, table, in.id, model);
  if (!found) throw errors::ErrNotFound;
  const json::object& record = *found;
  p.scope.CheckEditScope(c, in, model, table);
  // The notices, the log and the flows carry the record as the root user reads it (from
  // the model and the record read here); the department bookkeeping and the attachments
  // take it as stored.
  json::object shown;
  if (p.deps.shown) {
    shown = p.deps.shown->GetAsRoot(c, in.project, in.archive ? "true" : "", in.id, in.table_id, model, record);
  }
  if (shown.empty()) shown = record;

  const std::string kind = ModelKind(model);
  json::object event = shown;
  event["id"] = in.id;
  event["extFlowType"] = "工作表记录删除";
  event["_deleteTrigger"] = true;
  event["_title"] = model.contains("title") ? model.at("title") : json::value("");
  event["_table"] = in.table_id;
  // The pass while the record exists notes which deletion flows' filters it matches.
  if (p.deps.flows) {
    try {
      const json::object old = event;
      p.deps.flows->TriggerExtModifyFlow(ctx::Background(), in.project, in.table_id, in.request_type, event, old, "",
                                         in.user_id);
    } catch (const std::exception& e) {
      logger::Errorf("触发表 %s 记录流程失败:%s", in.table_id, e.what());
    }
  }

  // The storage steps run detached from the request, under their own deadline.
  const ctx::Context storage = ctx::Background();
  const StorageDeadline deadline(p.deps.write_timeout);
  deadline.Check();
  // The entry rides the delete's transaction: one commit for both.
  JoinedLog joined = in.request_type != "service" ? p.log.JoinExtDeleteLog(storage, in, shown) : JoinedLog();
  AfterCommit after = p.commits.Committed(c, in, in.id);
  p.deps.store->batches().DeleteRecord(storage, {in.project, in.table_id, table, in.id, in.user_id, in.archive,
                                                 kind == "device", &model, joined.joined(), nullptr, after.ordered()});
  p.commits.ForgetCached(storage, in, in.id);
  const std::string body = json::Marshal(shown);
  p.commits.Publish(storage, {"searchRelate", "deleteRecord", in.project, in.table_id}, body);
  p.commits.Publish(storage, {"formulaRelate", "deleteRecord", in.project, in.table_id}, body);
  if (!in.archive) {
    deadline.Check();
    p.departments.DepartmentLinksOnDelete(storage, in, model, record);
  }
  if (in.attachment) {
    for (const auto& [key, column] : getTableSchemaColsNameMap(model)) {
      const std::string type = TextIn(column, "fieldType");
      const json::value* stored = record.if_contains(key);
      if (!stored || (type != "attachment" && type != "attachments")) continue;
      const json::value value = Decoded(*stored);
      std::vector<json::value> files;
      if (type == "attachment") files.push_back(value);
      if (type == "attachments" && value.is_array()) files.assign(value.get_array().begin(), value.get_array().end());
      for (const auto& file : files) {
        const std::optional<std::string> path = LibraryPath(file);
        if (!path) continue;
        logger::Debugf("要删除项目 %s 路径 %s 的媒体库文件", in.project, *path);
        if (!p.deps.media) {
          logger::Errorf("删除项目 %s 路径 %s 的媒体库文件失败 %s", in.project, *path, "媒体库尚未实现");
          continue;
        }
        try {
          p.deps.media->Delete(storage, in.project, p.deps.root_user, in.remote_addr, *path, true);
        } catch (const std::exception& e) {
          logger::Errorf("删除项目 %s 路径 %s 的媒体库文件失败 %s", in.project, *path, e.what());
        }
      }
    }
  }
  p.log.FinishLog(after.context(), joined);

  // The pass after the removal starts the deletion flows it noted; it owns the event.
  event.erase("_deleteTrigger");
  if (!p.deps.flows) return;
  p.flows.Background(after.context(), "表记录删除",
                     [flows = p.deps.flows, project = in.project, table_id = in.table_id, type = in.request_type,
                      user = in.user_id, event = std::move(event)]() mutable {
                       try {
                         const json::object old = event;
                         flows->TriggerExtModifyFlow(ctx::Background(), project, table_id, type, event, old, "", user);
                       } catch (const std::exception& e) {
                         logger::Errorf("表记录删除 %s 触发流程错误,%s", json::Marshal(event), e.what());
                       }
                     });
}

}  // namespace record::write::logic
