// Small helpers shared by the kind tests.
#pragma once

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <functional>
#include <string>
#include <string_view>

#include "lib/entity/schema.h"
#include "lib/json/json.h"
#include "lib/util/time_zone.h"

namespace entity::kind_test {

inline boost::json::object Doc(std::string_view text) { return boost::json::parse(text).as_object(); }

// The text of the error `f` throws, or "" when it throws none.
inline std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

inline bool StartsWith(const std::string& s, std::string_view prefix) { return s.rfind(prefix, 0) == 0; }

// Document → row → document through one kind, written as its JSON form.
inline std::string RoundTrip(const Schema& s, std::string_view doc, const CredentialKey& key = {}) {
  return ::json::MarshalOrdered(s.Encode(s.FromEntity(s.ToEntity(Doc(doc), key), key)));
}

// Pins the local zone, which the time conversions read.
class KindTest : public ::testing::Test {
 protected:
  void SetUp() override { util::timex::Zone::SetLocal(util::timex::Zone::Named("Asia/Shanghai")); }
};

}  // namespace entity::kind_test
