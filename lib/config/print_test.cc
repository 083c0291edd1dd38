/*
 * Prints one sample record through both printers and compares the whole output, as single-line
 * text and as indented JSON. Sample holds a map of Endpoint sections, so printing recurses from
 * the record into each nested Fields list. Field order in the expected strings follows the order
 * of the calls in Fields, so the two must change together.
 */
#include "lib/config/print.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace config {
namespace {

struct Endpoint {
  std::map<std::string, std::string> metadata;
  std::string host;

  template <class V> void Fields(V& v) {
    v("Metadata", metadata);
    v("Host", host);
  }
};

struct Sample {
  std::string name = "core";
  // Five characters long, yet shown as the six of kSecretMask, so the mask does not give away the
  // length.
  std::string password = "pw<&>";
  std::string token;  // an empty secret
  std::vector<std::string> hosts{"a", "b"};
  std::map<std::string, Endpoint> services{{"s", Endpoint{{{"k", "v"}}, "h"}}};
  std::optional<int32_t> partition;
  // Printed as 1m30s in text, but as the count 90000000000 in JSON.
  std::chrono::nanoseconds interval{std::chrono::seconds(90)};
  bool on = true;

  template <class V> void Fields(V& v) {
    v("Name", name);
    v.Secret("Password", password);
    // The second name replaces the key in JSON only; the text form still says Token.
    v.Secret("Token", token, "token");
    v("Hosts", hosts);
    v("Services", services, "services");
    v("Partition", partition);
    v("Interval", interval);
    v("On", on);
  }
};

TEST(Print, FieldsTextMasksSecrets) {
  EXPECT_EQ(FieldsText(Sample{}),
            "{Name:core Password:****** Token: Hosts:[a b] Services:map[s:{Metadata:map[k:v] Host:h}] "
            "Partition:<nil> Interval:1m30s On:true}");
}

TEST(Print, IndentedJsonInDeclaredOrderWithSecondNames) {
  Sample sample;
  sample.name = "a<b>&c";
  sample.hosts.clear();
  sample.partition = 3;
  EXPECT_EQ(IndentedJson(FieldsJson(sample)),
            "{\n"
            " \"Name\": \"a\\u003cb\\u003e\\u0026c\",\n"
            " \"Password\": \"******\",\n"
            " \"token\": \"\",\n"
            " \"Hosts\": [],\n"
            " \"services\": {\n"
            "  \"s\": {\n"
            "   \"Metadata\": {\n"
            "    \"k\": \"v\"\n"
            "   },\n"
            "   \"Host\": \"h\"\n"
            "  }\n"
            " },\n"
            " \"Partition\": 3,\n"
            " \"Interval\": 90000000000,\n"
            " \"On\": true\n"
            "}");
}

}  // namespace
}  // namespace config
