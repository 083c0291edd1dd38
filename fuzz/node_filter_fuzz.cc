// The texts the permission logic reads from outside: a cached node filter, and a caller's
// query option to which the permission alternatives are added. A node filter is read or
// refused with std::invalid_argument; a query option gets the alternatives or is refused
// with the service's own error, and when it gets them, its filter still binds the
// permission's value whatever else the caller wrote.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "core/permission/filter/filter_entry.h"
#include "core/permission/filter/logic_support.h"
#include "fuzz/check.h"
#include "fuzz/input.h"
#include "fuzz/quiet_log.h"
#include "lib/db/condition.h"
#include "lib/errors/response_error.h"
#include "lib/json/json.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::QuietLog();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(fuzz::Text(data, size));
  json::value v;
  try {
    v = json::Parse(text);
  } catch (const std::invalid_argument&) {
    return 0;
  }
  try {
    permission::logic::NodeFilter filter = permission::logic::NodeFilterFromJson(v);
    fuzz::Check(permission::logic::NodeFilterFromJson(permission::logic::ToJson(filter)) == filter,
                "a node filter reads back what it wrote", text);
  } catch (const std::invalid_argument&) {
  }
  if (!v.is_object()) return 0;
  const std::string marker = "permission-creator-7f3a";
  for (db::Dialect d : {db::Dialect::kMySQL, db::Dialect::kPostgres, db::Dialect::kSQLite}) {
    json::object query = v.get_object();
    try {
      permission::logic::detail::AddAlternatives(query, json::array{json::object{{"creator", marker}}}, d);
    } catch (const errors::ResponseError&) {
      continue;
    }
    const db::Sql where = db::ConditionTranslator(d).Translate(query.at("filter").as_object());
    const bool bound = std::any_of(where.params.begin(), where.params.end(), [&](const db::Param& p) {
      const auto* s = std::get_if<std::string>(&p);
      return s != nullptr && *s == marker;
    });
    fuzz::Check(bound, "the permission condition stands in the translated filter", text);
  }
  return 0;
}
