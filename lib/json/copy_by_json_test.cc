/*
 * Exercises CopyByJson with a record, an object, a std::map and a generic value as destination,
 * since each kind merges differently. Device converts both ways and Partial only to JSON, which is
 * enough for a source. The failure tests check the message and also that dst kept its old content.
 */
#include "lib/json/copy_by_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>

namespace json {
namespace copy_test {

// A record with its own conversions, as record types declare them.
struct Device {
  std::string name;
  int64_t port = 0;
  object extra;
};

void tag_invoke(const boost::json::value_from_tag&, value& v, const Device& d) {
  v = {{"name", d.name}, {"port", d.port}, {"extra", d.extra}};
}

// Absent members keep the defaults of a fresh Device, so the old values survive a copy only
// because CopyByJson merges them into the JSON first. A member of the wrong kind throws.
Device tag_invoke(const boost::json::value_to_tag<Device>&, const value& v) {
  const object& o = v.as_object();
  Device d;
  if (auto* p = o.if_contains("name")) d.name = boost::json::value_to<std::string>(*p);
  if (auto* p = o.if_contains("port")) d.port = p->as_int64();
  if (auto* p = o.if_contains("extra")) d.extra = p->as_object();
  return d;
}

struct Partial {
  std::string name;
};

void tag_invoke(const boost::json::value_from_tag&, value& v, const Partial& p) { v = {{"name", p.name}}; }

// With both pointers null the dst message is expected, which fixes the order of the two checks.
TEST(CopyByJsonTest, NilArguments) {
  Device dev;
  Partial part;
  struct Case {
    Device* dst;
    const Partial* src;
    const char* message;
  } cases[] = {
      {nullptr, nullptr, "dst cannot be nil"},
      {nullptr, &part, "dst cannot be nil"},
      {&dev, nullptr, "src cannot be nil"},
  };
  for (const auto& c : cases) {
    try {
      CopyByJson(c.dst, c.src);
      ADD_FAILURE() << "no error for " << c.message;
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST(CopyByJsonTest, RecordKeepsFieldsTheTextDoesNotMention) {
  Device dev{"old", 502, {{"a", 1}, {"b", 2}}};
  Partial part{"new"};
  CopyByJson(&dev, &part);
  EXPECT_EQ(dev.name, "new");
  EXPECT_EQ(dev.port, 502);
  EXPECT_EQ(Marshal(dev.extra), R"({"a":1,"b":2})");

  // A nested object of a record is merged member by member.
  value src = {{"extra", {{"b", 3}, {"c", 4}}}};
  // The merge is deep for a record: b is overwritten, c is added and a stays, although src
  // mentions only b and c.
  CopyByJson(&dev, &src);
  EXPECT_EQ(Marshal(dev.extra), R"({"a":1,"b":3,"c":4})");
  EXPECT_EQ(dev.name, "new");
}

TEST(CopyByJsonTest, MapsTakeMembersOneByOne) {
  object dst = {{"keep", 1}, {"nested", {{"x", 1}}}};
  value src = {{"nested", {{"y", 2}}}, {"add", "v"}};
  CopyByJson(&dst, &src);
  // The merge is shallow for an object: nested is replaced as a whole, so its x is gone, while the
  // top-level keep remains.
  EXPECT_EQ(Marshal(dst), R"({"add":"v","keep":1,"nested":{"y":2}})");

  std::map<std::string, int> counts = {{"a", 1}, {"b", 2}};
  std::map<std::string, double> more = {{"b", 5}, {"c", 6}};
  CopyByJson(&counts, &more);
  EXPECT_EQ(counts, (std::map<std::string, int>{{"a", 1}, {"b", 5}, {"c", 6}}));

  value generic = {{"old", true}};
  CopyByJson(&generic, &more);
  EXPECT_EQ(Marshal(generic), R"({"b":5,"c":6,"old":true})");
}

TEST(CopyByJsonTest, FailuresNameTheStepAndLeaveDstAlone) {
  Device dev{"old", 1, {}};
  value nan_src = {{"name", std::nan("")}};
  try {
    // NaN fails while src is being written as text, before dst is read or changed.
    CopyByJson(&dev, &nan_src);
    ADD_FAILURE();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "unable to marshal src: json: unsupported value: NaN");
  }

  value wrong = {{"name", 12}};
  try {
    // Here the text is fine and the merge succeeds, but reading name back from the number 12
    // fails. The assignment to dst comes after that conversion, so dev still holds "old".
    CopyByJson(&dev, &wrong);
    ADD_FAILURE();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "unable to unmarshal into dst: value is not a string");
  }
  EXPECT_EQ(dev.name, "old");

  object obj = {{"k", 1}};
  array list = {1, 2};
  // A list cannot be merged into an object. The check runs before dst is moved from, which is why
  // obj still has its member afterwards.
  EXPECT_THROW(CopyByJson(&obj, &list), std::invalid_argument);
  EXPECT_EQ(Marshal(obj), R"({"k":1})");
}

}  // namespace copy_test
}  // namespace json
