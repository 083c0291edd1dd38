// Time conditions of a query filter as callers write them: the text operands of a time
// column's condition document read in the local zone and written back in the filter's
// layout ("2006-01-02 15:04:05").
#pragma once

#include "lib/json/json.h"

namespace util::query {

// Each text operand of the condition document read as a local time; a text that does not
// read stays as it is, and so does a condition that is not a document (or null).
void ReadConditionTimes(json::value* condition);
// The same, answering whether every text operand read as a time (the others stay text).
bool ReadConditionTimesAll(json::value* condition);

}  // namespace util::query
