// The dynamic user record type: the fixed user columns with one text column per
// department-type table, built at run time; the table "user" migrated to it, and a record
// of it filled from a document.
#pragma once

#include <memory>
#include <string_view>

#include "lib/context/context.h"
#include "lib/entity/row.h"
#include "lib/entity/table.h"
#include "lib/json/json.h"

namespace db {
class Client;
}

namespace user::store {

class DeptTables;

class UserType {
 public:
  UserType(std::shared_ptr<db::Client> db, std::shared_ptr<const DeptTables> dept_tables);

  // The fixed user columns after one text column per department-type table; 400 when a
  // table id cannot serve as a column name (it must begin with a letter, hold letters,
  // digits and "_" only, and differ from every other column once upper-cased).
  entity::TableDesc UserStruct(const ctx::Context& c, std::string_view project) const;
  // Migrates the project's table "user" to the dynamic type: the columns it lacks are added.
  void ChangeUserStruct(const ctx::Context& c, std::string_view project);
  struct UserStructData {
    entity::TableDesc type;
    entity::Row row;
  };
  // A record of the type built for the document (a department-type column only for the
  // tables it names), filled from it; a value of another kind throws.
  UserStructData GetUserStructData(const ctx::Context& c, std::string_view project, json::object data) const;

 private:
  std::shared_ptr<db::Client> db_;
  std::shared_ptr<const DeptTables> dept_tables_;
};

}  // namespace user::store
