// The HTTP side of the periodic plans, "/core/backupCycle": each handler reads the request,
// calls one member of the plans' logic and answers; the route table says who may call.
#pragma once

#include <memory>

#include "core/backup/cycle_logic.h"

namespace auth {
class Auther;
}
namespace http {
class Context;
}

namespace backup::handler {

class BackupCycle {
 public:
  BackupCycle(std::shared_ptr<const cycle::BackupCycle> plans, std::shared_ptr<const auth::Auther> tokens)
      : plans_(std::move(plans)), tokens_(std::move(tokens)) {}

  void Create(http::Context& c) const;
  void Delete(http::Context& c) const;
  void Update(http::Context& c) const;
  void Get(http::Context& c) const;
  void Query(http::Context& c) const;

 private:
  std::shared_ptr<const cycle::BackupCycle> plans_;
  std::shared_ptr<const auth::Auther> tokens_;
};

}  // namespace backup::handler
