// The data access of dashboard versions: the rows of "dashboard_draft" with their creator
// and dashboard, and the dashboards a user's record filters admit. The only files of the
// domain that name the SQL client.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/kit/record_store.h"
#include "lib/context/context.h"
#include "lib/db/flat_rows.h"
#include "lib/db/query_option.h"
#include "lib/entity/related_once.h"
#include "lib/entity/row.h"
#include "lib/json/json.h"

namespace db {
class Client;
}

namespace dashboard_version::store {

struct Page {
  int64_t count = 0;  // all matches when the option sets "withCount", else 0
  std::vector<entity::Row> rows;
  entity::PageRelated related;  // "user" and "dashboard", each row once
};

// A page read flat: the versions' own columns as one table, the related rows apart.
struct FlatPage {
  int64_t count = 0;  // as Page's
  db::FlatRows rows;
  entity::PageRelated related;
};

// One entry of a user's record filters: a whole model, or some of its records.
struct RecordGrant {
  std::string model;
  std::vector<std::string> records;
  bool all = false;
};

// The writes are kit::RowWrites', the creation time kept as stored (the current time
// when a write inserts).
class Versions : public kit::RowWrites {
 public:

  // The row with its creator under related["user"] (without the password) and its
  // dashboard under related["dashboard"], each an empty row when gone; an empty row when
  // no version has the id.
  virtual entity::Row Get(const ctx::Context& c, std::string_view project, std::string_view id) const = 0;
  // The rows of the option, "id" always projected and "uid" never. Projection keys "user"
  // and "dashboard" (alone or with ".<field>") read that column and the related rows with
  // "id", "name" and the fields into the page apart, one read per kind (400/120050011
  // creators, 120050016 dashboards, wrapping the cause).
  virtual Page Query(const ctx::Context& c, std::string_view project, db::QueryOption option) const = 0;
  // Query with the rows read flat, the same statements run; nothing read (nullopt) for an
  // option without body, whose count Query gives.
  virtual std::optional<FlatPage> QueryFlat(const ctx::Context& c, std::string_view project,
                                            db::QueryOption option) const = 0;

  // The ids of the dashboards of a granted model (and, unless the whole model is granted,
  // of one of its granted records).
  virtual std::vector<std::string> DashboardsOf(const ctx::Context& c, std::string_view project,
                                                const std::vector<RecordGrant>& grants) const = 0;
};

// The record ids of a filter entry as the texts the dashboards' record column holds.
std::vector<std::string> RecordIdTexts(const json::array& ids);

std::shared_ptr<Versions> NewVersions(std::shared_ptr<db::Client> db);

}  // namespace dashboard_version::store
