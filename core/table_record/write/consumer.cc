/*
 * Drains the device-setting queue on a background thread and stores each well-formed item through
 * Create. The constructor opens the queue before starting the thread, Run pops until the queue
 * yields nothing more, and Stop sets the deadline, closes the queue and joins.
 */
#include "core/table_record/write/consumer.h"

#include <exception>
#include <utility>

#include "lib/context/context.h"
#include "lib/errors/errors.h"
#include "lib/log/logger.h"

namespace table_record::logic {

namespace {

std::string Text(const json::object& item, std::string_view key) {
  const json::value* v = item.if_contains(key);
  return v && v->is_string() ? std::string(v->get_string()) : std::string();
}

}  // namespace

Consumer::Consumer(Queue& queue, std::shared_ptr<const TableRecords> records, std::string root_user)
    : queue_(queue), records_(std::move(records)), root_user_(std::move(root_user)) {
  queue_.Open();  // writers are refused while no consumer reads
  thread_ = std::thread([this] { Run(); });
}

Consumer::~Consumer() { Stop(); }

void Consumer::Stop(std::chrono::milliseconds limit) {
  // Makes a repeated call harmless, such as the destructor's after an explicit Stop.
  if (!thread_.joinable()) return;
  // Written before the atomic flag, which Run reads first, so the thread sees the new deadline
  // once it sees `stopping_`.
  deadline_ = std::chrono::steady_clock::now() + limit;
  stopping_ = true;
  queue_.Close();
  thread_.join();
}

void Consumer::Run() {
  size_t dropped = 0;
  while (std::optional<json::object> item = queue_.Pop()) {
    // Checked between items: a write under way is not cut short, so Stop may take longer than its
    // limit.
    if (stopping_ && std::chrono::steady_clock::now() > deadline_) {
      ++dropped;
      continue;
    }
    Handle(std::move(*item));
  }
  if (dropped > 0) logger::Errorf("设备类型配置队列停止时丢弃 %d 项", dropped);
}

void Consumer::Handle(json::object item) const {
  const json::value* project = item.if_contains("projectID");
  const json::value* model = item.if_contains("tableId");
  const json::value* asset = item.if_contains("tableDataID");
  json::value* data = item.if_contains("data");
  if (!project || !project->is_string() || !model || !model->is_string() || !asset || !asset->is_string() || !data ||
      !data->is_object()) {
    logger::Warnf("设备类型配置队列丢弃格式错误的项: 项目 %s 表 %s 记录 %s", Text(item, "projectID"), Text(item, "tableId"),
                  Text(item, "tableDataID"));
    return;
  }
  Caller who;
  who.project = std::string(project->get_string());
  who.user_id = root_user_;
  who.request_type = "";
  // An exception leaving the thread's function would end the process.
  try {
    records_->Create(ctx::Background(), who, data->get_object());
  } catch (const std::exception& e) {
    logger::Errorf("存储项目 %s 表 %s 记录 %s 的设备类型配置失败 %s", who.project, std::string(model->get_string()),
                   std::string(asset->get_string()), errors::Detail(e));
  }
}

}  // namespace table_record::logic
