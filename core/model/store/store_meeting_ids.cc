// The models made before their ids were held to the Redis key rule: a pair whose record
// keys meet shares cached records, so start-up names them for the operator to move one.
#include "core/model/store/store_unique_fields.h"

#include <string>
#include <vector>

#include "core/model/store/store_support.h"
#include "lib/db/client.h"
#include "lib/entity/kinds.h"
#include "lib/errors/errors.h"
#include "lib/log/logger.h"
#include "lib/naming/store_names.h"

namespace model::store {

void UniqueFields::WarnMeetingIds() const {
  try {
    for (const std::string& project : db_.ProjectsHolding(support::kTable)) {
      std::vector<std::string> ids;
      for (const auto& row : support::ReadKind(db_, ctx::Background(), project, entity::TableSchema(), {},
                                               json::object{{"id", 1}})) {
        ids.push_back(row.Text("id"));
      }
      for (const auto& [id, meets] : naming::MeetingModelIds(ids)) {
        logger::Warnf("项目 %s 的模型 %s 与 %s 的缓存键相混, 请改用其他模型标识", project, id, meets);
      }
    }
  } catch (...) {
    logger::Errorf("模型标识检查失败: %s", errors::Text(std::current_exception()));
  }
}

}  // namespace model::store
