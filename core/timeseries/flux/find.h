// The Flux scripts of a history query run one after the other, each answer's records
// pivoted into one series: a row per time (to the second) holding the values in the
// order their records came, the columns "time" and then each field in the order first
// seen.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lib/context/context.h"
#include "lib/tsdb/tsdb.h"

namespace flux {
class Client;
}

namespace timeseries::flux {

// One statement result per script, in order. A script the store refuses, an answer that
// breaks off, or an error table throws tsdb::Error with the store's text; more than
// `max_values` values in all (0: no cap) throws tsdb::TooManyValues.
std::vector<tsdb::StatementResult> FindInfluxByFlux(const ctx::Context& c, const ::flux::Client& client,
                                                    const std::vector<std::string>& scripts, int64_t max_values);

}  // namespace timeseries::flux
