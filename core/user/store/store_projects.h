// A project's tables as the registration makes them, and the projects that hold users.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/context/context.h"

namespace db {
class Client;
class SimpleClient;
struct TableSpec;
}  // namespace db

namespace user::store {

// The fixed tables of a project with their record types, in the order a new project gets
// them ("safezone" is not among them: registration prepares it on its own).
const std::vector<db::TableSpec>& ProjectTables();

class Projects {
 public:
  explicit Projects(std::shared_ptr<db::Client> db);

  // Creates the project's database and every fixed table of a project, in order.
  void InitTable(const ctx::Context& c, std::string_view project);
  // Brings the tables a registration writes beside the fixed ones ("safezone" and the
  // project registration) in line with their record types.
  void PrepareRegistration(const ctx::Context& c, std::string_view project);
  // The registration of the project through the caller's transaction: from its commit on
  // the project exists for the service.
  static void RegisterProjectByTx(const ctx::Context& c, db::SimpleClient& tx, std::string_view project);
  // The number of users of the project; a missing project or table fails as the read does.
  int64_t CountUsers(const ctx::Context& c, std::string_view project) const;
  // The projects holding a registration or, registered before registrations were written,
  // a user table.
  std::vector<std::string> ProjectsWithUsers() const;

 private:
  std::shared_ptr<db::Client> db_;
};

}  // namespace user::store
