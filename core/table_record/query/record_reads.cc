// The record query as other domains read per-asset records.
#include <utility>

#include "core/table_record/logic.h"
#include "core/table_record/query/store.h"

namespace table_record::logic {

namespace {

// Adapts the store's record query to the RecordReads interface, so callers depend on that
// interface and not on the store.
class StoreRecordReads : public RecordReads {
 public:
  explicit StoreRecordReads(std::shared_ptr<const store::RecordQuery> query) : query_(std::move(query)) {}
  // The option is passed on by reference, so any change the store makes to it reaches the caller.
  Found Query(const ctx::Context& c, const std::string& project, const std::string& archive, db::QueryOption& option,
              const json::object& model) const override {
    store::RecordPage page = query_->Query(c, project, archive, option, model);
    return Found{page.count, std::move(page.records)};
  }

 private:
  std::shared_ptr<const store::RecordQuery> query_;
};

}  // namespace

// The record query is built here and held only by the adapter, so it lives as long as the returned
// pointer is shared.
std::shared_ptr<const RecordReads> NewRecordReads(std::shared_ptr<db::Client> db,
                                                  std::shared_ptr<model::store::RecordLayouts> layouts,
                                                  std::shared_ptr<const model::store::Reads> models) {
  return std::make_shared<StoreRecordReads>(
      std::make_shared<store::RecordQuery>(std::move(db), std::move(layouts), std::move(models)));
}

}  // namespace table_record::logic
