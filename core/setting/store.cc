/*
 * Reads and writes settings rows through the SQL client and converts between rows and JSON
 * documents, with credentials encrypted in the row. Both reads go through Read and differ in the
 * schema they convert with. Put replaces the row through CreateByTx, which also serves callers
 * that bring their own transaction, while Patch updates single columns of a row that exists.
 * StoredRows narrows the store to a plain read for other domains.
 */
#include "core/setting/store.h"

#include "core/setting/face/settings_insert.h"
#include "core/setting/reads.h"
#include "lib/crypto/random_id.h"
#include "lib/db/client.h"
#include "lib/db/write_repair.h"
#include "lib/entity/credential.h"
#include "lib/entity/kinds.h"
#include "lib/errors/response_error.h"
#include "lib/errors/steps.h"

namespace setting::store {

namespace {

// Static, because Key returns a reference that must outlive the call.
const entity::CredentialKey& NoKey() {
  static const entity::CredentialKey none;
  return none;
}

class SqlSetting : public Setting {
 public:
  SqlSetting(std::shared_ptr<db::Client> db, std::shared_ptr<const entity::CredentialKey> key)
      : db_(std::move(db)), key_(std::move(key)) {}

  std::vector<json::object> Query(const ctx::Context& c, const std::string& project,
                                  db::QueryOption option) const override {
    return Read(c, project, std::move(option), entity::SettingSchema()).docs;
  }

  Rows Documents(const ctx::Context& c, const std::string& project, db::QueryOption option) const override {
    return Read(c, project, std::move(option), entity::SettingSchemaNoStruct());
  }

  void Put(const ctx::Context& c, const std::string& project, const json::object& doc, int64_t failure) override {
    const auto& kind = entity::SettingSchemaNoStruct();
    // Converted outside the transaction and outside Written, so a document that does not convert
    // throws its own error and deletes nothing.
    const entity::Row row = kind.ToEntity(doc, Key());
    Written(failure, [&] {
      db::WriteRepairingOnce(*db_, c, project, {&kind}, db::RepairColumns::kYes, [&] {
        db_->Transaction([&](db::SimpleClient& tx) {
          // The write may run a second time after a repair, and CreateByTx may set an id on its
          // row, so each run starts from a fresh copy.
          entity::Row copy = row;
          CreateByTx(c, tx, project, &copy);
        });
      });
    });
  }

  void Patch(const ctx::Context& c, const std::string& project, const std::string& id, const json::object& values,
             const std::vector<std::string>& cleared, int64_t failure) override {
    const auto& kind = entity::SettingSchemaNoStruct();
    const entity::Row converted = kind.ToEntity(values, Key());
    const entity::Row defaults = kind.NewRow();
    db::Record write;  // untyped: exactly these columns, NULL included
    for (const auto& member : values) {
      const entity::Value& v = converted.Get(member.key());
      // A required text given empty converts to its default and is not written.
      const auto* text = std::get_if<std::string>(&v);
      // For {"layout":""} the converted text is empty and equals the column's default, so the
      // stored layout stays. Values such as false or a filled text are written.
      if (entity::IsNull(v) || (text && text->empty() && defaults.Get(member.key()) == v)) continue;
      write.row.Set(member.key(), v);
    }
    // Set apart from the loop above, which skips null values and so could not clear a column.
    for (const auto& column : cleared) write.row.Set(column, entity::Value());
    // An update with no columns is not sent; a patch of {"layout":""} alone ends here.
    if (write.row.values.empty()) return;
    Written(failure, [&] { db_->Update(c, project, kind.TableName(), db::Param(std::string(id)), write); });
  }

 private:
  template <class F>
  static void Written(int64_t failure, F&& write) {
    if (failure == 0) return write();
    errors::WithCode(failure, [&] {
      write();
    });
  }

  const entity::CredentialKey& Key() const { return key_ ? *key_ : NoKey(); }

  Rows Read(const ctx::Context& c, const std::string& project, db::QueryOption option,
            const entity::Schema& kind) const {
    db::Holder holder;
    holder.type = &kind.Table();
    Rows out;
    out.count = db_->FindFilter(c, project, kind.TableName(), std::move(option), &holder);
    out.docs.reserve(holder.rows.size());
    for (const auto& row : holder.rows) out.docs.push_back(kind.FromEntity(row, Key()));
    return out;
  }

  std::shared_ptr<db::Client> db_;
  std::shared_ptr<const entity::CredentialKey> key_;
};

}  // namespace

std::shared_ptr<Setting> NewSetting(std::shared_ptr<db::Client> db, std::shared_ptr<const entity::CredentialKey> key) {
  return std::make_shared<SqlSetting>(std::move(db), std::move(key));
}

namespace {

class StoredRows : public SettingRows {
 public:
  explicit StoredRows(std::shared_ptr<Setting> store) : store_(std::move(store)) {}
  std::vector<json::object> Query(const ctx::Context& c, const std::string& project) const override {
    return store_->Query(c, project, {});
  }

 private:
  std::shared_ptr<Setting> store_;
};

}  // namespace

std::shared_ptr<SettingRows> NewSettingRows(std::shared_ptr<db::Client> db,
                                            std::shared_ptr<const entity::CredentialKey> key) {
  return std::make_shared<StoredRows>(NewSetting(std::move(db), std::move(key)));
}

void CreateByTx(const ctx::Context& c, db::SimpleClient& tx, const std::string& project, entity::Row* row) {
  if (row == nullptr) throw errors::New400Response(120050015, "");
  const auto& kind = entity::SettingSchemaNoStruct();
  db::QueryOption all;
  all.filter = json::object{{"id", json::object{{"$ne", ""}}}};
  // Deletes before it inserts: the new row may carry the id of the old one, and in the other order
  // the filter would match the new row as well.
  tx.DeleteFilter(c, project, kind.TableName(), std::move(all));
  // Set on the caller's row, so the caller can read the new id after the write.
  if (row->Text("id").empty()) row->Set("id", crypto::NewObjectID());
  std::vector<db::Record> rows{{*row, &kind.Table()}};
  tx.Create(c, project, kind.TableName(), &rows);
}

}  // namespace setting::store
