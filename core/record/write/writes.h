// The record writes behind the face of logic.h, composed of the pieces of pieces.h: each
// face member runs one flow of single/, batch/ or storage_only.h. The logs and routes name
// it `TableData`, its former name.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/record/write/deps.h"
#include "core/record/write/logic.h"

namespace record::write::logic {

class RecordTurns;
struct Pieces;

class Writes : public Records {
 public:
  explicit Writes(Deps deps);
  ~Writes() override;

  json::value Create(const ctx::Context& c, InputParam& in) const override;
  void Update(const ctx::Context& c, InputParam& in) const override;
  void Replace(const ctx::Context& c, InputParam& in) const override;
  void Delete(const ctx::Context& c, const InputParam& in) const override;
  json::value SaveMany(const ctx::Context& c, InputParam& in) const override;
  int64_t UpdateMany(const ctx::Context& c, InputParam& in) const override;
  int64_t DeleteMany(const ctx::Context& c, const std::string& project, const std::string& table,
                     const std::string& user_id, db::QueryOption option) const override;
  void Drop(const ctx::Context& c, const std::string& project, const std::string& table) const override;
  json::object CheckAdd(const ctx::Context& c, const std::string& project, const std::string& table,
                        const std::string& user_id) const override;
  void Change(const ctx::Context& c, const std::string& project, const std::string& table, const std::string& id,
              const std::string& user_id, const json::object& doc) const override;

  json::object CreateByDB(const ctx::Context& c, const std::string& project, const std::string& table,
                          json::object doc) const override;
  void UpdateByDB(const ctx::Context& c, const std::string& project, const std::string& table, const std::string& id,
                  const json::object& doc) const override;
  void ReplaceByDB(const ctx::Context& c, const std::string& project, const std::string& table, const std::string& id,
                   const json::object& doc) const override;
  void DeleteByDB(const ctx::Context& c, const std::string& project, const std::string& table,
                  const std::string& id) const override;
  int64_t DeleteManyByDB(const ctx::Context& c, const std::string& project, const std::string& table,
                         db::QueryOption option) const override;
  json::object SaveManyByDB(const ctx::Context& c, const std::string& project, const std::string& table,
                            std::vector<json::object> docs) const override;
  int64_t UpdateManyByDB(const ctx::Context& c, const std::string& project, const std::string& table,
                         const std::vector<json::object>& docs) const override;

  // The records' turns, shared with the other writers of record rows (the point writes).
  const std::shared_ptr<RecordTurns>& turns() const;

 private:
  std::unique_ptr<const Pieces> pieces_;
};

using TableData = Writes;  // the name the logs and routes give the record writes

}  // namespace record::write::logic
