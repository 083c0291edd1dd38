// The record reads served as the service builds them, for tests: the record front of the
// writes with the reads' module, and helpers to store records, set login contexts and read.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/app/testing/record_write_front_test_support.h"
#include "lib/http/query_escape.h"

namespace record::query::testing {

using record::write::testing::Doc;

class ReadFrontTest : public record::write::testing::FrontTest {
 protected:
  void Save(const std::string& model, std::initializer_list<const char*> docs) {
    for (const char* d : docs) store_->docs().Save(c_, project_, model, Doc(d));
  }
  void Login(const std::string& user, const std::string& info) {
    graph_->redis->HSet(project_ + ":loginInfo", {{user, json::Marshal(Doc(info))}});
  }

  struct Read {
    long status = 0;
    std::string count;
    json::value body;
  };
  Read Get(const std::string& path, const std::string& user = kRoot) {
    auto r = Call("GET", "/core/t/" + path, "", user);
    Read out{r.status, r.Header("count"), nullptr};
    try {
      out.body = json::Parse(r.body);
    } catch (const std::exception&) {
      out.body = json::string(r.body);
    }
    return out;
  }
  static std::string Ids(const json::value& list) {
    std::vector<std::string> ids;
    if (list.is_array()) {
      for (const auto& r : list.as_array()) ids.emplace_back(r.as_object().at("id").as_string());
    }
    std::sort(ids.begin(), ids.end());
    std::string out;
    for (const auto& id : ids) out += (out.empty() ? "" : ",") + id;
    return out;
  }
  static std::string Q(const std::string& json_text) { return "?query=" + http::QueryEscape(json_text); }
};

}  // namespace record::query::testing
