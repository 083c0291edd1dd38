// Records held in maps, in place of the record caches, for the tests of this folder.
#pragma once

#include <map>
#include <string>
#include <tuple>

#include "lib/errors/errors.h"
#include "lib/expr/context.h"

namespace expr {

class FakeRecords : public Records {
 public:
  using Key = std::pair<std::string, std::string>;  // project, id
  std::map<Key, json::value> tables, departments, users, system_variables;
  std::map<std::tuple<std::string, std::string, std::string>, json::value> records;  // project, table, id

  json::value Table(const ctx::Context&, std::string_view p, std::string_view id) override {
    return Find(tables, p, id, "no such table");
  }
  json::value Department(const ctx::Context&, std::string_view p, std::string_view id) override {
    return Find(departments, p, id, "no such department");
  }
  json::value User(const ctx::Context&, std::string_view p, std::string_view id) override {
    return Find(users, p, id, "no such user");
  }
  json::value TableRecord(const ctx::Context&, std::string_view p, std::string_view table,
                          std::string_view id) override {
    auto it = records.find({std::string(p), std::string(table), std::string(id)});
    if (it == records.end()) throw errors::Plain("no such record");
    return it->second;
  }
  json::value SystemVariableValue(const ctx::Context&, std::string_view p, std::string_view id) override {
    return Find(system_variables, p, id, "no such system variable");
  }

 private:
  static json::value Find(const std::map<Key, json::value>& m, std::string_view p, std::string_view id,
                          const char* missing) {
    auto it = m.find({std::string(p), std::string(id)});
    if (it == m.end()) throw errors::Plain(missing);
    return it->second;
  }
};

}  // namespace expr
