/*
 * Decides whether a flow may run and turns a flow into one Run call of the flow engine.
 * CheckFlow() is a separate gate that StartFlow() does not call, so a caller that needs it has to
 * run it first. StartFlow() builds the parameters through GetParams(), which also writes into the
 * caller's data. StartLogged() wraps StartFlow() and turns its exceptions into log lines.
 */
#include "core/flow/start.h"

#include <chrono>
#include <exception>

#include "core/flow/errors.h"
#include "core/flow/triggers/triggers.h"
#include "lib/log/logger.h"
#include "lib/util/time_text.h"
#include "platform/ops/operations.h"

namespace flow::logic {

// A missing key, a null and a value of another kind all read as empty text, so callers need one
// test for "no value".
std::string TextOf(const json::object& doc, std::string_view key) {
  const json::value* v = doc.if_contains(key);
  return v && v->is_string() ? std::string(v->get_string()) : std::string();
}

bool FlagOf(const json::object& doc, std::string_view key) {
  const json::value* v = doc.if_contains(key);
  return v && v->is_bool() && v->get_bool();
}

namespace {

// The window's side in whole seconds, read in the local zone by the layout its shape names.
int64_t WindowSecond(const std::string& text, std::string_view failure, const std::string& id) {
  util::timex::ParseFailure why;
  // A text without a zone is taken as local time: in Shanghai, 2024-03-05 14:07:09 and
  // 2024-03-05T06:07:09Z give the same second.
  const auto t = util::timex::TryParse(util::timex::FormatTimeFormat(text), text, util::timex::Zone::Local(), &why);
  if (!t) Fail(failure, id, why.message);
  return t->Unix();
}

// The values go through json::Marshal, so quotes in an id stay escaped; missing settings are
// written as null.
std::string ElementText(const std::string& id, const std::string& type, const json::value* settings) {
  // The engine reads the element's members in this order.
  std::string out = "{\"id\":" + json::Marshal(json::value(id)) + ",\"type\":" + json::Marshal(json::value(type)) +
                    ",\"_config\":";
  out += settings ? json::Marshal(*settings) : std::string("null");
  out += '}';
  return out;
}

}  // namespace

void CheckFlow(const ctx::Context& c, acquisition::DataAquisitionClient& data, const std::string& project,
               const json::object& flow, const util::timex::Clock& clock) {
  const std::string id = TextOf(flow, "id");
  if (id.empty()) Fail("流程id为空");
  const json::value* settings = flow.if_contains("settings");
  if (!settings || !settings->is_object() || settings->get_object().empty()) Fail("流程 %s 配置不存在", id);
  // An unpublished status alone does not refuse: a draft still passes unless hasNoPublish is true
  // as well.
  if (TextOf(flow, "status") != "published" && FlagOf(flow, "hasNoPublish")) Fail("流程 %s 未发版", id);
  if (FlagOf(flow, "invalid")) Fail("流程 %s 已经失效", id);
  if (FlagOf(flow, "disable")) Fail("流程 %s 已经被禁用", id);
  const json::value* published = flow.if_contains("publishFlow");
  if (!published || !published->is_array() || published->get_array().empty()) Fail("流程 %s 未发布", id);
  if (FlagOf(flow, "isDelete")) Fail("流程 %s 已经被回收", id);

  // Cut to whole seconds to match the window sides. The window includes its start and excludes its
  // end: at 14:07:09.250 a start of 14:07:09 admits the flow and an end of 14:07:09 refuses it.
  const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(clock().time_since_epoch()).count();
  if (const std::string start = TextOf(flow, "startTime"); !start.empty()) {
    if (WindowSecond(start, "流程 %s 开始时间范围字段值格式错误,%s", id) > now) {
      Fail("流程 %s 的定时任务开始时间未到,不执行", id);
    }
  }
  if (const std::string end = TextOf(flow, "endTime"); !end.empty()) {
    if (WindowSecond(end, "流程 %s 时间范围字段值格式错误,%s", id) <= now) {
      json::value ignored = json::object();
      try {
        data.Update(c, "flow", project, id, json::object{{"invalid", true}}, &ignored);
      } catch (const std::exception& e) {
        // Thrown from the handler, so it takes the place of the end-time refusal below; the flow
        // is refused either way.
        Fail("失效流程 %s 更新失败,%s", id, e);
      }
      Fail("流程 %s 的结束时间已到,不执行", id);
    }
  }
}

StartParams GetParams(const std::string& project, const std::string& user_id, const json::object& flow,
                      const std::string& trigger_type, const std::string& flow_type, json::object& data,
                      StartTimes& times) {
  const json::value* published = flow.if_contains("publishFlow");
  if (!published) Fail("流程配置为空");
  StartParams p;
  try {
    p.config = json::Marshal(*published);
  } catch (const std::exception& e) {
    Fail("流程配置序列化错误,%s", e);
  }
  const util::timex::Time started(util::timex::Instant(std::chrono::nanoseconds(times.Next())),
                                  util::timex::Zone::Local());
  // Both keys are set before data is copied into the variables below, otherwise the engine would
  // not receive them. They overwrite what the caller had under these names and stay in data even
  // if a later step throws.
  data["__triggerType__"] = trigger_type;
  data["__user__"] = user_id;

  const std::string id = TextOf(flow, "id");
  p.variables["#project"] = project;
  p.variables["#startTimestamp"] = util::timex::FormatRFC3339(started);
  p.variables["__notSaveJobLog__"] = FlagOf(flow, "notSaveLog");
  p.variables[id] = data;
  // A broken element is not sent as a start.
  try {
    p.element = ElementText(id, flow_type, flow.if_contains("settings"));
  } catch (const std::exception& e) {
    Fail("流程配置序列化错误,%s", e);
  }
  return p;
}

json::object StartRecord(const json::object& flow, json::value settings) {
  json::object r{{"id", TextOf(flow, "id")}, {"settings", std::move(settings)}};
  // Copied only when present: a flow without publishFlow must keep lacking it, because GetParams()
  // refuses on the missing key, not on a null.
  if (const json::value* v = flow.if_contains("notSaveLog")) r["notSaveLog"] = *v;
  if (const json::value* v = flow.if_contains("publishFlow")) r["publishFlow"] = *v;
  return r;
}

void StartFlow(const ctx::Context& c, platform::ops::Operations& engine, StartTimes& times,
               const std::string& project, const std::string& user_id, const json::object& flow,
               const std::string& trigger_type, const std::string& flow_type, json::object& data) {
  // Stays outside the try so that a parameter error keeps its own text and only a failing Run gets
  // the prefix.
  StartParams p = GetParams(project, user_id, flow, trigger_type, flow_type, data, times);
  try {
    engine.Run(c, project, p.config, p.element, json::value(std::move(p.variables)));
  } catch (const std::exception& e) {
    Fail("流程触发失败:%s", e);
  }
}

void FlowTriggers::StartLogged(const ctx::Context& c, const std::string& label, const std::string& project,
                               const std::string& user_id, json::object record, const std::string& trigger_type,
                               const std::string& flow_type, json::object& data) const {
  const logger::Logger log = logger::WithContext(c);
  try {
    StartFlow(c, *deps_.engine, *deps_.times, project, user_id, record, trigger_type, flow_type, data);
  } catch (const std::exception& e) {
    // The failure ends here, so the caller can go on to its next flow.
    log.Errorf("%s 推进到下一阶段失败,%v", label, e);
    return;
  }
  if (log.Enabled(logger::Level::kDebug)) log.Debugf("%s 推进到下一阶段成功", label);
}

}  // namespace flow::logic
