// The HTTP side of per-asset records: POST "/core/t/record", GET, PUT, PATCH and DELETE
// "/core/t/record/:id", and the workbook property update. Every route takes a valid token;
// what the caller may read or write of an asset the logic decides.
#pragma once

#include <memory>

#include "core/table_record/logic.h"
#include "lib/http/handlers.h"
#include "lib/xlsx/reader.h"

namespace auth {
class Auther;
}

namespace table_record::handler {

class TableRecord {
 public:
  TableRecord(std::shared_ptr<const logic::TableRecords> records, std::shared_ptr<const auth::Auther> tokens,
              xlsx::Limits limits, std::shared_ptr<const logic::Search> search = nullptr);

  // GET "/core/t/record": the record search for the token's user ("query", "archive"),
  // the total in the header "Count".
  void Query(http::Context& c) const;

  void Get(http::Context& c) const;
  void Create(http::Context& c) const;
  void Update(http::Context& c) const;
  void Replace(http::Context& c) const;
  void Delete(http::Context& c) const;
  void UpdatePropExcel(http::Context& c) const;
  // POST "/core/t/schema/batch/recordname": starts the name copy, answers after 3 s.
  void RecordNameBatch(http::Context& c) const;

 private:
  logic::Caller CallerOf(const http::Context& c) const;

  std::shared_ptr<const logic::TableRecords> records_;
  std::shared_ptr<const auth::Auther> tokens_;
  xlsx::Limits limits_;
  std::shared_ptr<const logic::Search> search_;
};

}  // namespace table_record::handler
