// Which stored values survive a column's change of kind.
#include "lib/db/column_kind.h"

#include <gtest/gtest.h>

#include "lib/db/values.h"

namespace db {
namespace {

using entity::ColumnType;
using entity::Value;

// Each row runs one conversion and compares the whole optional. An optional that holds an empty
// Value means the conversion worked and gave null, while nullopt means it was refused, so "  "
// into a double and "pump A" into a double have different outcomes. The limit for integers into
// floats is 2^53: 9007199254740992 converts, but 9007199254740993 has no exact double and must be
// refused instead of rounded.
TEST(ConvertToKind, KeepsWhatConvertsRefusesWhatWouldBeLost) {
  // Shared by the rows that read this text as a time and write the time back as text, so both
  // directions are held to the same value.
  const Value time = *values::ParseTimeText("2024-03-01 08:30:00");
  struct Case {
    const char* name;
    Value from;
    ColumnType to;
    std::optional<Value> want;  // nullopt: would be lost
  } cases[] = {
      {"null stays null", Value(), ColumnType::kInt64, Value()},
      {"empty text holds no value", std::string("  "), ColumnType::kDouble, Value()},
      {"decimal text", std::string(" -7.25 "), ColumnType::kDouble, -7.25},
      {"integer text", std::string("+42"), ColumnType::kInt64, int64_t{42}},
      {"integral decimal text into an integer", std::string("12.0"), ColumnType::kInt64, int64_t{12}},
      {"fraction into an integer", std::string("12.5"), ColumnType::kInt64, std::nullopt},
      {"word into a number", std::string("pump A"), ColumnType::kDouble, std::nullopt},
      {"number with a unit", std::string("12kg"), ColumnType::kDouble, std::nullopt},
      {"infinity text", std::string("inf"), ColumnType::kDouble, std::nullopt},
      {"truth text", std::string("TRUE"), ColumnType::kBool, true},
      {"other text into a truth value", std::string("yes"), ColumnType::kBool, std::nullopt},
      {"time text", std::string("2024-03-01 08:30:00"), ColumnType::kTime, time},
      {"text that is no time", std::string("soon"), ColumnType::kTime, std::nullopt},
      {"float into text", 12.5, ColumnType::kText, std::string("12.5")},
      {"whole float into text", 3.0, ColumnType::kText, std::string("3")},
      {"integer into float", int64_t{1} << 53, ColumnType::kDouble, static_cast<double>(int64_t{1} << 53)},
      {"integer beyond a float's exact range", (int64_t{1} << 53) + 1, ColumnType::kDouble, std::nullopt},
      {"whole float into an integer", 7.0, ColumnType::kInt64, int64_t{7}},
      {"0 and 1 into truth values", int64_t{1}, ColumnType::kBool, true},
      {"2 into a truth value", int64_t{2}, ColumnType::kBool, std::nullopt},
      {"truth value into text", false, ColumnType::kText, std::string("false")},
      {"time into text", time, ColumnType::kText, std::string("2024-03-01 08:30:00")},
      {"time into a number", time, ColumnType::kInt64, std::nullopt},
  };
  for (const auto& c : cases) {
    // EXPECT_EQ does not stop the loop, so one run reports each failing row, and the streamed name
    // tells them apart.
    EXPECT_EQ(ConvertToKind(c.from, c.to), c.want) << c.name;
  }
}

// An integer and a float are different stored kinds even though some values, such as 7.0 above,
// pass between them without loss.
TEST(SameStoredKind, IntegerWidthsShareAKindNumbersAndTextsDoNot) {
  EXPECT_TRUE(SameStoredKind(ColumnType::kInt32, ColumnType::kInt64));
  EXPECT_FALSE(SameStoredKind(ColumnType::kInt64, ColumnType::kDouble));
  EXPECT_FALSE(SameStoredKind(ColumnType::kText, ColumnType::kTime));
}

}  // namespace
}  // namespace db
