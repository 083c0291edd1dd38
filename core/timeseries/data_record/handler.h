// The HTTP side of data-analysis records under "/core/dataRecord": each route reads the
// project, its input and the caller, and calls one operation of the logic.
#pragma once

#include <memory>

#include "core/timeseries/data_record/logic_impl.h"
#include "lib/http/handlers.h"

namespace auth {
class Auther;
}

namespace timeseries::data_record::handler {

class DataRecord {
 public:
  DataRecord(std::shared_ptr<const logic::DataRecord> records, std::shared_ptr<const auth::Auther> tokens);

  void Query(http::Context& c) const;
  void Get(http::Context& c) const;
  void Create(http::Context& c) const;
  void Update(http::Context& c) const;
  void Replace(http::Context& c) const;
  void Delete(http::Context& c) const;

 private:
  std::shared_ptr<const logic::DataRecord> records_;
  std::shared_ptr<const auth::Auther> tokens_;
};

}  // namespace timeseries::data_record::handler
