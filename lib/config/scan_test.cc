/*
 * Runs ScanFile and Scan end to end over temporary files, environment variables and a fake etcd
 * connection, then checks the decoded record or the start of the error text. The loads share the
 * process-wide store, so the ScanTest fixture empties it before each test and afterwards removes
 * the variables, the factory and the folder. Within one test, a second load still sees the keys of
 * the first unless the test clears the store itself.
 */
#include "lib/config/scan.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "lib/testing/servers.h"

namespace config {
namespace {

// A small record in the shape of the service's: the keys these tests set, nested as there.
struct SampleApp {
  struct Log {
    uint32_t level = 0;
    template <class V> void Fields(V& v) { v("Level", level); }
  };
  struct Redis {
    std::vector<std::string> addrs;
    std::string password;
    template <class V> void Fields(V& v) {
      v("Addrs", addrs);
      v.Secret("Password", password);
    }
  };
  struct HTTP {
    int64_t port = 0;
    template <class V> void Fields(V& v) { v("Port", port); }
  };
  struct Server {
    HTTP http;
    template <class V> void Fields(V& v) { v("HTTP", http); }
  };
  struct JWTAuth {
    std::string signing_key;
    template <class V> void Fields(V& v) { v.Secret("SigningKey", signing_key); }
  };
  struct Root {
    std::string user_name;
    template <class V> void Fields(V& v) { v("UserName", user_name); }
  };

  std::string version, server_name, run_mode, platform;
  Log log;
  JWTAuth jwt_auth;
  Redis redis;
  Server server;
  Root root;

  // The names passed here are the keys looked up in the tree, and joined with dots they form the
  // path in decode errors, such as App.Server.HTTP.Port.
  template <class V> void Fields(V& v) {
    v("Version", version);
    v("ServerName", server_name);
    v("RunMode", run_mode);
    v("Platform", platform);
    v("Log", log);
    v("JWTAuth", jwt_auth);
    v("Redis", redis);
    v("Server", server);
    v("Root", root);
  }
};

struct Record {
  SampleApp app;
  std::string html;
  // No test supplies this key, so the successful loads also show that a missing key is not an
  // error.
  uint64_t max_free = 0;

  template <class V> void Fields(V& v) {
    v("App", app);
    v("Html", html);
    v("MaxFreeDiskSpaceForBackup", max_free);
  }
};

// A fresh store, a temporary folder and environment variables undone afterwards.
class ScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The store outlives each test, so keys left by an earlier one would otherwise be decoded here
    // too.
    Store::Global().Clear();
    dir_ = testing_support::MakeTempDir("config-scan");
  }
  void TearDown() override {
    for (const auto& name : set_vars_) unsetenv(name.c_str());
    // Leaves the installed function empty, which OpenEtcd reports as a missing client. It also
    // drops factories that captured a finished test's locals by reference.
    SetEtcdConnFactory(nullptr);
    std::filesystem::remove_all(dir_);
  }
  // The name may contain folders, such as sub/c.yaml; they are created first.
  std::string Write(const std::string& name, const std::string& text) {
    const std::string path = dir_ + "/" + name;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // The temporary stream is destroyed at the end of this statement, so the text is flushed and
    // the file closed before the path is returned.
    std::ofstream(path) << text;
    return path;
  }
  void SetEnv(const std::string& name, const std::string& value) {
    setenv(name.c_str(), value.c_str(), 1);
    set_vars_.push_back(name);
  }
  // Returns the text of a config::Error, or "no error" when the load succeeds. Another exception
  // type is not caught and fails the test.
  static std::string ScanFileError(const std::string& path) {
    Record record;
    try {
      ScanFile(path, record);
    } catch (const Error& e) {
      return e.what();
    }
    return "no error";
  }
  static std::string ScanError(const std::string& path, const std::string& prefix) {
    Record record;
    try {
      settings::Etcd etcd;
      // Scan returns at once when there are no endpoints, so one is needed to reach the factory.
      // The address is not dialled, because the tests install their own factories.
      etcd.endpoints = {"127.0.0.1:2379"};
      Scan(path, prefix, record, etcd);
    } catch (const Error& e) {
      return e.what();
    }
    return "no error";
  }

  std::string dir_;
  std::vector<std::string> set_vars_;
};

TEST_F(ScanTest, FileKeysMatchWithoutRegardToCase) {
  Record record;
  ScanFile(Write("c.yaml", "app:\n  servername: core\n  log:\n    LEVEL: 5\nhtml: ./html\n"), record);
  EXPECT_EQ(record.app.server_name, "core");
  EXPECT_EQ(record.app.log.level, 5u);
  EXPECT_EQ(record.html, "./html");
}

TEST_F(ScanTest, YamlTextStaysAsWritten) {
  Record record;
  // Read as numbers, 0123 and 4.10 would lose their leading and trailing zeros; the null written
  // as ~ becomes an empty string.
  ScanFile(Write("c.yaml", "App:\n  Redis:\n    Password: 0123\n  Version: 4.10\n  Platform: ~\n"), record);
  EXPECT_EQ(record.app.redis.password, "0123");
  EXPECT_EQ(record.app.version, "4.10");
  EXPECT_EQ(record.app.platform, "");
}

TEST_F(ScanTest, EnvironmentOverridesTheFile) {
  const std::string file = Write("c.json", R"({"App": {"RunMode": "debug", "ServerName": "core",
    "Redis": {"Addrs": ["127.0.0.1:1"]}}})");
  // Splits at the dot into SERVERNAME inside APP, which then merges into the file's App map
  // because keys match in any case.
  SetEnv("APP.SERVERNAME", "from-env");  // one key with the file's "ServerName"
  SetEnv("App.Redis.Addrs", "127.0.0.1:2,127.0.0.1:3");
  // Marked values are resolved after the merge, so one that comes from the environment is decoded
  // as well, here to "hi".
  SetEnv("App.Redis.Password", "ENC(aGk=)");
  SetEnv("_App.RunMode", "release");  // only the etcd load drops the "_"
  Record record;
  ScanFile(file, record);
  EXPECT_EQ(record.app.server_name, "from-env");
  EXPECT_EQ(record.app.redis.addrs, (std::vector<std::string>{"127.0.0.1:2", "127.0.0.1:3"}));
  EXPECT_EQ(record.app.redis.password, "hi");
  // The underscored variable stays under a separate top-level key, "_App", so the file's value
  // stands.
  EXPECT_EQ(record.app.run_mode, "debug");
}

TEST_F(ScanTest, FolderLoadsOrdinaryFilesInNameOrder) {
  Write("a.yaml", "App:\n  ServerName: a\n  RunMode: debug\n");
  // Merged after a.yaml, so it replaces ServerName; it has no RunMode, so the one from a.yaml
  // remains.
  Write("b.json", R"({"app": {"servername": "b"}})");
  Write(".hidden.yaml", "App:\n  RunMode: hidden\n");
  Write("sub/c.yaml", "App:\n  RunMode: sub\n");
  // A folder whose own name contains dots: it must be skipped as a folder, not rejected as a file
  // with an unknown ending.
  Write("z.txt.d/readme.md", "not configuration\n");
  Record record;
  ScanFile(dir_, record);
  EXPECT_EQ(record.app.server_name, "b");
  EXPECT_EQ(record.app.run_mode, "debug");
}

// Six levels of aliases, each repeating the one before ten times: a million values.
std::string AliasBomb() {
  std::string text = "l0: &l0 [x, x, x, x, x, x, x, x, x, x]\n";
  for (int level = 1; level < 6; ++level) {
    std::string prev = "*l" + std::to_string(level - 1);
    text += "l" + std::to_string(level) + ": &l" + std::to_string(level) + " [" + prev;
    // Starts at 1 because the first alias is already written above, giving ten per level: l0
    // expands to 10 values, l1 to 100 and l5 to 1,000,000.
    for (int i = 1; i < 10; ++i) text += ", " + prev;
    text += "]\n";
  }
  return text;
}

TEST_F(ScanTest, FailuresNameTheStep) {
  struct Case {
    std::string what, path, message_start;
  } cases[] = {
      {"missing file", dir_ + "/absent.yaml", "config local load err, open "},
      {"unknown ending", Write("c.toml", "a = 1\n"), "config local load err, "},
      {"no ending", Write("config", "App: {}\n"), "config local load err, "},
      {"bad YAML", Write("bad.yaml", "App: [\n"), "config local load err, "},
      {"bad JSON", Write("bad.json", "{\"App\": }"), "config local load err, "},
      {"list at the top", Write("list.yaml", "- a\n- b\n"), "config local load err, "},
      {"alias inside itself", Write("cycle.yaml", "App: &a\n  Name: [*a, *a]\n"), "config local load err, "},
      {"aliases repeated a million times", Write("bomb.yaml", AliasBomb()), "config local load err, "},
      {"undecryptable value", Write("aes.yaml", "App:\n  Redis:\n    Password: AES()\n"),
       "config local load err, 解析密码错误,"},
      {"wrong type", Write("type.yaml", "App:\n  Server:\n    HTTP:\n      Port: high\n"),
       "store config local decode into struct err, 'App.Server.HTTP.Port'"},
  };
  // The store is not cleared between cases. Only "wrong type" gets past loading, so its Port stays
  // in the store, and a case added after it that reaches decoding would meet that value unless it
  // sets Port itself.
  for (const auto& c : cases) {
    const std::string message = ScanFileError(c.path);
    EXPECT_TRUE(message.starts_with(c.message_start)) << c.what << ": " << message;
  }
}

TEST_F(ScanTest, AesValueDecryptsWithTheDeploymentKey) {
  // The AES text below belongs to this key, so the two must be changed together.
  SetEnv("CORE_CONFIG_KEY", "0123456789abcdef0123456789abcdef");
  Record record;
  ScanFile(Write("c.yaml", "App:\n  JWTAuth:\n    SigningKey: AES(jqB89XDwG/iu2P1qyNvM9A==)\n"), record);
  EXPECT_EQ(record.app.jwt_auth.signing_key, "secret-pw");
}

TEST_F(ScanTest, ConfigurationKeyStaysOutOfTheTree) {
  // The entries are passed in directly, so the real environment plays no part. With the underscore
  // dropped, the third entry gets the name of the key variable and must be left out too, which
  // leaves App alone.
  const Tree tree = EnvTree({"CORE_CONFIG_KEY=k", "CORE_CONFIG_KEY_FILE=/k", "_CORE_CONFIG_KEY=k", "App.Html=x"},
                            true);
  EXPECT_EQ(tree.size(), 1u);
  EXPECT_NE(FindKey(tree, "app"), nullptr);
}

TEST_F(ScanTest, LaterLoadKeepsKeysItLacks) {
  Record record;
  ScanFile(Write("one.yaml", "App:\n  ServerName: core\n  RunMode: debug\n"), record);
  Record again;
  ScanFile(Write("two.yaml", "App:\n  RunMode: release\n"), again);
  // This record starts empty and two.yaml has no ServerName, so the value can only come from what
  // the first load left in the store.
  EXPECT_EQ(again.app.server_name, "core");
  EXPECT_EQ(again.app.run_mode, "release");
}

// The etcd connection a deployment's etcd client would make, over a fixed key list.
class FixedEtcd : public EtcdConn {
 public:
  // Owned by the test rather than the connection, because Scan destroys the connection before it
  // returns and the test reads these fields afterwards. It must outlive the FixedEtcd that points
  // to it.
  struct Log {
    std::string prefix;
    bool closed = false;
  };
  FixedEtcd(KeyValues entries, Log* log, bool fail_get = false, bool fail_close = false)
      : entries_(std::move(entries)), log_(log), fail_get_(fail_get), fail_close_(fail_close) {}
  KeyValues GetPrefix(const std::string& prefix) override {
    log_->prefix = prefix;
    if (fail_get_) throw std::runtime_error("context deadline exceeded");
    KeyValues out;
    for (const auto& kv : entries_) {
      // Keeps the contract of GetPrefix, so a key such as /other/pro.json is not handed to the
      // load.
      if (kv.first.starts_with(prefix)) out.push_back(kv);
    }
    return out;
  }
  void Close() override {
    // Set before the throw, so it records that Close was called even when the call fails.
    log_->closed = true;
    if (fail_close_) throw std::runtime_error("already closed");
  }

 private:
  KeyValues entries_;
  Log* log_;
  bool fail_get_, fail_close_;
};

TEST_F(ScanTest, ScanWithoutEndpointsChangesNothing) {
  Record record;
  const std::string file = Write("c.yaml", "App:\n  ServerName: core\n");
  ScanFile(file, record);
  // Same path, new text: if Scan read the file in spite of the empty endpoints, the name would
  // become "changed". No factory is installed either, so opening a connection would throw.
  Write("c.yaml", "App:\n  ServerName: changed\n");
  Scan(file, "/dovrin/config", record, settings::Etcd{});
  EXPECT_EQ(record.app.server_name, "core");
}

TEST_F(ScanTest, ScanLayersEtcdUnderFileUnderEnvironment) {
  FixedEtcd::Log log;
  SetEtcdConnFactory([&](const settings::Etcd& etcd) {
    EXPECT_EQ(etcd.endpoints, std::vector<std::string>{"127.0.0.1:2379"});
    // The values name their source. UserName is set only in etcd, ServerName also in the file, and
    // RunMode in the environment as well, so each field shows which layer won.
    return std::make_unique<FixedEtcd>(
        KeyValues{{"/dovrin/config/pro.json",
                   R"({"App": {"ServerName": "etcd", "RunMode": "etcd", "Root": {"UserName": "etcd"}}})"},
                  {"/dovrin/config/extra.yaml", "Html: ENC(aGk=)\n"},
                  {"/dovrin/config/raw", "plain text"},
                  {"/other/pro.json", R"({"App": {"Root": {"UserName": "other"}}})"}},
        &log);
  });
  const std::string file = Write("c.yaml", "App:\n  ServerName: file\n  RunMode: file\n");
  // The etcd load drops the one leading underscore, so this overrides App.RunMode here, unlike in
  // ScanFile.
  SetEnv("_App.RunMode", "env");
  Record record;
  settings::Etcd etcd;
  etcd.endpoints = {"127.0.0.1:2379"};
  Scan(file, "/dovrin/config", record, etcd);
  EXPECT_EQ(log.prefix, "/dovrin/config");
  EXPECT_TRUE(log.closed);
  EXPECT_EQ(record.app.root.user_name, "etcd");
  EXPECT_EQ(record.app.server_name, "file");
  EXPECT_EQ(record.app.run_mode, "env");
  EXPECT_EQ(record.html, "hi");
  const Tree store = Store::Global().Snapshot();
  // The key has no extension, so its text is stored raw under the whole key; without a dot in it,
  // that is a single top-level entry. Record has no field for it, hence the look into the store.
  const auto* raw = FindKey(store, "/dovrin/config/raw");
  ASSERT_NE(raw, nullptr);
  EXPECT_EQ(raw->as_string(), "plain text");
}

TEST_F(ScanTest, ScanFailuresNameTheStepAndCloseTheConnection) {
  const std::string file = Write("c.yaml", "App:\n  ServerName: file\n");
  struct Case {
    std::string what;
    KeyValues entries;
    bool fail_get;
    std::string message_start;
  } cases[] = {
      {"reading the keys", {}, true, "get etcd config err, context deadline exceeded"},
      {"bad document", {{"/p/a.json", "{"}}, false, "config load err, "},
      {"unknown ending", {{"/p/a.toml", "x = 1"}}, false, "config load err, "},
      {"wrong type", {{"/p/a.json", R"({"App": {"Log": {"Level": "loud"}}})"}}, false,
       "store config decode into struct err, 'App.Log.Level'"},
  };
  for (const auto& c : cases) {
    // Makes the cases independent of each other, since one that fails in decoding has already
    // merged its tree into the store.
    Store::Global().Clear();
    FixedEtcd::Log log;
    // Captures this pass's log and case by reference; the next pass installs a new factory before
    // it scans again.
    SetEtcdConnFactory([&](const settings::Etcd&) {
      return std::make_unique<FixedEtcd>(c.entries, &log, c.fail_get);
    });
    const std::string message = ScanError(file, "/p");
    EXPECT_TRUE(message.starts_with(c.message_start)) << c.what << ": " << message;
    // Holds for each failure, because Scan closes the connection in its catch block before
    // rethrowing.
    EXPECT_TRUE(log.closed) << c.what;
  }
}

TEST_F(ScanTest, ScanNeedsAnEtcdClient) {
  const std::string file = Write("c.yaml", "App: {}\n");
  // Relies on no factory being installed yet, so it must come before the call below.
  EXPECT_EQ(ScanError(file, "/p"), "etcd conn err, no etcd client is installed");
  // The return type is spelled out because a body that only throws would be deduced as void.
  SetEtcdConnFactory([](const settings::Etcd&) -> std::unique_ptr<EtcdConn> {
    throw std::runtime_error("dial tcp 127.0.0.1:2379: connection refused");
  });
  EXPECT_EQ(ScanError(file, "/p"), "etcd conn err, dial tcp 127.0.0.1:2379: connection refused");
}

TEST_F(ScanTest, FailedCloseIsReportedButDoesNotFailTheLoad) {
  FixedEtcd::Log log;
  SetEtcdConnFactory([&](const settings::Etcd&) {
    // No etcd keys, a read that works and a close that throws.
    return std::make_unique<FixedEtcd>(KeyValues{}, &log, false, true);
  });
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(ScanError(Write("c.yaml", "App:\n  ServerName: file\n"), "/p"), "no error");
  // Ends the capture and returns what was written, so the load has to run between the two calls.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "connect close err, already closed\n");
}

}  // namespace
}  // namespace config
