#include "core/setting/logic.h"

#include "core/setting/store.h"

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

}  // namespace setting::logic
