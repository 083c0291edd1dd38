// The service error's code that an HTTP answer carries, for tests that call the service
// over loopback, and the answers of calls that raced for one value.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "lib/json/json.h"
#include "lib/testing/http_client.h"

namespace http_test {

// The "code" of the answer's body; 0 when the body is no object with a code (a success),
// -1 when it is no JSON.
inline int64_t AnswerCode(const Reply& r) {
  try {
    const json::value body = json::Parse(r.body);
    return body.is_object() && body.as_object().contains("code") ? body.at("code").to_number<int64_t>() : 0;
  } catch (const std::exception&) {
    return -1;
  }
}

// Whether the answer's body is an object with `key` of its own.
inline bool HasKey(const Reply& r, const std::string& key) {
  try {
    const json::value body = json::Parse(r.body);
    return body.is_object() && body.as_object().contains(key);
  } catch (const std::exception&) {
    return false;
  }
}

// Calls that raced for one value: the count that answered 200. Each other one must answer
// 400 with `code` in the service's words, never the database's, and name `field` as a key
// of its own when one is given.
inline int Winners(const std::vector<Reply>& replies, int64_t code, const std::string& field = "") {
  int won = 0;
  for (const auto& r : replies) {
    if (r.status == 200) {
      ++won;
      continue;
    }
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_EQ(AnswerCode(r), code) << r.body;
    if (!field.empty()) {
      EXPECT_TRUE(HasKey(r, field)) << r.body;
    }
    EXPECT_EQ(r.body.find("UNIQUE"), std::string::npos) << "no database text: " << r.body;
    EXPECT_EQ(r.body.find("uplicate"), std::string::npos) << "no database text: " << r.body;
  }
  return won;
}

}  // namespace http_test
