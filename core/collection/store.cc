#include "core/collection/store.h"

#include "lib/db/client.h"
#include "lib/entity/schema.h"

namespace collection::store {

namespace {

class SqlCollection : public Collection {
 public:
  SqlCollection(std::shared_ptr<db::Client> db, const Description& d) : db_(std::move(db)), d_(d), kind_(d.kind()) {}

  int64_t CountHolders(const ctx::Context& c, const std::string& project, const std::string& id,
                       const std::string& column, const std::string& value) const override {
    db::QueryOption q;
    // A dotted column is compared through the engine's JSON path form, which matches the
    // member's value as it stands, without pattern characters.
    q.filter = json::object{{"id", json::object{{"$ne", id}}}, {column, value}};
    return db_->Count(c, project, kind_.TableName(), std::move(q), &kind_.Table());
  }

  Found Query(const ctx::Context& c, const std::string& project, db::QueryOption option) const override {
    for (const auto& key : d_.listed) option.project[key] = 1;
    db::Holder h;
    h.type = &kind_.Table();
    Found out;
    out.count = db_->FindFilter(c, project, kind_.TableName(), std::move(option), &h);
    out.docs.reserve(h.rows.size());
    for (const auto& row : h.rows) out.docs.push_back(kind_.FromEntity(row));
    return out;
  }

  std::optional<json::object> Get(const ctx::Context& c, const std::string& project,
                                  const std::string& id) const override {
    entity::Row row;
    if (!db_->FindByID(c, project, kind_.TableName(), id, &row, &kind_.Table())) return std::nullopt;
    return kind_.FromEntity(row);
  }

  void Create(const ctx::Context& c, const std::string& project, const json::object& doc) override {
    std::vector<db::Record> rows{{kind_.ToEntity(doc), &kind_.Table()}};
    db_->Save(c, project, kind_.TableName(), &rows);
  }

  void Update(const ctx::Context& c, const std::string& project, const std::string& id,
              const json::object& doc) override {
    db::Record r{kind_.ToEntity(doc), &kind_.Table()};
    if (d_.variant == Variant::kOwn) {
      db_->UpdateByID(c, project, kind_.TableName(), id, r);
      return;
    }
    r.row.Set("id", id);
    db_->UpdateModel(c, project, kind_.TableName(), r);
  }

  void Replace(const ctx::Context& c, const std::string& project, const std::string& id,
               const json::object& doc) override {
    db::Record r{kind_.ToEntity(doc), &kind_.Table()};
    r.row.Set("id", id);
    if (d_.variant == Variant::kOwn) {
      db_->ReplaceByID(c, project, kind_.TableName(), id, r);
      return;
    }
    db_->ReplaceModel(c, project, kind_.TableName(), r);
  }

  void Delete(const ctx::Context& c, const std::string& project, const std::string& id) override {
    db_->DeleteByID(c, project, kind_.TableName(), id);
  }

 private:
  std::shared_ptr<db::Client> db_;
  const Description& d_;
  const entity::Schema& kind_;
};

}  // namespace

std::shared_ptr<Collection> NewCollection(std::shared_ptr<db::Client> db, const Description& description) {
  return std::make_shared<SqlCollection>(std::move(db), description);
}

}  // namespace collection::store
