// Query "table": the project's models as documents, read twice — first for their feature
// lists, then with the feature columns those lists name — and trimmed to the projection.
#include <string>
#include <vector>

#include "core/acquisition/convention.h"
#include "core/acquisition/data_local_acquire.h"
#include "core/model/face/model_document.h"
#include "core/model/reads.h"
#include "lib/util/relation_keys.h"

namespace acquisition::logic {

namespace query_table_detail {
constexpr util::query::RelationKey kCreatorKey[] = {{"creatorId", "creator"}};
}  // namespace query_table_detail

using namespace query_table_detail;

int64_t DataLocalAcquire::QueryModels(const ctx::Context& c, std::string_view project, db::QueryOption option,
                                      Result result) {
  if (!option.filter.empty()) {
    util::query::MoveRelationIds(option.filter, kCreatorKey, option.project, util::query::PlainValue::kStays,
                                 util::query::NonList::kPassed);
    if (json::value* created = option.filter.if_contains("createTime")) ConditionTimesOrFail(*created);
  }
  json::object keep = option.project;
  keep["id"] = 1;
  keep["title"] = 1;

  // The first read only learns the feature lists of the page.
  db::QueryOption features_read = option;
  features_read.project = json::object{{"function", 1}};
  std::vector<entity::Row> rows;
  x_.models->Query(c, project, features_read, &rows);

  option.project = keep;
  option.project["function"] = 1;
  const json::object definition{{"id", ""}, {"function", model::logic::FeatureUnion(rows)}};
  std::vector<json::object> docs;
  WrapFailure([&] { return x_.models->QueryDynamic(c, project, option, definition, &docs); });
  json::array answer;
  for (auto& doc : docs) {
    model::logic::CleanModelDocument(doc, &keep);
    answer.emplace_back(std::move(doc));
  }
  Answer(answer, result);
  return 0;
}

}  // namespace acquisition::logic
