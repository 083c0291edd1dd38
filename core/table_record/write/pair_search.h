// A narrow record search, which the tests bind where the service binds the record query:
// it serves only what the record creation asks of it, the root user's search for the
// record of one model and asset (a filter of exactly "tableInfoId" and "tableDataId" on the
// live table), by one read of "table_record"; every other call answers 501.
#pragma once

#include <memory>
#include <string>

#include "core/table_record/logic.h"

namespace table_record::store {
class TableRecord;
}

namespace table_record::logic {

class PairSearch : public Search {
 public:
  PairSearch(std::shared_ptr<const store::TableRecord> store, std::string root_user);
  Found Query(const ctx::Context& c, const std::string& project, const std::string& archive,
              const std::string& user_id, db::QueryOption& option) const override;

 private:
  std::shared_ptr<const store::TableRecord> store_;
  std::string root_user_;
};

}  // namespace table_record::logic
