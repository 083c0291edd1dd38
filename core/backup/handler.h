// The HTTP side of backups: "/core/backup" (exports, restores, records), the task manager
// "/core/taskmanager" and "/core/configDb". Each reads the request, calls one logic member
// and answers; the route table says who may call.
#pragma once

#include <memory>

#include "core/backup/logic_impl.h"
#include "core/kit/record_group.h"

namespace auth {
class Auther;
}

namespace backup::handler {

class Backup {
 public:
  Backup(std::shared_ptr<const logic::Backup> backups, std::shared_ptr<const auth::Auther> tokens)
      : backups_(std::move(backups)), tokens_(std::move(tokens)) {}

  void Export(http::Context& c) const;
  void Import(http::Context& c) const;
  void Query(http::Context& c) const;
  void Get(http::Context& c) const;
  void Update(http::Context& c) const;
  void Delete(http::Context& c) const;
  void Upload(http::Context& c) const;
  void Download(http::Context& c) const;

 private:
  logic::Caller CallerOf(const http::Context& c) const;

  std::shared_ptr<const logic::Backup> backups_;
  std::shared_ptr<const auth::Auther> tokens_;
};

using TaskManager = kit::RecordGroup<task::TaskManager>;

// "/core/configDb": the configuration collections, of which this version keeps none.
class ConfigDb {
 public:
  void CollectionNames(http::Context& c) const;
  void Download(http::Context& c) const;
  void Upload(http::Context& c) const;
};

}  // namespace backup::handler
