// The serial numbers of a new record, from the rules of its serial-number fields.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/record/write/deps.h"
#include "core/record/write/store.h"
#include "lib/context/context.h"
#include "lib/json/json.h"

namespace record::write::logic {

class SerialNumbers {
 public:
  explicit SerialNumbers(const Deps& deps) : deps_(deps) {}

  // The serial-number fields filled from their rules; count_before and latest count only
  // for the linear numbers (NumbersByCount), whose index is taken from the table's counter
  // of the field and the number's prefix, never below what they give.
  // With `claims`, a linear index is only drawn (PeekSerial) and its claim added, for the
  // caller's write to take on its transaction.
  void checkTablePropertyDefaultSerialNumber(const ctx::Context& c, const std::string& project,
                                             const std::string& table, const json::object& model, json::object& doc,
                                             int64_t count_before, const json::object& latest,
                                             std::vector<store::SerialClaim>* claims = nullptr) const;

 private:
  const Deps& deps_;
};

// Whether a serial-number field of the model has a linear number, which counts from the
// records stored before (their number and the newest one): without one neither is read.
bool NumbersByCount(const json::object& model);

}  // namespace record::write::logic
