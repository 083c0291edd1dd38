// The dashboard rows read from the project's "dashboard" table. So far the row by id
// alone (the login page's `notShowCode`); its user, model and record, and the reads by
// query option, come with the dashboard domain.
#pragma once

#include <memory>

#include "core/dashboard/reads.h"

namespace dashboard::store {

class Dashboard : public Reads {
 public:
  explicit Dashboard(std::shared_ptr<db::Client> db) : db_(std::move(db)) {}

  // The row; none of that id: the shared not-found error.
  entity::Row Get(const ctx::Context& c, const std::string& project, const std::string& id) const override;
  // Answers 501 until the dashboard domain lands.
  int64_t Query(const ctx::Context& c, const std::string& project, db::QueryOption query,
                std::vector<entity::Row>* rows) const override;

 private:
  std::shared_ptr<db::Client> db_;
};

}  // namespace dashboard::store
