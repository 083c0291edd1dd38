// The routes of "/core/dataRecord": any user for the reads and creates (the logic applies
// the visibility), the changes for the record's creator or, beyond, an administrator.
#include "core/timeseries/data_record/module.h"

namespace timeseries::data_record {

const frame::RouteTable<handler::DataRecord>& Routes() {
  using enum frame::Access;
  using H = handler::DataRecord;
  static const frame::RouteTable<H> table = {
      {"GET", "/dataRecord", &H::Query, kUser},        {"GET", "/dataRecord/:id", &H::Get, kUser},
      {"POST", "/dataRecord", &H::Create, kUser},      {"PATCH", "/dataRecord/:id", &H::Update, kOwn},
      {"PUT", "/dataRecord/:id", &H::Replace, kOwn},   {"DELETE", "/dataRecord/:id", &H::Delete, kOwn},
  };
  return table;
}

}  // namespace timeseries::data_record
