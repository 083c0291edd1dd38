/*
 * Forwards each record write to a free function of this namespace, handing it the one Pieces
 * object that the constructor builds from Deps. The members add no checks or error handling of
 * their own, so results and exceptions of a flow reach the caller unchanged. Drop and turns() run
 * no flow and reach into the pieces directly. ModelScope stands apart and only fills the input
 * that names a project, table and user.
 */
#include "core/record/write/writes.h"

#include <utility>

#include "core/record/reads.h"
#include "core/record/write/batch/batch.h"
#include "core/record/write/pieces.h"
#include "core/record/write/single/single.h"
#include "core/record/write/storage_only.h"

namespace record::write::logic {

// The three arguments share one type, so a swapped pair still compiles and scopes the write
// wrongly. Fields other than these three keep the defaults of InputParam.
InputParam ModelScope(const std::string& project, const std::string& table, const std::string& user_id) {
  InputParam in;
  in.project = project;
  in.table_id = table;
  in.user_id = user_id;
  return in;
}

Writes::Writes(Deps deps) : pieces_(std::make_unique<const Pieces>(std::move(deps))) {}
// Defined here because the header only forward-declares Pieces, and unique_ptr needs the complete
// type to delete it.
Writes::~Writes() = default;

// The logic:: qualifier is required: inside the class a plain Create would find the member and
// hide the free function. The input is passed by non-const reference, so what the flow changes in
// it is visible to the caller.
json::value Writes::Create(const ctx::Context& c, InputParam& in) const { return logic::Create(*pieces_, c, in); }
void Writes::Update(const ctx::Context& c, InputParam& in) const { logic::Update(*pieces_, c, in); }
void Writes::Replace(const ctx::Context& c, InputParam& in) const { logic::Replace(*pieces_, c, in); }
void Writes::Delete(const ctx::Context& c, const InputParam& in) const { logic::Delete(*pieces_, c, in); }
json::value Writes::SaveMany(const ctx::Context& c, InputParam& in) const { return logic::SaveMany(*pieces_, c, in); }
int64_t Writes::UpdateMany(const ctx::Context& c, InputParam& in) const { return logic::UpdateMany(*pieces_, c, in); }

int64_t Writes::DeleteMany(const ctx::Context& c, const std::string& project, const std::string& table,
                           const std::string& user_id, db::QueryOption option) const {
  return logic::DeleteMany(*pieces_, c, project, table, user_id, std::move(option));
}

// Only checks that the model exists.
void Writes::Drop(const ctx::Context& c, const std::string& project, const std::string& table) const {
  // Any return value is dropped, so only an exception can tell the caller that the check failed.
  pieces_->deps.reads->CheckCollection(c, project, table);
}

json::object Writes::CheckAdd(const ctx::Context& c, const std::string& project, const std::string& table,
                              const std::string& user_id) const {
  return logic::CheckAdd(*pieces_, c, project, table, user_id);
}

void Writes::Change(const ctx::Context& c, const std::string& project, const std::string& table, const std::string& id,
                    const std::string& user_id, const json::object& doc) const {
  logic::ChangeID(*pieces_, c, project, table, id, user_id, doc);
}

json::object Writes::CreateByDB(const ctx::Context& c, const std::string& project, const std::string& table,
                                json::object doc) const {
  return logic::CreateByDB(*pieces_, c, project, table, std::move(doc));
}

void Writes::UpdateByDB(const ctx::Context& c, const std::string& project, const std::string& table,
                        const std::string& id, const json::object& doc) const {
  logic::UpdateByDB(*pieces_, c, project, table, id, doc);
}

void Writes::ReplaceByDB(const ctx::Context& c, const std::string& project, const std::string& table,
                         const std::string& id, const json::object& doc) const {
  logic::ReplaceByDB(*pieces_, c, project, table, id, doc);
}

void Writes::DeleteByDB(const ctx::Context& c, const std::string& project, const std::string& table,
                        const std::string& id) const {
  logic::DeleteByDB(*pieces_, c, project, table, id);
}

int64_t Writes::DeleteManyByDB(const ctx::Context& c, const std::string& project, const std::string& table,
                               db::QueryOption option) const {
  return logic::DeleteManyByDB(*pieces_, c, project, table, std::move(option));
}

json::object Writes::SaveManyByDB(const ctx::Context& c, const std::string& project, const std::string& table,
                                  std::vector<json::object> docs) const {
  return logic::SaveManyByDB(*pieces_, c, project, table, std::move(docs));
}

int64_t Writes::UpdateManyByDB(const ctx::Context& c, const std::string& project, const std::string& table,
                               const std::vector<json::object>& docs) const {
  return logic::UpdateManyByDB(*pieces_, c, project, table, docs);
}

// The reference is into this object's pieces and must not be used after Writes is destroyed; a
// writer that may live longer copies the shared_ptr, which keeps the same turns alive.
const std::shared_ptr<RecordTurns>& Writes::turns() const { return pieces_->commits.turns(); }

}  // namespace record::write::logic
