// The data access of one configuration collection: its table of the project's database on
// the store kit, the description's listed columns always projected. The only files of the
// domain that name the SQL client.
#pragma once

#include <memory>

#include "core/collection/kinds/description.h"
#include "core/kit/record_store.h"

namespace collection::store {

using Found = kit::RecordPage;

// CountHolders' `column` may be a JSON path ("basic.code"), compared literally on every
// engine. A project without the table lists no record; its read of one is 100030002, or none
// where the description says so. Update writes what the document holds, empty values leaving
// their columns unchanged; Replace writes every column and creates the record when none has
// the id; the own variant writes by the path's id.
class Collection : public kit::RecordTable {
 public:
  Collection(std::shared_ptr<db::Client> db, const Description& description);

  std::optional<json::object> Get(const ctx::Context& c, std::string_view project,
                                  std::string_view id) const override;
  void Update(const ctx::Context& c, std::string_view project, std::string_view id,
              const json::object& doc) const override;
  void Replace(const ctx::Context& c, std::string_view project, std::string_view id,
               const json::object& doc) const override;

 private:
  const Description& d_;
};

std::shared_ptr<Collection> NewCollection(std::shared_ptr<db::Client> db, const Description& description);

}  // namespace collection::store
