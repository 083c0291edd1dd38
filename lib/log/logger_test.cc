/*
 * Sends records in through the logger's public calls and reads back what reached the output. Tests
 * with a logger of their own mostly hand it a MemoryWriter and parse its JSON lines; those on the
 * default logger mainly capture standard output and standard error. That default belongs to the
 * whole process, so tests that replace it use the LoggerTest fixture, which puts it back. Process
 * exit is checked with death tests, and line integrity with eight threads on one temporary file.
 */
#include "lib/log/logger.h"

#include <boost/json.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "lib/log/memory_writer.h"
#include "lib/testing/pattern.h"
#include "lib/testing/servers.h"

namespace logger {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;

// Tests that replace the default logger put the initial one back.
class LoggerTest : public testing::Test {
 protected:
  // A destructor runs even after a failed ASSERT has left the test body, so the next test starts
  // from the saved logger.
  ~LoggerTest() override { SetDefault(saved_); }

  // Taken while the fixture is built, before the test body can call SetDefault. The copy shares
  // its State, so a SetLevel on the initial logger would not be undone by the destructor.
  Logger saved_ = Default();
};

// A file that cannot be opened gives an empty string, so a missing log shows up as a failed match
// or parse in the caller.
std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The message of each JSON record line.
std::vector<std::string> Messages(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines) out.emplace_back(boost::json::parse(l).at("msg").as_string());
  return out;
}

void WriteOneOfEach(const Logger& log) {
  log.Debugf("d");
  log.Infof("i");
  log.Warnf("w");
  log.Errorf("e");
}

TEST(LevelOf, SettingsNumbersMapToRecordLevels) {
  struct Case {
    uint32_t setting;
    Level want;
  } cases[] = {
      {0, Level::kError}, {1, Level::kError}, {2, Level::kError}, {3, Level::kWarn},          {4, Level::kInfo},
      {5, Level::kDebug}, {6, Level::kInfo},  {7, Level::kInfo},  {4294967295u, Level::kInfo},
  };
  // The last case is the largest uint32_t, which must fall back to info like 6 and 7 rather than
  // count as very verbose.
  for (const auto& c : cases) EXPECT_EQ(LevelOf(c.setting), c.want) << c.setting;
}

TEST(LoggerLevel, RecordsAtOrAboveTheLevelAreWritten) {
  struct Case {
    uint32_t setting;
    std::vector<std::string> written;
  } cases[] = {
      {0, {"e"}}, {2, {"e"}}, {3, {"w", "e"}}, {4, {"i", "w", "e"}}, {5, {"d", "i", "w", "e"}}, {6, {"i", "w", "e"}},
  };
  for (const auto& c : cases) {
    auto mem = std::make_shared<MemoryWriter>();
    // Setting 3 maps to kWarn, so d and i are dropped and w and e remain; 6 falls back to info and
    // behaves like 4.
    WriteOneOfEach(NewLogger(mem, Form::kJson, {}, c.setting));
    EXPECT_EQ(Messages(mem->Lines()), c.written) << c.setting;
  }
}

TEST(LoggerLevel, CopiesShareTheLevelVariable) {
  auto mem = std::make_shared<MemoryWriter>();
  Logger root = NewLogger(mem, Form::kJson, {}, 4);
  // Chains three ways of making a copy, so the checks below fail if one of them gives its copy a
  // level of its own.
  Logger derived = root.WithField("a", 1).WithContext(NewTagContext({}, "t")).NewData(boost::json::object{});

  EXPECT_FALSE(derived.IsLevelEnabled(5));
  root.SetLevel(5);
  EXPECT_TRUE(derived.IsLevelEnabled(5));
  derived.SetLevel(0);
  // Setting 0 lets errors alone through: 4 (info) is now off, while 1 also maps to kError and
  // stays on.
  EXPECT_FALSE(root.IsLevelEnabled(4));
  EXPECT_TRUE(root.IsLevelEnabled(1));

  root.Infof("dropped");
  derived.Errorf("kept");
  EXPECT_EQ(Messages(mem->Lines()), std::vector<std::string>{"kept"});
}

TEST(LoggerMessages, LnFormsJoinValuesWithOneSpaceAndNoLineBreak) {
  auto mem = std::make_shared<MemoryWriter>();
  Logger log = NewLogger(mem, Form::kJson, {}, 5);
  log.Debugln("text", 42);
  log.Println("a", "b", 2.5, true, -3);
  log.Infoln("solo");
  // An empty argument list still writes a record, with an empty message.
  log.Warnln();
  log.Errorf("%s=%d", "n", 7);
  EXPECT_EQ(Messages(mem->Lines()), (std::vector<std::string>{"text 42", "a b 2.5 true -3", "solo", "", "n=7"}));
}

TEST(LoggerMessages, FieldsAndDataRideOnEveryRecordOfTheCopy) {
  auto mem = std::make_shared<MemoryWriter>();
  Logger log = NewLogger(mem, Form::kJson);
  // The second a replaces the first, so the record holds a=2, and NewData's value appears under
  // the key data.
  Logger with = log.WithField({{"a", 1}, {"b", "x"}}).WithField("a", 2).NewData(boost::json::array{1});
  with.Infof("one");
  log.Infof("two");
  auto lines = mem->Lines();
  ASSERT_EQ(lines.size(), 2u);
  auto first = boost::json::parse(lines[0]).as_object();
  EXPECT_EQ(first["a"], 2);
  EXPECT_EQ(first["b"], "x");
  EXPECT_EQ(first["data"], boost::json::array{1});
  EXPECT_EQ(boost::json::parse(lines[1]).as_object().size(), 3u);  // the parent is unchanged
}

TEST_F(LoggerTest, InitialDefaultWritesPlainLinesToStandardErrorFromInfo) {
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  Debugf("hidden");
  Infof("服务启动，运行模式：%s", "debug");
  WithContext(NewTagContext({}, "__main__")).Warnf("w");
  std::string out = testing::internal::GetCapturedStdout();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out, "");
  EXPECT_TRUE(testing_support::FullMatch(err, "\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d INFO 服务启动，运行模式：debug\n"
                                              "\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d WARN w tag=__main__\n"))
      << err;
}

TEST_F(LoggerTest, InitLoggerChoosesOutputAndForm) {
  std::string dir = testing_support::MakeTempDir("log-init");
  enum Where { kStdout, kStderr, kFile };
  struct Case {
    const char* output;
    bool with_file;
    const char* format;
    Where where;
    bool json;
  } cases[] = {
      {"", false, "", kStdout, false},
      {"stdout", false, "json", kStdout, true},
      {"file", false, "json", kStdout, true},  // no file named: standard output
      {"stderr", false, "JSON", kStderr, false},  // only "json" exactly selects JSON
      {"stderr", false, "text", kStderr, false},
      {"file", true, "json", kFile, true},
      {"file", true, "", kFile, false},
      {"FILE", true, "", kStdout, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.output) + "/" + c.format + (c.with_file ? "/with file" : ""));
    settings::Log config;
    config.level = 4;
    config.output = c.output;
    config.format = c.format;
    // The test does not create the subN directory, so a file case passes only if the writer makes
    // it; the sixth case, for example, logs to sub5/core.log.
    std::string file = dir + "/sub" + std::to_string(n++) + "/core.log";
    if (c.with_file) config.output_file = file;

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    InitLogger(config);
    Infof("hello world");
    SetDefault(saved_);  // closes the file writer, if any
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();

    std::string got = c.where == kStdout ? out : c.where == kStderr ? err : ReadFile(file);
    EXPECT_EQ(c.where == kStdout ? err : out, "");
    if (c.json) {
      // parse rejects anything but white space after the first value, so this also shows that a
      // single record was written.
      auto o = boost::json::parse(got).as_object();
      EXPECT_EQ(o["msg"], "hello world");
      EXPECT_EQ(o["level"], "INFO");
      EXPECT_EQ(o.size(), 3u);  // no source position or other extras
    } else {
      EXPECT_TRUE(testing_support::FullMatch(got, "time=\\S+ level=INFO msg=\"hello world\"\n")) << got;
    }
  }
  std::filesystem::remove_all(dir);
}

TEST_F(LoggerTest, LoggerTakenBeforeInitKeepsTheInitialOutput) {
  Logger before = Default();
  settings::Log config;
  config.format = "json";
  config.level = 4;
  config.syslog = {"core", "default"};

  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  InitLogger(config);
  before.Infof("old");
  Infof("new");
  // The context is empty, so service and projectId below have to come from config.syslog.
  WithContext({}).Infof("ctx");
  std::string out = testing::internal::GetCapturedStdout();
  std::string err = testing::internal::GetCapturedStderr();

  EXPECT_THAT(err, HasSubstr(" INFO old\n"));
  EXPECT_THAT(err, testing::Not(HasSubstr("new")));
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), 2u) << out;
  EXPECT_EQ(boost::json::parse(lines[0]).at("msg"), "new");
  auto ctx_record = boost::json::parse(lines[1]).as_object();
  EXPECT_EQ(ctx_record["logType"], "__syslog__");
  EXPECT_EQ(ctx_record["service"], "core");
  EXPECT_EQ(ctx_record["projectId"], "default");
}

TEST_F(LoggerTest, StdPrintfFollowsTheConfiguredWriter) {
  testing::internal::CaptureStderr();
  StdPrintf("文件配置: %s", "x");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(testing_support::FullMatch(err, "\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d 文件配置: x\n")) << err;

  auto mem = std::make_shared<MemoryWriter>();
  SetDefault(NewLogger(mem, Form::kJson));
  // The line break that ends the format must not reach the record: msg is compared without it
  // below.
  StdPrintf("合并配置: %d\n", 2);
  auto lines = mem->Lines();
  ASSERT_EQ(lines.size(), 1u);
  auto o = boost::json::parse(lines[0]).as_object();
  EXPECT_EQ(o["level"], "INFO");
  EXPECT_EQ(o["msg"], "合并配置: 2");
}

TEST(LoggerFailure, WriterErrorsAreToldOnStandardErrorNotThrown) {
  // A log call must not break its caller, so the logger has to catch this exception and report its
  // text instead.
  struct Broken : Writer {
    void Write(std::string_view) override { throw std::runtime_error("disk full"); }
  };
  Logger log = NewLogger(std::make_shared<Broken>(), Form::kText);
  testing::internal::CaptureStderr();
  EXPECT_NO_THROW(log.Errorf("lost"));
  EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("日志写入失败: disk full"));
}

TEST(LoggerConcurrency, LinesFromManyThreadsNeverInterleave) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  Logger log = NewLogger(NewStreamWriter(f), Form::kText);
  const std::string payload(300, 'x');
  constexpr int kThreads = 8, kEach = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while earlier threads run; the rest is
    // shared by reference and outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) log.WithField("t", t).Infof("%s", payload);
    });
  }
  for (auto& t : threads) t.join();

  // C requires repositioning between writing and reading the same stream, and the reading has to
  // start at the first line.
  std::rewind(f);
  std::string all;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) all.append(buf, n);
  std::fclose(f);
  std::istringstream in(all);
  int lines = 0;
  // Demands all 300 payload characters in a row and one field after them, so a line cut into by
  // another thread fails to match.
  const std::string shape = "time=\\S+ level=INFO msg=x{300} t=[0-7]";
  for (std::string l; std::getline(in, l); ++lines) ASSERT_TRUE(testing_support::FullMatch(l, shape)) << l;
  EXPECT_EQ(lines, kThreads * kEach);
}

TEST(LoggerDeathTest, FatalWritesAnErrorRecordThenExitsWithOne) {
  // EXPECT_EXIT runs the statement in a child process, so the exit does not end the test run, and
  // matches the pattern against the child's standard error. The expected text relies on the
  // default still being the initial plain logger.
  EXPECT_EXIT(Fatalf("致命错误 %d", 7), testing::ExitedWithCode(1), "ERROR 致命错误 7");
  EXPECT_EXIT(Default().WithField("k", "v").Fatalln("a", 1), testing::ExitedWithCode(1), "ERROR a 1 k=v");
  // Anchored at the start and without a level name: StdFatalf writes date, time and message alone.
  EXPECT_EXIT(StdFatalf("配置加载失败: %s", "bad"), testing::ExitedWithCode(1),
              "^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9:]{8} 配置加载失败: bad");
}

}  // namespace
}  // namespace logger
