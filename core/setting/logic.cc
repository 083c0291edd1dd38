#include "core/setting/logic.h"

#include "core/frame/errors.h"
#include "core/setting/logic_impl.h"
#include "core/setting/face/settings_insert.h"
#include "core/setting/store.h"
#include "lib/crypto/random_id.h"
#include "lib/db/client.h"
#include "lib/entity/credential.h"
#include "lib/entity/kinds.h"
#include "lib/errors/response_error.h"

namespace setting::logic {

namespace {

class StoredSetting : public Setting {
 public:
  explicit StoredSetting(std::shared_ptr<store::Setting> store) : store_(std::move(store)) {}
  std::vector<json::object> Query(const ctx::Context& c, const std::string& project) const override {
    return store_->Query(c, project, {});
  }

 private:
  std::shared_ptr<store::Setting> store_;
};

}  // namespace

std::shared_ptr<Setting> NewSetting(std::shared_ptr<db::Client> db, std::shared_ptr<const entity::CredentialKey> key) {
  return std::make_shared<StoredSetting>(store::NewSetting(std::move(db), std::move(key)));
}

std::shared_ptr<Document> NewDocument(std::shared_ptr<db::Client> db, std::shared_ptr<const entity::CredentialKey> key,
                                      std::shared_ptr<const store::Dependency> dependency, std::string warningkind) {
  return std::make_shared<Reads>(store::NewSetting(std::move(db), std::move(key)), std::move(dependency),
                                 std::move(warningkind));
}

void CreateByTx(const ctx::Context& c, db::SimpleClient& tx, const std::string& project, entity::Row* row) {
  if (row == nullptr) throw errors::New400Response(frame::codes::kNoRow, "");
  const auto& kind = entity::SettingSchemaNoStruct();
  db::QueryOption all;
  all.filter = json::object{{"id", json::object{{"$ne", ""}}}};
  tx.DeleteFilter(c, project, kind.TableName(), std::move(all));
  if (row->Text("id").empty()) row->Set("id", crypto::NewObjectID());
  std::vector<db::Record> rows{{*row, &kind.Table()}};
  tx.Create(c, project, kind.TableName(), &rows);
}

}  // namespace setting::logic
