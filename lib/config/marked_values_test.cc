/*
 * Tests the resolving of marked values and the loading of the configuration key. The value tests
 * pass the key in through a provider, so they do not depend on the environment. The key tests set
 * the real variables, and their fixture clears these before and after each test.
 */
#include "lib/config/marked_values.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <filesystem>
#include <fstream>

#include "lib/config/error.h"
#include "lib/testing/servers.h"

namespace config {
namespace {

constexpr const char* kKey = "0123456789abcdef0123456789abcdef";
// "secret-pw" encrypted under kKey (AES-256-CBC, IV = first 16 key bytes).
constexpr const char* kSecretPw = "AES(jqB89XDwG/iu2P1qyNvM9A==)";

std::string FixedKey() { return kKey; }
// Serves both to test a missing key and to prove that the key was not asked for.
std::string NoKey() { throw Error("no configuration key"); }

// Runs one text through a tree with a single member and returns what that member became; as_string
// throws if it is no longer text.
std::string ResolveOne(const std::string& text, const KeyProvider& key = FixedKey) {
  Tree tree{{"v", text}};
  ResolveMarkedValues(tree, key);
  return std::string(tree.at("v").as_string());
}

TEST(MarkedValues, MarkerForms) {
  struct Case {
    std::string text, resolved;
  } cases[] = {
      {"ENC()", ""},
      {"ENC(aGk=)", "hi"},
      {"ENC(", "ENC("},                    // too short to be enclosed
      {"ENC(aGk=", "ENC(aGk="},            // no closing bracket
      {"xENC(aGk=)", "xENC(aGk=)"},        // text before the marker
      {"enc(aGk=)", "enc(aGk=)"},          // markers are upper case
      {"ENC(QUVTKGpxQjg5WER3Ry9pdTJQMXF5TnZNOUE9PSk=)", kSecretPw},  // ENC is tested first
      {kSecretPw, "secret-pw"},
      {"AES(", "AES("},
      {" AES(jqB89XDwG/iu2P1qyNvM9A==)", " AES(jqB89XDwG/iu2P1qyNvM9A==)"},
      {"plain", "plain"},
  };
  // Text that is not fully enclosed must come back unchanged. The ENC row whose result is
  // kSecretPw shows that decoded text is not decrypted in a second pass.
  for (const auto& c : cases) EXPECT_EQ(ResolveOne(c.text), c.resolved) << c.text;
}

TEST(MarkedValues, ResolvedInsideListsAndMaps) {
  Tree tree = boost::json::parse(R"js({
    "App": {"Redis": {"Addrs": ["ENC(aGk=)", {"Password": "AES(jqB89XDwG/iu2P1qyNvM9A==)"}]},
            "Port": 9000, "Flag": true, "Empty": null}
  })js").as_object();
  // The password sits in a map inside a list, so the walk has to pass through both kinds. The
  // number, the flag and the null must come out unchanged.
  ResolveMarkedValues(tree, FixedKey);
  EXPECT_EQ(boost::json::serialize(tree),
            R"js({"App":{"Redis":{"Addrs":["hi",{"Password":"secret-pw"}]},"Port":9000,"Flag":true,"Empty":null}})js");
}

TEST(MarkedValues, UndecryptableValuesStopTheLoad) {
  struct Case {
    std::string what, text, message_start;
    KeyProvider key;
  } cases[] = {
      {"nothing between the brackets", "AES()", "解析密码错误,加密字符串错误！", FixedKey},
      {"not whole blocks", "AES(jqB89XDwG/iu2P1qyNvM)", "解析密码错误,", FixedKey},
      {"broken padding", "AES(vCZeCgaFFvMqIId6w+WnZQ==)", "解析密码错误,", FixedKey},
      {"bad Base64", "AES(***)", "解析密码错误,", FixedKey},
      {"no key configured", kSecretPw, "解析密码错误,no configuration key", NoKey},
      {"ENC with bad Base64", "ENC(a*b)", "ENC value is not valid Base64", FixedKey},
  };
  // Only the start of each message is compared. In the "not whole blocks" row, 20 Base64
  // characters give 15 bytes, one short of an AES block.
  for (const auto& c : cases) {
    try {
      ResolveOne(c.text, c.key);
      ADD_FAILURE() << c.what << ": no error";
    } catch (const Error& e) {
      EXPECT_TRUE(std::string(e.what()).starts_with(c.message_start)) << c.what << ": " << e.what();
    }
  }
}

TEST(MarkedValues, KeyIsNeverNeededWithoutAesValues) {
  EXPECT_EQ(ResolveOne("ENC(aGk=)", NoKey), "hi");
}

class ConfigKeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("CORE_CONFIG_KEY");
    unsetenv("CORE_CONFIG_KEY_FILE");
    dir_ = testing_support::MakeTempDir("config-key");
  }
  void TearDown() override {
    unsetenv("CORE_CONFIG_KEY");
    unsetenv("CORE_CONFIG_KEY_FILE");
    std::filesystem::remove_all(dir_);
  }
  std::string WriteKeyFile(const std::string& content) {
    const std::string path = dir_ + "/key";
    // The stream is a temporary, so the file is written and closed before the path is returned.
    std::ofstream(path) << content;
    return path;
  }
  std::string dir_;
};

TEST_F(ConfigKeyTest, FromVariableOrFile) {
  EXPECT_THROW(ConfigKeyFromEnvironment(), Error);

  setenv("CORE_CONFIG_KEY_FILE", WriteKeyFile(std::string(kKey) + "\n").c_str(), 1);
  EXPECT_EQ(ConfigKeyFromEnvironment(), kKey);
  setenv("CORE_CONFIG_KEY_FILE", WriteKeyFile(std::string(kKey) + "\r\n").c_str(), 1);
  EXPECT_EQ(ConfigKeyFromEnvironment(), kKey);

  // The variable wins over the file.
  const std::string other(32, 'k');
  // The file variable is still set and its file holds kKey, so getting `other` back proves the
  // precedence.
  setenv("CORE_CONFIG_KEY", other.c_str(), 1);
  EXPECT_EQ(ConfigKeyFromEnvironment(), other);
}

TEST_F(ConfigKeyTest, RefusesKeysOfOtherLengths) {
  // The lengths are 5, 33 and 16. The last is a valid AES-128 key size and is refused all the
  // same.
  for (const std::string& bad : {std::string("short"), std::string(kKey) + "x", std::string(16, 'k')}) {
    setenv("CORE_CONFIG_KEY", bad.c_str(), 1);
    EXPECT_THROW(ConfigKeyFromEnvironment(), Error) << bad;
  }
  // Has to go first, because a set variable would keep the file from being read.
  unsetenv("CORE_CONFIG_KEY");
  setenv("CORE_CONFIG_KEY_FILE", (dir_ + "/missing").c_str(), 1);
  EXPECT_THROW(ConfigKeyFromEnvironment(), Error);
}

}  // namespace
}  // namespace config
