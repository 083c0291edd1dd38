// The configuration collections as other domains use them: the name rule of named records
// (sites follow it too) and the six operations of one collection (the backup).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/router/record_table.h"
#include "lib/context/context.h"
#include "lib/db/query_option.h"
#include "lib/json/json.h"

namespace collection::logic {

// A name blank after trimming is 400 / 120010002, a name other records hold (as
// `count_holders` counts them, asked only for a name that is not blank) 400 / 120010003
// "名称[%s]已被占用"; both with the field `field`.
void RefuseName(const std::string& name, const std::function<int64_t()>& count_holders, const char* field = "name");

using Page = router::RecordPage;

class Records {
 public:
  virtual ~Records() = default;
  // Fills the document's id when it has none.
  virtual void Create(const ctx::Context& c, const std::string& project, json::object& doc) const = 0;
  virtual void Update(const ctx::Context& c, const std::string& project, const std::string& id,
                      json::object doc) const = 0;
  virtual void Replace(const ctx::Context& c, const std::string& project, const std::string& id,
                       json::object doc) const = 0;
  // {} for an id no record has.
  virtual json::object Get(const ctx::Context& c, const std::string& project, const std::string& id) const = 0;
  virtual Page Query(const ctx::Context& c, const std::string& project, db::QueryOption option) const = 0;
  virtual void Delete(const ctx::Context& c, const std::string& project, const std::string& id) const = 0;
};

}  // namespace collection::logic
