#include <vector>

#include "core/oplog/logic.h"
#include "core/oplog/settings_read.h"
#include "lib/crypto/random_id.h"
#include "lib/db/client.h"
#include "lib/entity/kinds.h"
#include "lib/errors/response_error.h"

namespace oplog::logic {

namespace {

class StoredLog : public Log {
 public:
  explicit StoredLog(std::shared_ptr<db::Client> db) : db_(std::move(db)) {}

  void Create(const ctx::Context& c, std::string_view project, entity::Row* row) const override {
    if (row == nullptr) throw errors::New400Response(120050015, "");
    if (row->Text("id").empty()) row->Set("id", crypto::NewObjectID());
    if (!TypeIsSaved(c, project, row->Text("type"), *db_)) return;
    const auto& kind = entity::LogSchema();
    std::vector<db::Record> rows{{*row, &kind.Table()}};
    db_->Save(c, project, kind.TableName(), &rows);
  }

  std::optional<json::object> Get(const ctx::Context& c, std::string_view project,
                                  std::string_view id) const override {
    const auto& kind = entity::LogSchema();
    std::optional<entity::Row> row = ReadOne(c, project, kind, id);
    if (!row) return std::nullopt;
    // The acting and operated users as their documents, without their secrets.
    for (const char* relation : {"user", "userops"}) {
      const std::string user_id = row->Text(relation);
      if (user_id.empty()) continue;
      if (auto user = ReadOne(c, project, entity::UserSchema(), user_id)) row->SetRelated(relation, std::move(*user));
    }
    return kind.FromEntity(*row);
  }

 private:
  // A missing table reads as no row.
  std::optional<entity::Row> ReadOne(const ctx::Context& c, std::string_view project, const entity::Schema& kind,
                                     std::string_view id) const {
    db::Holder h;
    h.type = &kind.Table();
    db::QueryOption q;
    q.filter = json::object{{"id", id}};
    db_->FindFilter(c, project, kind.TableName(), std::move(q), &h);
    if (h.rows.empty()) return std::nullopt;
    return std::move(h.rows.front());
  }

  std::shared_ptr<db::Client> db_;
};

}  // namespace

std::shared_ptr<Log> NewLog(std::shared_ptr<db::Client> db) { return std::make_shared<StoredLog>(std::move(db)); }

}  // namespace oplog::logic
