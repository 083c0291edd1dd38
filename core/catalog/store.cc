#include "core/catalog/reads.h"

#include "lib/db/client.h"
#include "lib/entity/kinds.h"
#include "lib/log/logger.h"

namespace catalog::store {

namespace {

// The related row, or none when it is gone or cannot be read.
bool ReadRelated(db::Client& db, const ctx::Context& c, std::string_view project, const entity::Schema& kind,
                 const std::string& id, entity::Row* out) {
  if (id.empty()) return false;
  try {
    return db.FindByID(c, project, kind.TableName(), id, out, &kind.Table());
  } catch (const std::exception& e) {
    logger::Debugf("目录关联记录读取失败: %s", e.what());
    return false;
  }
}

class SqlReads : public Reads {
 public:
  explicit SqlReads(std::shared_ptr<db::Client> db) : db_(std::move(db)) {}

  entity::Row Get(const ctx::Context& c, std::string_view project, std::string_view id) const override {
    const entity::Schema& kind = entity::CatalogSchema();
    entity::Row row;
    if (!db_->FindByID(c, project, kind.TableName(), std::string(id), &row, &kind.Table())) return {};
    entity::Row related;
    if (ReadRelated(*db_, c, project, entity::UserSchema(), row.Text("user"), &related)) {
      related.values.erase("password");
      related.values.erase("oldPwdList");
      row.SetRelated("user", std::move(related));
    }
    related = {};
    if (ReadRelated(*db_, c, project, entity::SiteSchema(), row.Text("site"), &related)) {
      row.SetRelated("site", std::move(related));
    }
    related = {};
    if (ReadRelated(*db_, c, project, kind, row.Text("parent"), &related)) {
      try {
        row.carried["parentObj"] = kind.FromEntity(related);
      } catch (const std::exception& e) {
        logger::Debugf("目录父级转换失败: %s", e.what());
      }
    }
    return row;
  }

 private:
  std::shared_ptr<db::Client> db_;
};

}  // namespace

std::shared_ptr<Reads> NewReads(std::shared_ptr<db::Client> db) { return std::make_shared<SqlReads>(std::move(db)); }

}  // namespace catalog::store
