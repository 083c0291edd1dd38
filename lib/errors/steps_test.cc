/*
 * Runs steps that fail in known ways through the catch shapes and records what reaches the caller:
 * a new answer with its own status and code, or the original failure passed on. A table holds one
 * call and one expected outcome per row, and OutcomeOf turns the exception into a comparable
 * value. A second test checks that a step which succeeds has its return value handed through.
 */
#include "lib/errors/steps.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

namespace errors {
namespace {

// Stands for a failure the caller wants to see itself. It derives from std::runtime_error, so it
// does not match a handler for std::invalid_argument.
struct Raced : std::runtime_error {
  Raced() : std::runtime_error("raced") {}
};

// What a step's failure became: the answer's status, code and data, or the kind that went
// on unchanged.
struct Outcome {
  std::string passed;  // "raced", "response" or "" (answered)
  int64_t status = 0;
  int64_t code = 0;
  bool data_object = false;
};

// The two codes tested below are those the steps throw themselves. Seeing one here means the
// response error came through unchanged; any other code was put on by the shape under test.
Outcome OutcomeOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const Raced&) {
    return {"raced"};
  } catch (const ResponseError& e) {
    if (e.code() == 120060001 || e.code() == 120060002) return {"response", e.status_code(), e.code()};
    return {"", e.status_code(), e.code(), e.data().is_object()};
  }
  // Each call is expected to throw, so a normal return is a failure in itself.
  ADD_FAILURE() << "the step ran through";
  return {};
}

TEST(StepsTest, EachShapeAnswersWhatItNamesAndPassesTheRest) {
  const auto fails = [] { throw std::runtime_error("store away"); };
  const auto races = [] { throw Raced(); };
  const auto refused = [] { throw New400Response(120060001, "member without id"); };
  const auto other_refusal = [] { throw New400Response(120060002, "other"); };
  struct Case {
    const char* name;
    std::function<void()> call;
    Outcome want;
  };
  // Recoded with 120060001 as its first code turns refused into 120020016, while other_refusal
  // carries 120060002 and keeps it. Only WithAnswer expects a data object, because Wrap400Err,
  // used by the other shapes, leaves the data null.
  const Case cases[] = {
      {"WithCode answers any failure", [&] { WithCode(120020016, fails); }, {"", 400, 120020016}},
      {"WithCodeOn answers its type", [&] { WithCodeOn<std::runtime_error>(7, fails); }, {"", 400, 7}},
      {"WithCodeOn passes another type", [&] { WithCodeOn<std::invalid_argument>(7, races); }, {"raced"}},
      {"WithCodeBut passes its type", [&] { WithCodeBut<Raced>(120050002, races); }, {"raced"}},
      {"WithCodeBut answers the rest", [&] { WithCodeBut<Raced>(120050002, fails); }, {"", 400, 120050002}},
      {"Recoded answers its code", [&] { Recoded(120060001, 120020016, refused); }, {"", 400, 120020016}},
      {"Recoded passes another code",
       [&] { Recoded(120060001, 120020016, other_refusal); },
       {"response", 400, 120060002}},
      {"Recoded passes a failure that is no answer", [&] { Recoded(120060001, 120020016, races); }, {"raced"}},
      {"WithAnswer answers with its status and an empty object",
       [&] { WithAnswer(423, 120210030, fails); },
       {"", 423, 120210030, true}},
  };
  for (const Case& c : cases) {
    const Outcome got = OutcomeOf(c.call);
    EXPECT_EQ(got.passed, c.want.passed) << c.name;
    EXPECT_EQ(got.status, c.want.status) << c.name;
    EXPECT_EQ(got.code, c.want.code) << c.name;
    // For a passed failure OutcomeOf does not record the data, so it is compared for answers only.
    if (c.want.passed.empty()) {
      EXPECT_EQ(got.data_object, c.want.data_object) << c.name;
    }
  }
}

TEST(StepsTest, AStepThatRunsThroughGivesItsValue) {
  EXPECT_EQ(WithCode(1, [] { return 5; }), 5);
  EXPECT_EQ(WithCodeBut<Raced>(1, [] { return std::string("kept"); }), "kept");
  EXPECT_EQ(Recoded(1, 2, [] { return 6; }), 6);
  EXPECT_EQ(WithAnswer(423, 1, [] { return 7; }), 7);
}

}  // namespace
}  // namespace errors
