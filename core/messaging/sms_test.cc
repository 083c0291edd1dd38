// The SMS templates through the route: a token of the project first, the query signed as
// the service publishes it (recomputed here from the nonce and time it carried), the
// service's answer passed on, every failure 120120001.
#include <gtest/gtest.h>
#include <openssl/hmac.h>

#include <algorithm>

#include "core/app/testing/messaging_test_support.h"
#include "lib/crypto/base64.h"

namespace messaging {
namespace {

using ::testing_support::Doc;
using testing_support::kProject;

// RFC 3986 escaping, written again so that the check does not lean on the code it checks.
std::string Percent(std::string_view text) {
  std::string out;
  // The unsigned type matters: isalnum is undefined for negative values, which plain char can give
  // for bytes from 0x80 up.
  for (const unsigned char ch : text) {
    if (std::isalnum(ch) || ch == '-' || ch == '.' || ch == '_' || ch == '~') {
      out.push_back(static_cast<char>(ch));
    } else {
      // Room for "%", two hex digits and the closing zero: a space becomes "%20".
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", ch);
      out += buf;
    }
  }
  return out;
}

// Rebuilds the signature in three steps: the sorted, escaped query, the text to sign around it,
// and its HMAC-SHA1 in Base64. The parameters come by value, so sorting leaves the caller's list
// alone.
std::string ExpectedSignature(std::vector<std::pair<std::string, std::string>> params, const std::string& secret) {
  std::sort(params.begin(), params.end());
  std::string canonical;
  for (const auto& [k, v] : params) canonical += (canonical.empty() ? "" : "&") + Percent(k) + "=" + Percent(v);
  // The query is escaped a second time as a whole, so a ":" in the timestamp, already "%3A", ends
  // up as "%253A". The "%2F" is the escaped path "/".
  const std::string to_sign = "GET&%2F&" + Percent(canonical);
  // The "&" belongs to the key even though nothing follows it; without it the HMAC differs.
  const std::string key = secret + "&";
  // SHA-1 yields 20 bytes, which is exactly this buffer.
  unsigned char mac[20];
  unsigned int size = 0;
  HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(to_sign.data()),
       to_sign.size(), mac, &size);
  return crypto::Base64Encode(std::string_view(reinterpret_cast<const char*>(mac), size));
}

class SmsTest : public testing_support::MessagingFixture {};

TEST_F(SmsTest, SignedQueryAnswerAndFailures) {
  const std::string answer =
      R"({"RequestId":"r1","Code":"OK","Message":"OK","SmsTemplateList":[{"TemplateCode":"SMS_1"}]})";
  fake_->Script("/", {200, answer});
  EXPECT_EQ(Fetch("GET", "/core/sms/template", "").status, 401) << "the project's credentials need a token";
  // The refusal has to come before the outside call, not after it.
  EXPECT_EQ(fake_->Requests().size(), 0u);

  const std::string token = g_.Token(kProject, "alice");
  const auto listed = Fetch("GET", "/core/sms/template", token);
  ASSERT_EQ(listed.status, 200) << listed.body;
  EXPECT_EQ(Doc(listed.body), Doc(answer));

  ASSERT_EQ(fake_->Requests().size(), 1u);
  const auto r = fake_->Requests()[0];
  // Holds the signed parameters, hence not Signature itself. A parameter added to the query has to
  // be added here too, or the recomputed signature no longer matches.
  const char* names[] = {"AccessKeyId", "Action",           "Format",    "PageIndex",        "PageSize", "RegionId",
                         "SignatureMethod", "SignatureNonce", "SignatureVersion", "Timestamp", "Version"};
  std::vector<std::pair<std::string, std::string>> sent;
  for (const char* name : names) sent.emplace_back(name, r.Query(name));
  EXPECT_EQ(r.Query("AccessKeyId"), "sms-key");
  EXPECT_EQ(r.Query("Action"), "QuerySmsTemplateList");
  EXPECT_EQ(r.Query("PageIndex"), "1");
  EXPECT_EQ(r.Query("PageSize"), "50");
  EXPECT_EQ(r.Query("RegionId"), "cn-hangzhou");
  EXPECT_EQ(r.Query("SignatureVersion"), "1.0");
  EXPECT_EQ(r.Query("Timestamp").size(), 20u) << r.Query("Timestamp");  // 2006-01-02T15:04:05Z
  EXPECT_EQ(r.Query("Signature"), ExpectedSignature(sent, "sms-secret"));
  // The secret serves as the HMAC key only and must not travel in the query.
  EXPECT_EQ(r.raw_query.find("sms-secret"), std::string::npos);

  // A fresh nonce per request.
  ASSERT_EQ(Fetch("GET", "/core/sms/template", token).status, 200);
  EXPECT_NE(fake_->Requests()[1].Query("SignatureNonce"), r.Query("SignatureNonce"));

  // One case for each way to fail: a status outside 2xx, an error code inside a 200 answer, and a
  // body that does not parse. The three must look alike to the caller, with status 400 and the
  // same code.
  const struct {
    const char* name;
    int status;
    std::string body;
  } failures[] = {
      {"refused key", 400, R"({"Code":"InvalidAccessKeyId.NotFound","Message":"Specified access key is not found."})"},
      {"error in a 200 answer", 200, R"({"Code":"isv.BUSINESS_LIMIT_CONTROL","Message":"limit"})"},
      {"no JSON", 200, "<html>"},
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(f.name);
    fake_->Script("/", {f.status, f.body});
    const auto refused = Fetch("GET", "/core/sms/template", token);
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(Doc(refused.body).at("code"), 120120001);
    // The error text may quote the service's answer but must not reveal the project's secret.
    EXPECT_EQ(refused.body.find("sms-secret"), std::string::npos);
  }

  // Without the block the empty access key is refused before any call.
  SaveSettings(json::object{{"wechat", {{"appid", "a"}}}});
  // The fake counts requests over the whole test, so the check compares with the count just before
  // the call.
  const size_t before = fake_->Requests().size();
  const auto none = Fetch("GET", "/core/sms/template", token);
  EXPECT_EQ(none.status, 400);
  EXPECT_EQ(Doc(none.body).at("code"), 120120001);
  EXPECT_EQ(fake_->Requests().size(), before);
}

}  // namespace
}  // namespace messaging
