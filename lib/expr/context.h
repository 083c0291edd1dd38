// The evaluation context of flow template expressions: the request it stands in for, the
// flow variables, and where records and system variables are read. One context serves one
// conversion at a time; the caller owns it and stores it in the request context first.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "lib/context/context.h"
#include "lib/json/json.h"
#include "lib/util/time_value.h"

namespace script {
class Engine;
}

namespace expr {

// Reads of the record caches (tables, departments, users, records of a table, system
// variables). Failures throw; their text lands in the expression's error message.
class Records {
 public:
  virtual ~Records() = default;
  virtual json::value Table(const ctx::Context& c, std::string_view project, std::string_view id) = 0;
  virtual json::value Department(const ctx::Context& c, std::string_view project, std::string_view id) = 0;
  virtual json::value User(const ctx::Context& c, std::string_view project, std::string_view id) = 0;
  virtual json::value TableRecord(const ctx::Context& c, std::string_view project, std::string_view table,
                                  std::string_view id) = 0;
  // The value of the system variable (its record's "value"), unchanged.
  virtual json::value SystemVariableValue(const ctx::Context& c, std::string_view project, std::string_view id) = 0;
};

struct Context {
  ctx::Context context;              // the child that carries this context (StoreContext)
  std::shared_ptr<Records> records;  // the caches
  // The flow variables: a JSON object with "#project" and the outputs of earlier nodes.
  std::string variables;
  util::timex::Clock clock = util::timex::SystemNow;  // "now" of {{#$time}}
  util::timex::Zone zone = util::timex::Zone::Local();
  script::Engine* engine = nullptr;  // the service's script engine; script expressions need one
};

// A child of c that carries e; e->context becomes that child.
ctx::Context StoreContext(const ctx::Context& c, Context* e);
// The evaluation context c carries, or null.
Context* GetContext(const ctx::Context& c);
// The same, throwing when c carries none.
Context& MustGetContext(const ctx::Context& c);

}  // namespace expr
