#include "core/setting/logic.h"

#include "core/setting/store.h"
#include "lib/crypto/random_id.h"
#include "lib/db/client.h"
#include "lib/entity/kinds.h"

namespace setting::logic {

namespace {

class StoredSetting : public Setting {
 public:
  explicit StoredSetting(std::shared_ptr<db::Client> db) : store_(std::move(db)) {}
  std::vector<json::object> Query(const ctx::Context& c, const std::string& project) const override {
    return store_.Query(c, project, {});
  }

 private:
  store::Setting store_;
};

}  // namespace

std::shared_ptr<Setting> NewSetting(std::shared_ptr<db::Client> db) {
  return std::make_shared<StoredSetting>(std::move(db));
}

void CreateByTx(const ctx::Context& c, db::SimpleClient& tx, const std::string& project, entity::Row* row) {
  const auto& kind = entity::SettingSchemaNoStruct();
  db::QueryOption all;
  all.filter = json::object{{"id", json::object{{"$ne", ""}}}};
  tx.DeleteFilter(c, project, kind.TableName(), std::move(all));
  if (row->Text("id").empty()) row->Set("id", crypto::NewObjectID());
  std::vector<db::Record> rows{{*row, &kind.Table()}};
  tx.Create(c, project, kind.TableName(), &rows);
}

}  // namespace setting::logic
