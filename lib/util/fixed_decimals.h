// A double rounded to a count of decimals the way its "%.*f" text reads back: the exact
// binary value rounded half to even at that decimal, then the nearest double to the text.
// Shortest-digit printing and reading in place of the formatted-print machinery, which
// costs more than everything else a history value goes through.
#pragma once

namespace util::number {

// `decimals` is clamped to 0..1100 (past that no double has more digits to show). A value
// that is not finite comes back unchanged.
double RoundedToDecimals(double f, int decimals);

}  // namespace util::number
