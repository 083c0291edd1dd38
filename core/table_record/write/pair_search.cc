/*
 * Query compares the call with the one shape it serves, reads the matching ids from the store and
 * wraps each in an object holding only "id". The object keeps no state between calls.
 */
#include "core/table_record/write/pair_search.h"

#include <utility>

#include "core/table_record/store/store.h"
#include "lib/errors/response_error.h"

namespace table_record::logic {

PairSearch::PairSearch(std::shared_ptr<const store::TableRecord> store, std::string root_user)
    : store_(std::move(store)), root_user_(std::move(root_user)) {}

Found PairSearch::Query(const ctx::Context& c, const std::string& project, const std::string& archive,
                        const std::string& user_id, db::QueryOption& option) const {
  const json::value* model = option.filter.if_contains("tableInfoId");
  const json::value* asset = option.filter.if_contains("tableDataId");
  // An empty root user serves nobody, even a caller whose own id is empty. Size 2 with both keys
  // found rules out a further condition.
  const bool served = !root_user_.empty() && user_id == root_user_ && archive.empty() && option.filter.size() == 2 &&
                      model && model->is_string() && asset && asset->is_string() && option.project.empty() &&
                      option.sort.empty() && !option.limit && !option.skip;
  if (!served) throw errors::NewResponse(501, 501, nullptr, "表记录查询尚未提供");
  Found out;
  for (std::string& id : store_->IdsOfPair(c, project, std::string(model->get_string()), std::string(asset->get_string()))) {
    out.records.push_back(json::object{{"id", std::move(id)}});
  }
  // No limit or skip gets this far, so the records returned are the full count.
  out.count = static_cast<int64_t>(out.records.size());
  return out;
}

}  // namespace table_record::logic
