// The projects that exist for the service: those registered with POST
// "/core/register/admin", which writes the project's registration row. Every request and
// call naming another project is refused before anything is read or counted.
//
// Known projects are held in memory, so that the check of a request costs a look-up in a
// set; a project not known yet is looked for in the store once per request until it is
// found (another instance may have registered it), and kept from then on.
#pragma once

#include <memory>
#include <shared_mutex>
#include <string>
#include <unordered_set>
#include <vector>

namespace db {
class Client;
}

namespace auth {

class RegisteredProjects {
 public:
  RegisteredProjects(std::shared_ptr<db::Client> db, std::string root_user);

  // Whether the project was registered. A project registered before registrations were
  // written counts when its own tables hold the root user. Read failures other than a
  // missing table throw.
  bool Exists(const std::string& project) const;
  // Every registered project, "default" first and the others in name order: the projects
  // (SQLite files, PostgreSQL schemas, MySQL databases) holding a registration or users'
  // table, each counted as Exists counts it. Read failures throw.
  std::vector<std::string> List() const;

 private:
  bool Stored(const std::string& project) const;

  std::shared_ptr<db::Client> db_;
  std::string root_user_;
  mutable std::shared_mutex mu_;
  mutable std::unordered_set<std::string> known_;
};

}  // namespace auth
