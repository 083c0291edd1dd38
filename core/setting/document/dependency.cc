/*
 * Fetches a JSON document from the operations service and publishes it to reader threads. Start
 * fetches once and then registers the repeating job, and each run passes the result of
 * QueryDependency to the holder. A failed fetch throws before Set is reached, which is why the
 * former document stays.
 */
#include "core/setting/document/dependency.h"

#include <boost/algorithm/string/trim.hpp>

#include "core/setting/errors.h"
#include "lib/cron/scheduler.h"
#include "lib/errors/errors.h"
#include "lib/errors/response_error.h"
#include "lib/errors/steps.h"
#include "lib/http_client/client.h"
#include "lib/log/go_on.h"
#include "lib/log/logger.h"

namespace setting::logic {

namespace {
}

std::shared_ptr<const json::object> DependencyHolder::Get() const {
  std::lock_guard<std::mutex> lock(mu_);
  return doc_;
}

void DependencyHolder::Set(json::object doc) {
  // Built before the lock is taken. After the swap it holds the former document, which is released
  // only after the lock, so readers do not wait for either.
  auto fresh = std::make_shared<const json::object>(std::move(doc));
  std::lock_guard<std::mutex> lock(mu_);
  doc_.swap(fresh);
}

std::chrono::seconds OperationTimeout(int64_t seconds) {
  return std::chrono::seconds(seconds > 0 ? seconds : 10);
}

json::object QueryDependency(http_client::Client& http, const OperationService& service) {
  http_client::Response answer;
  json::value doc;
  errors::WithCode(codes::kDependencyFailure, [&] {
    http_client::Request request;
    request.url = service.address + "/api/dependencies";
    request.timeout = service.timeout;
    answer = http.Do(request);
    // Parsed inside the step so that a syntax error carries the same code as a transport failure.
    if (answer.status >= 200 && answer.status <= 204) doc = json::Parse(answer.body);
  });
  // Must come before the object check: for a 500 the document is still null, and the answer's body
  // would be lost behind the "no JSON document" message.
  if (answer.status < 200 || answer.status > 204) {
    throw errors::New400Response(codes::kDependencyFailure, "%s", boost::algorithm::trim_copy(answer.body));
  }
  if (!doc.is_object()) {
    throw errors::Wrap400Err(std::make_exception_ptr(std::runtime_error("the dependency list is no JSON document")),
                             codes::kDependencyFailure);
  }
  return std::move(doc.get_object());
}

DependencyRefresh::DependencyRefresh(std::shared_ptr<DependencyHolder> holder, OperationService service,
                                     std::shared_ptr<http_client::Client> http)
    : holder_(std::move(holder)), service_(std::move(service)), http_(std::move(http)) {}

void DependencyRefresh::Start(cron::Scheduler& scheduler) {
  if (service_.address.empty()) {
    logger::Infof("未配置运维服务地址(Operation.Address)，不查询运维依赖关系");
    // Leaves scheduler_ null, so a later Stop does nothing.
    return;
  }
  // At start the list stays absent until the job fetches it.
  logger::GoOn(logger::Level::kWarn, "启动时查询运维依赖关系失败:%s",
               [&] { holder_->Set(QueryDependency(*http_, service_)); });
  // A plain pointer: the scheduler must still exist when Stop is called.
  scheduler_ = &scheduler;
  // The job shares ownership of this object, so Start works only on an instance held by a
  // shared_ptr.
  job_ = scheduler.AddFunc("@every 60s", [self = shared_from_this()] { self->Refresh(); });
}

void DependencyRefresh::Stop() {
  if (scheduler_) scheduler_->Remove(job_);
  // Makes a second Stop harmless, as the job is not removed twice.
  scheduler_ = nullptr;
}

void DependencyRefresh::Refresh() {
  try {
    holder_->Set(QueryDependency(*http_, service_));
  } catch (...) {
    logger::Errorf("查询运维依赖关系错误,%v", errors::Text(std::current_exception()));
  }
}

}  // namespace setting::logic
