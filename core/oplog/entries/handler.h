// The HTTP side of the log: request to log logic call to answer.
#pragma once

#include <memory>

#include "core/oplog/entries/logic_impl.h"
#include "lib/http/handlers.h"

namespace auth {
class Auther;
}

namespace oplog::handler {

class Log {
 public:
  Log(std::shared_ptr<const logic::LogEntries> entries, std::shared_ptr<const auth::Auther> tokens)
      : entries_(std::move(entries)), tokens_(std::move(tokens)) {}

  void Get(http::Context& c) const;
  void Query(http::Context& c) const;
  void Export(http::Context& c) const;
  void Create(http::Context& c) const;
  void Update(http::Context& c) const;
  void Replace(http::Context& c) const;
  void Delete(http::Context& c) const;
  void GetLogType(http::Context& c) const;

 private:
  // The rewrites of the log need the root user or an administrator: else 401 ErrNoPerm.
  void RequireAdministrator(const http::Context& c, const std::string& project) const;

  std::shared_ptr<const logic::LogEntries> entries_;
  std::shared_ptr<const auth::Auther> tokens_;
};

}  // namespace oplog::handler
