/*
 * Checks the loose-value helpers, mostly through tables that pair an input with its expected
 * result. Documents are compared as parsed JSON values, so the order of object members does not
 * matter. Deep copies are tested in two ways: by comparing the addresses of the containers in both
 * trees, and by changing the copy and looking at the source again. The generated documents come
 * from a fixed seed, so a failing round can be repeated.
 */
#include "lib/util/loose_values.h"

#include <gtest/gtest.h>

#include <boost/json/monotonic_resource.hpp>
#include <boost/json/parse.hpp>

#include <cmath>
#include <limits>
#include <random>

namespace util::loose {
namespace {

TEST(LooseValuesTest, InterfaceTypeToString) {
  // The doubles probe the plain form: trailing zeros fall away, and neither 1e21 nor 0.000001
  // turns into an exponent.
  struct Case {
    json::value v;
    const char* want;
  } cases[] = {
      {int64_t{-42}, "-42"},
      {uint64_t{255}, "255"},
      {12.50, "12.5"},
      {100.0, "100"},
      {1e21, "1000000000000000000000"},
      {0.000001, "0.000001"},
      {static_cast<double>(0.1f), "0.10000000149011612"},  // a 32-bit float widened exactly
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
      {true, "true"},
      {"abc", "abc"},
      {nullptr, ""},
      {json::object{{"a", 1}}, ""},
      {json::array{1}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(InterfaceTypeToString(c.v), c.want) << json::value(c.v).kind();
}

TEST(LooseValuesTest, InterfaceListToStringList) {
  // Of the seven elements, null and the object have no text and drop out; the empty string is a
  // text itself and stays, which leaves five.
  json::array list = json::Parse(R"(["a", "", 3, null, {"x": 1}, 2.5, false])").as_array();
  EXPECT_EQ(InterfaceListToStringList(list), (std::vector<std::string>{"a", "", "3", "2.5", "false"}));
  EXPECT_EQ(InterfaceListToStringList(json::array{}), std::nullopt);  // absent, not empty
  EXPECT_EQ(InterfaceListToStringList(json::Parse(R"([null, {}])").as_array()), std::nullopt);
}

TEST(LooseValuesTest, FormatObjectToIDListMap) {
  // The failing lists start with a good element, so the error comes after one id has already been
  // converted; that is what would expose a rewrite done piece by piece.
  struct Case {
    const char* doc;
    const char* want;     // the document afterwards
    const char* failure;  // null when it succeeds
  } cases[] = {
      {R"({"users": ["64f0a1b2c3d4e5f607182930", "abc", {"id": "u2"}]})",
       R"({"users": ["64f0a1b2c3d4e5f607182930", "abc", "u2"]})", nullptr},
      {R"({"users": null})", R"({"users": ""})", nullptr},
      {R"({"users": {"id": "u1", "n": 2}})", R"({"users": "u1"})", nullptr},
      {R"({"users": []})", R"({"users": []})", nullptr},
      {R"({"users": {}})", R"({"users": {}})", nullptr},
      {R"({"users": "u1"})", R"({"users": "u1"})", nullptr},
      {R"({"other": 1})", R"({"other": 1})", nullptr},
      {R"({"users": {"id": 5}})", R"({"users": {"id": 5}})", "users需要格式化的Key:id，数值格式错误"},
      {R"({"users": ["a", {"x": 1}]})", R"({"users": ["a", {"x": 1}]})", "users需要格式化的Key:id，不存在"},
      {R"({"users": ["a", 7]})", R"({"users": ["a", 7]})", "需要格式化的Key:id，数值格式错误"},
      {R"({"users": 7})", R"({"users": 7})", "users需要格式化的Key:id，数值格式错误"},
      {R"({"users": {"x": 1}})", R"({"users": {"x": 1}})", "users需要格式化的Key:id，不存在"},
  };
  for (const auto& c : cases) {
    json::object doc = json::Parse(c.doc).as_object();
    // Stays empty when nothing is thrown, so a missing exception and an unexpected one both show
    // up as a text mismatch below.
    std::string failure;
    try {
      FormatObjectToIDListMap(&doc, "users", "id");
    } catch (const std::exception& e) {
      failure = e.what();
    }
    EXPECT_EQ(failure, c.failure ? c.failure : "") << c.doc;
    EXPECT_EQ(json::value(doc), json::Parse(c.want)) << c.doc;  // unchanged on failure
  }
}

// Every object and list of a and b lives at a different address.
void ExpectNothingShared(const json::value& a, const json::value& b) {
  if (a.is_object()) {
    ASSERT_NE(&a.get_object(), &b.get_object());
    // Members are paired by key, and at() throws for a missing one, so callers compare the two
    // values for equality before walking them. Scalars need no check of their own.
    for (const auto& m : a.get_object()) ExpectNothingShared(m.value(), b.get_object().at(m.key()));
  } else if (a.is_array()) {
    ASSERT_NE(&a.get_array(), &b.get_array());
    for (size_t i = 0; i < a.get_array().size(); ++i) ExpectNothingShared(a.get_array()[i], b.get_array()[i]);
  }
}

TEST(LooseValuesTest, DeepCopySharesNothing) {
  // Covers nested containers, empty ones and a document that is a bare scalar.
  const char* docs[] = {
      R"({"list": [{"a": 1}, {"b": [1, 2, {"c": "x"}]}], "o": {"p": {"q": null}}})",
      R"([[[]], {}, "s", 1.5, -3, true])",
      R"("text")",
  };
  for (const char* text : docs) {
    // The source on a shared monotonic resource: the copy must not depend on it.
    boost::json::monotonic_resource resource;
    // The resource is declared before the source because it must outlive every value allocated
    // from it.
    json::value source = boost::json::parse(text, &resource);
    json::value copy = DeepCopy(source);
    EXPECT_EQ(copy, source) << text;
    ExpectNothingShared(source, copy);
    EXPECT_FALSE(copy.storage() == source.storage()) << text;
  }
  json::value source = json::Parse(R"({"list": [{"a": 1}]})");
  json::value copy = DeepCopy(source);
  // as_object() gives a reference into the copy, so this changes the copy itself, deep inside the
  // list.
  copy.at("list").at(0).as_object()["a"] = 2;
  EXPECT_EQ(source.at("list").at(0).at("a"), 1);
}

// A document of every kind, nested up to depth levels.
json::value RandomDocument(std::mt19937& rng, int depth) {
  // At depth 0 the draw stops at 5, which leaves only scalars and so ends the recursion; 6 makes a
  // list and 7 an object.
  int kind = std::uniform_int_distribution<int>(0, depth > 0 ? 7 : 5)(rng);
  switch (kind) {
    case 0: return nullptr;
    case 1: return rng() % 2 == 0;
    // The generator gives 0 to 2^32 - 1, so subtracting 2^30 makes about a quarter of the numbers
    // negative.
    case 2: return static_cast<int64_t>(rng()) - (1 << 30);
    case 3: return static_cast<double>(rng()) / 7.0;
    // Within ten of the largest uint64, so these values cannot be held as int64.
    case 4: return uint64_t{18446744073709551615u} - rng() % 10;
    case 5: return json::string(std::string(rng() % 20, static_cast<char>('a' + rng() % 26)));
    case 6: {
      json::array list;
      for (int i = 0, n = static_cast<int>(rng() % 5); i < n; ++i) list.push_back(RandomDocument(rng, depth - 1));
      return list;
    }
    default: {
      json::object o;
      for (int i = 0, n = static_cast<int>(rng() % 5); i < n; ++i) {
        // Only ten names exist, so a repeated one overwrites the earlier member and the object may
        // end up with fewer than n.
        o["k" + std::to_string(rng() % 10)] = RandomDocument(rng, depth - 1);
      }
      return o;
    }
  }
}

// Changes every scalar below v in place.
void Scribble(json::value& v) {
  if (v.is_object()) {
    for (auto& m : v.get_object()) Scribble(m.value());
    // Added after the loop, since an insertion may move the members being walked. It also makes an
    // empty object differ from its source.
    v.get_object()["scribbled"] = true;
  } else if (v.is_array()) {
    for (auto& e : v.get_array()) Scribble(e);
    v.get_array().push_back("scribbled");
  } else {
    v = "scribbled";
  }
}

TEST(LooseValuesTest, DeepCopyOfGeneratedDocumentsSharesNothing) {
  std::mt19937 rng(20240501);
  for (int round = 0; round < 200; ++round) {
    boost::json::monotonic_resource resource;
    // The document is generated on the default storage; naming another resource here makes the
    // constructor copy it over there.
    json::value source(RandomDocument(rng, 4), &resource);
    // Kept as text, so the later comparisons cannot be affected by changes to either tree.
    const std::string before = json::Marshal(source);
    json::value copy = DeepCopy(source);
    ASSERT_EQ(json::Marshal(copy), before) << round;
    ExpectNothingShared(source, copy);
    Scribble(copy);
    ASSERT_EQ(json::Marshal(source), before) << round;  // the source never sees the copy's changes
  }
}

TEST(LooseValuesTest, NestingUpdateMerge) {
  // An empty part inside a name stays as a member named "", unlike a leading one. A numeric part
  // under a missing member makes a list, with null filling the places before the index.
  struct Case {
    const char* doc;
    const char* want;
  } cases[] = {
      {R"({"a.b": 1, "c": 2})", R"({"a.b": 1, "a": {"b": 1}, "c": 2})"},
      {R"({"a": {"x": 1}, "a.b": 2})", R"({"a": {"x": 1, "b": 2}, "a.b": 2})"},
      {R"({".a": 1})", R"({".a": 1, "a": 1})"},
      {R"({"a..b": 1})", R"({"a..b": 1, "a": {"": {"b": 1}}})"},
      {R"({"t.1.n": "x"})", R"({"t.1.n": "x", "t": [null, {"n": "x"}]})"},
  };
  for (const auto& c : cases) {
    json::object doc = json::Parse(c.doc).as_object();
    NestingUpdateMerge(&doc);
    EXPECT_EQ(json::value(doc), json::Parse(c.want)) << c.doc;
  }
  // The null under "a" cannot take a nested member, so "a.b" throws. Objects keep insertion order,
  // so "c.d" would have come after it.
  json::object bad = json::Parse(R"({"a": null, "a.b": 1, "c.d": 2})").as_object();
  EXPECT_THROW(NestingUpdateMerge(&bad), std::exception);
  EXPECT_FALSE(bad.contains("c"));  // the walk ended at the failure
}

TEST(LooseValuesTest, TextSets) {
  EXPECT_EQ(AddNonRepByLoop({"a", "b"}, "a"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(AddNonRepByLoop({"a", "b"}, "c"), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(ContainsElement({"a", "b"}, "b"));
  EXPECT_FALSE(ContainsElement({}, "b"));
  // Elements are compared exactly, so upper and lower case differ.
  EXPECT_FALSE(ContainsElement({"B"}, "b"));
}

TEST(LooseValuesTest, HasSpecialCharacter) {
  // "é" is a letter but neither ASCII nor Han, and "\xff" is not valid UTF-8; both count as
  // special.
  struct Case {
    const char* text;
    bool want;
  } cases[] = {
      {"温度_01", false}, {"a b", true}, {"a.b", true}, {"x-y+z", false}, {"", false},
      {"!@#$%^&*()-=_+", false}, {"a/b", true}, {"é", true}, {"\xff", true},
  };
  for (const auto& c : cases) EXPECT_EQ(HasSpecialCharacter(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace util::loose
