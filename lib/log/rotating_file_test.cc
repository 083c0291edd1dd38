/*
 * Runs RotatingFile and RotatedFiles against a real temporary folder and checks which files remain
 * and what they hold. Most tests write lines of a known size, call Close, and then read the
 * folder. Close is what makes this reliable: it joins the background thread, so compression and
 * retention are finished when the names are listed. Leftovers of earlier runs are imitated with
 * Touch, and stamps computed from the current time stand for files of a given age.
 */
#include "lib/log/rotating_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

#include "lib/log/logger.h"
#include "lib/testing/pattern.h"
#include "lib/testing/servers.h"

namespace logger {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class RotatingFileTest : public testing::Test {
 protected:
  ~RotatingFileTest() override { fs::remove_all(dir_); }

  RotatingFileOptions Options(int64_t max_bytes) {
    RotatingFileOptions o;
    o.path = (dir_ / "core.log").string();
    o.max_bytes = max_bytes;
    return o;
  }

  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    // A directory walk has no fixed order; sorting makes the results repeatable.
    std::sort(names.begin(), names.end());
    return names;
  }

  // Names of rotated, compressed files, oldest first.
  std::vector<std::string> Rotated() const {
    std::vector<std::string> out;
    // All fields of the stamp have a fixed width and run from year to millisecond, so the sorted
    // names are also in order of time.
    const std::string shape = R"(core-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d\.\d{3}\.log\.gz)";
    for (const auto& n : Names()) {
      if (testing_support::FullMatch(n, shape)) out.push_back(n);
    }
    return out;
  }

  std::string Read(const std::string& name) const {
    std::ifstream in(dir_ / name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  std::string Gunzip(const std::string& name) const {
    gzFile f = gzopen((dir_ / name).c_str(), "rb");
    EXPECT_NE(f, nullptr) << name;
    if (!f) return {};
    std::string out;
    char buf[4096];
    // gzread returns 0 at the end and a negative number on an error; both end the loop.
    for (int n; (n = gzread(f, buf, sizeof buf)) > 0;) out.append(buf, n);
    gzclose(f);
    return out;
  }

  void Touch(const std::string& name, const std::string& content = "old\n") {
    std::ofstream(dir_ / name, std::ios::binary) << content;
  }

  fs::path dir_ = testing_support::MakeTempDir("log-rotate");
};

// The line feed is included in `n`: Line('a', 40) is 39 letters and a line feed, 40 bytes in the
// file.
std::string Line(char c, size_t n) { return std::string(n - 1, c) + "\n"; }

TEST_F(RotatingFileTest, RotatesBeforeAWriteWouldPassTheLimitAndCompresses) {
  auto file = NewRotatingFile(Options(100));
  // Two lines make 80 bytes and a third would make 120, past the limit of 100. So 'c' and 'e' each
  // rotate first, which leaves "ab" and "cd" set aside and 'e' in the active file.
  for (char c : std::string("abcde")) file->Write(Line(c, 40));
  file->Close();

  auto rotated = Rotated();
  ASSERT_EQ(rotated.size(), 2u) << testing::PrintToString(Names());
  EXPECT_EQ(Gunzip(rotated[0]), Line('a', 40) + Line('b', 40));
  EXPECT_EQ(Gunzip(rotated[1]), Line('c', 40) + Line('d', 40));
  EXPECT_EQ(Read("core.log"), Line('e', 40));
  EXPECT_EQ(Names().size(), 3u);  // no uncompressed rotated file is left behind
}

TEST_F(RotatingFileTest, CreatesItsFolderAndCountsWhatTheFileAlreadyHolds) {
  auto o = Options(100);
  o.path = (dir_ / "a" / "b" / "core.log").string();
  {
    // The block ends the first writer, whose destructor closes the file, before the second one
    // opens it.
    auto file = NewRotatingFile(o);
    file->Write(Line('a', 90));
  }
  auto file = NewRotatingFile(o);  // reopened: 90 bytes already there
  // 90 bytes found on opening plus 20 make 110, so this write rotates; had the size started at 0,
  // it would not.
  file->Write(Line('b', 20));
  file->Close();
  int gz = 0;
  for (const auto& e : fs::directory_iterator(dir_ / "a" / "b")) gz += e.path().extension() == ".gz";
  EXPECT_EQ(gz, 1);
}

TEST_F(RotatingFileTest, RecordLargerThanTheLimitIsRefused) {
  auto file = NewRotatingFile(Options(10));
  file->Write(Line('a', 6));
  // Refused before any rotation, so the 6 bytes of 'a' are still in the active file when 'c'
  // arrives; 6 + 10 passes the limit and sets them aside.
  EXPECT_THROW(file->Write(Line('b', 11)), std::runtime_error);
  file->Write(Line('c', 10));  // exactly the limit still fits a fresh file
  file->Close();
  EXPECT_EQ(Read("core.log"), Line('c', 10));
  ASSERT_EQ(Rotated().size(), 1u);
  EXPECT_EQ(Gunzip(Rotated()[0]), Line('a', 6));
  EXPECT_THROW(file->Write("x\n"), std::runtime_error);  // closed
}

TEST_F(RotatingFileTest, KeepsAtMostCountNewestRotatedFiles) {
  auto o = Options(20);
  o.max_count = 2;
  auto file = NewRotatingFile(o);
  // Each line fills the file, so 'a' to 'e' are set aside and 'f' stays active. Of the five, the
  // two newest are 'd' and 'e'.
  for (char c : std::string("abcdef")) file->Write(Line(c, 20));  // five rotations
  file->Close();
  auto rotated = Rotated();
  ASSERT_EQ(rotated.size(), 2u) << testing::PrintToString(Names());
  EXPECT_EQ(Gunzip(rotated[0]), Line('d', 20));
  EXPECT_EQ(Gunzip(rotated[1]), Line('e', 20));
}

TEST_F(RotatingFileTest, RemovesRotatedFilesOlderThanMaxAgeAndCompressesLeftovers) {
  auto now = Clock::now();
  std::string old_gz = "core-" + RotationStamp(now - 10 * 24h) + ".log.gz";
  std::string recent_plain = "core-" + RotationStamp(now - 24h) + ".log";  // left by an interrupted run
  Touch(old_gz);
  Touch(recent_plain, "recent\n");
  // The plain file still exists, so the sweep must replace this .gz with a complete one; the last
  // check would fail if it were kept.
  Touch(recent_plain + ".gz", "half-written");
  // This name and the next do not have the form StampOf accepts, so the sweep must leave them
  // alone, although the second carries a stamp ten days old.
  Touch("core-notastamp.log");
  Touch("other-" + RotationStamp(now - 10 * 24h) + ".log");

  auto o = Options(1000);
  o.max_age_days = 3;
  // Nothing is written: the sweep that runs at the start does all the work, and Close waits for
  // it.
  NewRotatingFile(o)->Close();

  EXPECT_THAT(Names(), testing::UnorderedElementsAre("core.log", recent_plain + ".gz", "core-notastamp.log",
                                                     "other-" + RotationStamp(now - 10 * 24h) + ".log"));
  EXPECT_EQ(Gunzip(recent_plain + ".gz"), "recent\n");
}

TEST_F(RotatingFileTest, ZeroLimitsKeepEveryRotatedFile) {
  Touch("core-" + RotationStamp(Clock::now() - 400 * 24h) + ".log.gz");
  auto file = NewRotatingFile(Options(10));
  // Four full lines make three rotations; with the file 400 days old that gives four compressed
  // files.
  for (char c : std::string("abcd")) file->Write(Line(c, 10));
  file->Close();
  EXPECT_EQ(Rotated().size(), 4u);
}

TEST_F(RotatingFileTest, RotationNameNeverReusesATakenStamp) {
  RotatedFiles files(dir_ / "core.log", 0, 0);
  auto t = std::chrono::time_point_cast<std::chrono::milliseconds>(Clock::now());
  // NameFor only picks a name and creates no file, so the test puts the files there itself.
  EXPECT_EQ(files.NameFor(t).filename(), "core-" + RotationStamp(t) + ".log");
  Touch("core-" + RotationStamp(t) + ".log.gz");
  Touch("core-" + RotationStamp(t + 1ms) + ".log");
  // The search starts at t + 1ms, after the last stamp given, finds that one taken by a plain file
  // and moves on to t + 2ms.
  EXPECT_EQ(files.NameFor(t).filename(), "core-" + RotationStamp(t + 2ms) + ".log");
  // Once retention has removed older files, their stamps are still not given again.
  fs::remove(dir_ / ("core-" + RotationStamp(t) + ".log.gz"));
  fs::remove(dir_ / ("core-" + RotationStamp(t + 1ms) + ".log"));
  // The folder is free at t and t + 1ms again, but the last stamp given was t + 2ms, so the next
  // is t + 3ms.
  EXPECT_EQ(files.NameFor(t).filename(), "core-" + RotationStamp(t + 3ms) + ".log");

  RotatedFiles bare(dir_ / "trace", 0, 0);  // a file name without extension
  EXPECT_EQ(bare.NameFor(t).filename(), "trace-" + RotationStamp(t));
  EXPECT_TRUE(bare.StampOf("trace-" + RotationStamp(t) + ".gz"));
  // With an empty extension, ".log" makes the name four characters too long.
  EXPECT_FALSE(bare.StampOf("trace-" + RotationStamp(t) + ".log"));
}

TEST_F(RotatingFileTest, ConcurrentRecordsAllArriveWholeAcrossRotations) {
  // A line matching the shape below has at least 35 bytes with its line feed, so 600 of them make
  // at least 21000 bytes and need more than ten files of 2000.
  auto file = NewRotatingFile(Options(2000));
  Logger log = NewLogger(file, Form::kText);
  constexpr int kThreads = 6, kEach = 100;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) log.WithField("t", t).Infof("record-%d", i);
    });
  }
  for (auto& t : threads) t.join();
  file->Close();

  std::string all = Read("core.log");
  // Rotation falls between whole lines, so joining the files in any order splits none; only the
  // shape and the number of lines are checked.
  for (const auto& n : Rotated()) all += Gunzip(n);
  std::istringstream in(all);
  int lines = 0;
  const std::string shape = R"(time=\S+ level=INFO msg=record-\d+ t=\d)";
  for (std::string l; std::getline(in, l); ++lines) ASSERT_TRUE(testing_support::FullMatch(l, shape)) << l;
  EXPECT_EQ(lines, kThreads * kEach);
  EXPECT_GT(Rotated().size(), 5u);
}

}  // namespace
}  // namespace logger
