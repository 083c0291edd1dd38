// Fields of the record table whose column changes kind between the stored and the new
// definition keep their values.
#pragma once

#include <string>
#include <string_view>

#include "lib/json/json.h"

namespace db {
class Client;
}

namespace model::store {

class FieldKinds {
 public:
  explicit FieldKinds(db::Client& db);

  // CheckFieldKinds, before the model row is written, refuses with 400 /
  // model::codes::kValuesWouldBeLost (the field named, data {"field", "count"}) when stored values
  // would not convert; ChangeFieldKinds converts them once it is written.
  void CheckFieldKinds(std::string_view project, const std::string& table, const json::object& stored_definition,
                       const json::object& definition) const;
  void ChangeFieldKinds(std::string_view project, const std::string& table, const json::object& stored_definition,
                        const json::object& definition) const;

 private:
  db::Client& db_;
};

}  // namespace model::store
