// Sites as other parts of the service use them (the backup): the six operations of the
// portal sites of a project.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lib/context/context.h"
#include "lib/db/query_option.h"
#include "lib/json/json.h"

namespace site::logic {

struct Page {
  int64_t count = 0;  // all matches when the option sets "withCount", else 0
  std::vector<json::object> docs;
};

class Sites {
 public:
  virtual ~Sites() = default;
  // Fills the document's id when it has none.
  virtual void Create(const ctx::Context& c, const std::string& project, json::object& doc) const = 0;
  // Changes the columns the document gives a value; an unknown id changes nothing.
  virtual void Update(const ctx::Context& c, const std::string& project, const std::string& id,
                      json::object doc) const = 0;
  // Writes the whole site, keeping its creation time; an unknown id is ErrNotFound.
  virtual void Replace(const ctx::Context& c, const std::string& project, const std::string& id,
                       json::object doc) const = 0;
  // {} for an id no site has.
  virtual json::object Get(const ctx::Context& c, const std::string& project, const std::string& id) const = 0;
  // Relation keys of the filter ("dashboardId", "themeId", "theme.<field>", ...) at its four
  // places become conditions and projections of the related records.
  virtual Page Query(const ctx::Context& c, const std::string& project, db::QueryOption option) const = 0;
  // The site with its dashboards, their model links and favourites; an unknown id is
  // ErrNotFound.
  virtual void Delete(const ctx::Context& c, const std::string& project, const std::string& id) const = 0;
};

}  // namespace site::logic
