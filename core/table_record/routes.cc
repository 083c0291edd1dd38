// The routes of per-asset records.
#include "core/table_record/module.h"

namespace table_record {

// A row ties an HTTP method and path to a handler member and to the access level a caller needs,
// so adding an endpoint means choosing its level here as well.
const frame::RouteTable<handler::TableRecord>& Routes() {
  using enum frame::Access;
  using H = handler::TableRecord;
  // Built once, on the first call, and kept until the program ends, so callers may hold the
  // returned reference; C++ guards this first initialisation against concurrent callers.
  static const frame::RouteTable<H> table = {
      {"GET", "/t/record", &H::Query, kUser},
      {"POST", "/t/record", &H::Create, kUser},
      {"GET", "/t/record/:id", &H::Get, kUser},
      {"PUT", "/t/record/:id", &H::Replace, kUser},
      {"PATCH", "/t/record/:id", &H::Update, kUser},
      {"DELETE", "/t/record/:id", &H::Delete, kUser},
      {"POST", "/t/record/update/excel/prop/:id", &H::UpdatePropExcel, kUser},
      // Beside the model routes; it rewrites the name copies of every record: administrators.
      {"POST", "/t/schema/batch/recordname", &H::RecordNameBatch, kAdmin},
  };
  return table;
}

const router::GrpcMethods& Methods() {
  using enum frame::Access;
  // The names repeat the plain record operations of the HTTP table at the same access level; the
  // Excel property update and the name batch have no row here.
  static const router::GrpcMethods table = {"core.TableRecordService",
                                            {
                                                {"Query", kUser},
                                                {"Get", kUser},
                                                {"Delete", kUser},
                                                {"Update", kUser},
                                                {"Replace", kUser},
                                                {"Create", kUser},
                                            }};
  return table;
}

}  // namespace table_record
