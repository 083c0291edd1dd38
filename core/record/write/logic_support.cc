// What the record flows share: the model read, its features, the caches, the broker and
// the flow starts.
#include <algorithm>
#include <atomic>

#include "core/flow/logic.h"
#include "core/model/reads.h"
#include "core/record/errors.h"
#include "core/record/reads.h"
#include "core/record/write/logic_impl.h"
#include "core/role/face/admin_check.h"
#include "core/user/face/acting_users.h"
#include "lib/background/executor.h"
#include "lib/cache/change_notices.h"
#include "lib/cache/record_cache.h"
#include "lib/entity/kinds.h"
#include "lib/errors/response_error.h"
#include "lib/errors/steps.h"
#include "lib/log/logger.h"
#include "lib/mq/mq.h"
#include "platform/client/instance_pool.h"
#include "platform/ops/operations.h"

namespace record::write::logic {

// Gives the record flows their model reads and carries out the work that surrounds a write. Model
// documents are read through the change-notice cache when there is one, and the free helpers pick
// features, kind, texts and properties out of them. Cache eviction and publishing log their
// failures instead of passing them on, so neither fails the write. StartFlows builds two events
// per write and passes each to Background, which, like Publish, goes through Send. NoteFlowService
// keeps one process-wide flag so that a missing flow service is logged once, not on every write.
TableData::TableData(Deps deps) : deps_(std::move(deps)) {}

InputParam ModelScope(const std::string& project, const std::string& table, const std::string& user_id) {
  InputParam in;
  in.project = project;
  in.table_id = table;
  in.user_id = user_id;
  return in;
}

// Returns nullopt when no row has the id. With change notices the read runs through their cache,
// keyed by project, id and the projection, otherwise it queries on every call.
std::optional<json::object> TableData::Model(const ctx::Context& c, const std::string& project,
                                             const std::string& id,
                                             const std::vector<std::string>& projection) const {
  const auto read = [&]() -> std::optional<json::object> {
    db::QueryOption q;
    q.filter = json::object{{"id", id}};
    for (const auto& key : projection) q.project[key] = 1;
    std::vector<entity::Row> rows;
    deps_.models->Query(c, project, q, &rows);
    if (rows.empty()) return std::nullopt;
    return entity::TableSchema().FromEntity(rows.front());
  };
  if (!deps_.notices) return read();
  std::string form;
  // The comma after each name keeps projections apart: "ab", "c" gives "ab,c," and "a", "bc" gives
  // "a,bc,". Order counts too, so the same names in another order form another cache key.
  for (const auto& key : projection) form.append(key).push_back(',');
  return *deps_.notices->Get<std::optional<json::object>>(project, cache::kModelKind, id, form, read);
}

std::optional<json::object> TableData::CheckedModel(const ctx::Context& c, const std::string& project,
                                                    const std::string& id,
                                                    const std::vector<std::string>& projection) const {
  std::optional<json::object> model = Model(c, project, id, projection);
  // Runs only for a missing model. If the check returns without throwing, the caller still gets
  // nullopt and has to handle it.
  if (!model) deps_.reads->CheckCollection(c, project, id);
  return model;
}

// Returns nullopt unless the model has the dataSource feature and names a non-empty key for this
// operation; otherwise the body of the proxy's answer. Empty data is refused with a 400 before the
// missing platform is reported with a 501.
std::optional<std::string> TableData::ByDataSource(const ctx::Context& c, const std::string& project,
                                                   const json::object& model, std::string_view operation,
                                                   const json::object& data) const {
  if (!HasFeature(model, "dataSource")) return std::nullopt;
  const json::value* source = model.if_contains("dataSource");
  const std::string key = source && source->is_object() ? TextIn(source->get_object(), operation) : std::string();
  if (key.empty()) return std::nullopt;
  if (data.empty()) throw errors::New400Response(codes::kNoProxyData, "通过代理存储的数据为空");
  if (!deps_.platform) throw errors::NewResponse(501, codes::kDataServiceFailed, json::object(), "数据服务不可用");
  return errors::WithCode(codes::kDataServiceFailed,
                          [&] { return deps_.platform->DataInterfaceProxy(c, project, key, data).body; });
}

bool HasFeature(const json::object& model, std::string_view feature) {
  const json::value* f = model.if_contains("function");
  if (!f || !f->is_array()) return false;
  return std::any_of(f->get_array().begin(), f->get_array().end(),
                     [&](const json::value& v) { return v.is_string() && v.get_string() == feature; });
}

std::string ModelKind(const json::object& model) {
  const json::value* f = model.if_contains("function");
  if (!f || !f->is_array()) return {};
  // The order of the list decides: ["dataAuth", "device"] gives "dataAuth".
  for (const auto& v : f->get_array()) {
    if (v.is_string() && (v.get_string() == "device" || v.get_string() == "dataAuth")) return std::string(v.get_string());
  }
  return {};
}

// A missing key, a value of another type and an empty text all give "", so callers cannot tell
// them apart.
std::string TextIn(const json::object& o, std::string_view key) {
  const json::value* v = o.if_contains(key);
  return v && v->is_string() ? std::string(v->get_string()) : std::string();
}

// The result points into the model, so it is valid only while that object lives unchanged.
const json::object* Properties(const json::object& model) {
  const json::value* schema = model.if_contains("schema");
  if (!schema || !schema->is_object()) return nullptr;
  const json::value* props = schema->get_object().if_contains("properties");
  return props && props->is_object() ? &props->get_object() : nullptr;
}

bool TableData::IsRootOrAdmin(const ctx::Context& c, const std::string& project, const std::string& user_id) const {
  // The emptiness test keeps an unconfigured root user from matching an empty user id.
  if (!deps_.root_user.empty() && user_id == deps_.root_user) return true;
  // When acting is set its answer is final; the role check on the database runs only without it.
  if (deps_.acting) return deps_.acting->Get(c, project, user_id)->admin;
  return role::logic::AdminRoleCheck(c, deps_.store->db(), project, user_id);
}

void TableData::ForgetCached(const ctx::Context& c, const InputParam& in, const std::string& id) const {
  if (!deps_.record_cache) return;
  try {
    // A failed eviction is only logged, because the caller's write must not fail over the cache.
    deps_.record_cache->TriggerDelete(c, in.project, in.table_id, json::value(id));
  } catch (const std::exception& e) {
    logger::Warnf("删除记录缓存失败: %s", e.what());
  }
}

void TableData::ForgetCached(const ctx::Context& c, const InputParam& in, const std::vector<std::string>& ids) const {
  if (!deps_.record_cache || ids.empty()) return;
  try {
    deps_.record_cache->TriggerDeleteMany(c, in.project, in.table_id, ids);
  } catch (const std::exception& e) {
    logger::Warnf("删除记录缓存失败: %s", e.what());
  }
}

void TableData::Publish(const ctx::Context& c, std::vector<std::string> topic, const std::string& body) const {
  if (!deps_.mq) return;
  // The closure takes its own broker handle, topic and body and uses the context Send passes in,
  // so it needs nothing of the caller's. The topic must not be empty, since the error message
  // reads its first part.
  Send(c, [mq = deps_.mq, topic = std::move(topic), body](const ctx::Context& c) {
    try {
      mq->Publish(c, topic, body);
    } catch (const std::exception& e) {
      logger::Errorf("消息发送失败 %s: %s", topic.front(), e.what());
    }
  });
}

// Starts two flows per write, the first under first_event and the second under the general
// "新增或更新记录时" event. Both carry the same merged record and differ only in extFlowType.
void TableData::StartFlows(const ctx::Context& c, const InputParam& in, const std::string& id, const json::object& model,
                           const json::object& data, const json::object& old, const std::string& first_event,
                           std::string operation) const {
  if (!deps_.flows) return;
  const auto event_type = [&](int i) { return i == 0 ? first_event : std::string("新增或更新记录时"); };
  for (int i = 0; i < 2; ++i) {
    // Each start owns its copy of the flow data.
    json::object event = json::Parse(json::Marshal(data)).as_object();
    // New values win and old ones only fill gaps: data {"a": 1} over old {"a": 0, "b": 2} gives
    // {"a": 1, "b": 2}.
    for (const auto& [k, v] : old) {
      if (!event.contains(k)) event[k] = v;
    }
    // Set after the merge, so these four keys replace record fields of the same name.
    event["id"] = id;
    event["extFlowType"] = event_type(i);
    event["_title"] = model.contains("title") ? model.at("title") : json::value("");
    event["_table"] = in.table_id;
    // Everything is captured by value because the task can outlive this call. old, operation and
    // id are copied rather than moved, as the second round needs them again.
    auto task = [flows = deps_.flows, project = in.project, table = in.table_id, type = in.request_type,
                 user = in.user_id, event = std::move(event), old, operation, id]() mutable {
      // The task uses a fresh context, not the request's, which may have ended by the time it
      // runs.
      ctx::Context c = ctx::Background();
      try {
        flows->TriggerExtModifyFlow(c, project, table, type, event, old, operation, user);
        // A successful start clears the absent flag, so a later outage is logged again.
        NoteFlowService(nullptr);
      } catch (const std::exception& e) {
        if (NoteFlowService(&e)) return;
        // The record itself stays out of the log: its table and id name it.
        logger::Errorf("%s 表 %s 记录 %s 流程触发失败,%s", std::string(event.at("extFlowType").get_string()), table, id,
                       e.what());
      }
    };
    Background(c, event_type(i), std::move(task));
  }
}

namespace {

// The error, or one of its causes, says that no instance of the flow service is registered.
bool NoInstance(const std::exception& e, int depth = 0) {
  if (platform::client::MentionsNoInstance(e.what(), "flow")) return true;
  // The depth limit ends the walk on long or circular cause chains: at most 17 messages are
  // examined, depths 0 to 16.
  const std::exception_ptr cause = depth < 16 ? errors::Unwrap(e) : nullptr;
  if (!cause) return false;
  try {
    std::rethrow_exception(cause);
  } catch (const std::exception& inner) {
    return NoInstance(inner, depth + 1);
  }
}

}  // namespace

// Takes null after a successful start, or the failure. True means the failure was the missing
// service and needs no further log line; other failures return false and leave the flag as it was.
bool NoteFlowService(const std::exception* failure) {
  // The flow service is optional: while no instance is registered, each record write
  // would otherwise log its absence twice.
  static std::atomic<bool> absent{false};
  if (failure != nullptr && NoInstance(*failure)) {
    // exchange returns the earlier value, so of several tasks failing at once only the first one
    // logs the warning.
    if (!absent.exchange(true)) logger::Warnf("流程服务不可用, 记录流程不再启动, 直至其恢复: %s", failure->what());
    return true;
  }
  if (failure == nullptr && absent.exchange(false)) logger::Infof("流程服务已恢复, 记录流程照常启动");
  return false;
}

void TableData::Background(const ctx::Context& c, std::string what, std::function<void()> task) const {
  Send(c, [background = deps_.background, what = std::move(what), task = std::move(task)](const ctx::Context&) {
    if (!background) {
      // Only a logic built without the service's executor (tests of the writes alone): the
      // flows start where the messages are sent.
      task();
    } else if (!background->Submit("record flow", task)) {
      logger::Errorf("%s 流程触发失败,后台任务队列已满", what);
    }
  });
}

}  // namespace record::write::logic
