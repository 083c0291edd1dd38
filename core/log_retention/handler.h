// The HTTP side of log retention: the plan routes of one task type ("/cleancycle" or
// "/archivecycle") with their one-time run, and the archived log ("/archivedlog").
#pragma once

#include <memory>
#include <string>

#include "core/log_retention/logic.h"
#include "lib/http/handlers.h"

namespace auth {
class Auther;
}

namespace log_retention::handler {

class Plans {
 public:
  Plans(std::shared_ptr<const logic::Cycle> cycle, std::shared_ptr<const auth::Auther> tokens, std::string task_type)
      : cycle_(std::move(cycle)), tokens_(std::move(tokens)), task_type_(std::move(task_type)) {}

  void Create(http::Context& c) const;
  void Query(http::Context& c) const;
  void Get(http::Context& c) const;
  void Update(http::Context& c) const;
  void Delete(http::Context& c) const;
  void RunOnce(http::Context& c) const;

 private:
  logic::Caller CallerOf(const http::Context& c) const;

  std::shared_ptr<const logic::Cycle> cycle_;
  std::shared_ptr<const auth::Auther> tokens_;
  std::string task_type_;
};

class ArchivedLog {
 public:
  ArchivedLog(std::shared_ptr<const logic::Cycle> cycle, std::shared_ptr<const auth::Auther> tokens)
      : cycle_(std::move(cycle)), tokens_(std::move(tokens)) {}

  void Query(http::Context& c) const;
  void Get(http::Context& c) const;
  void Restore(http::Context& c) const;
  void Delete(http::Context& c) const;

 private:
  std::shared_ptr<const logic::Cycle> cycle_;
  std::shared_ptr<const auth::Auther> tokens_;
};

}  // namespace log_retention::handler
