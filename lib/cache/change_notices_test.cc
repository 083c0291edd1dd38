// The process caches that change notices keep true, over a subscription whose state the
// test sets: what is answered from memory, what each notice drops, and what is never kept.
#include "lib/cache/change_notices.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

namespace cache {
namespace {

class ChangeNoticesTest : public ::testing::Test {
 protected:
  // The value of (project, kind, id, form), counting the reads it took.
  std::string Get(const std::string& project, const std::string& kind, const std::string& id,
                  const std::string& form = "") {
    return *notices_.Get<std::string>(project, kind, id, form, [&] {
      ++reads_;
      return stored_ + "/" + project + "/" + kind + "/" + id + "/" + form;
    });
  }

  std::atomic<bool> current_{true};
  util::timex::Instant now_{};
  ChangeNotices notices_{[this] { return current_.load(); }, 4, [this] { return now_; }, std::chrono::seconds(60)};
  std::string stored_ = "v1";
  int reads_ = 0;
};

TEST_F(ChangeNoticesTest, KeptWhileCurrentAndReadEveryTimeWhileNot) {
  EXPECT_EQ(Get("p", "model", "m"), "v1/p/model/m/");
  EXPECT_EQ(Get("p", "model", "m"), "v1/p/model/m/");
  EXPECT_EQ(reads_, 1);
  // A subscription not current may hold a notice not yet handed over: nothing is answered
  // from memory or kept.
  current_ = false;
  stored_ = "v2";
  EXPECT_EQ(Get("p", "model", "m"), "v2/p/model/m/");
  EXPECT_EQ(Get("p", "model", "n"), "v2/p/model/n/");
  EXPECT_EQ(reads_, 3);
  current_ = true;
  notices_.ForgetAll();  // as a confirmed subscription does
  EXPECT_EQ(Get("p", "model", "n"), "v2/p/model/n/");
  EXPECT_EQ(Get("p", "model", "n"), "v2/p/model/n/");
  EXPECT_EQ(reads_, 4);
  // An entry lives a minute at most: a writer that sends no notice is seen within it.
  now_ += std::chrono::seconds(61);
  stored_ = "v3";
  EXPECT_EQ(Get("p", "model", "n"), "v3/p/model/n/");
}

// Each notice drops what it names, in every form, and nothing of other kinds or projects.
TEST_F(ChangeNoticesTest, ANoticeDropsWhatItNames) {
  struct Case {
    const char* notice;
    bool model_m, model_n, setting, other_project;  // read again afterwards
  };
  const Case cases[] = {
      {R"({"project":"p","kind":"model","id":"m"})", true, false, false, false},
      {R"({"project":"p","kind":"model","id":""})", true, true, false, false},
      {R"({"project":"p","kind":"setting","id":""})", false, false, true, false},
      {R"({"project":"p","kind":"","id":""})", true, true, true, false},
      {R"({"project":"q","kind":"model","id":"m"})", false, false, false, true},
      {R"({"kind":"model","id":"m"})", true, true, true, true},  // names no project: anyone's
      {"not json", true, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.notice);
    notices_.ForgetAll();
    const auto fill = [&] {
      Get("p", "model", "m", "a,b,");
      Get("p", "model", "m", "a,");
      Get("p", "model", "n");
      Get("p", "setting", "", "logRules");
      Get("q", "model", "m");
    };
    fill();
    reads_ = 0;
    notices_.Heard(c.notice);
    Get("p", "model", "m", "a,b,");
    Get("p", "model", "m", "a,");
    const int model_m = reads_;
    Get("p", "model", "n");
    const int model_n = reads_ - model_m;
    Get("p", "setting", "", "logRules");
    const int setting = reads_ - model_m - model_n;
    Get("q", "model", "m");
    const int other = reads_ - model_m - model_n - setting;
    EXPECT_EQ(model_m, c.model_m ? 2 : 0);
    EXPECT_EQ(model_n, c.model_n ? 1 : 0);
    EXPECT_EQ(setting, c.setting ? 1 : 0);
    EXPECT_EQ(other, c.other_project ? 1 : 0);
  }
}

// A read that a notice raced may hold the state before the change: it is answered but not
// kept. So is one after which the subscription stopped being current.
TEST_F(ChangeNoticesTest, AReadThatRacedANoticeIsNotKept) {
  const auto racing = [&](const std::function<void()>& meanwhile) {
    return *notices_.Get<std::string>("p", "model", "m", "", [&] {
      ++reads_;
      meanwhile();
      return std::string("old");
    });
  };
  EXPECT_EQ(racing([&] { notices_.Heard(R"({"project":"p","kind":"model","id":"m"})"); }), "old");
  EXPECT_EQ(Get("p", "model", "m"), "v1/p/model/m/");
  EXPECT_EQ(reads_, 2);
  notices_.ForgetAll();
  EXPECT_EQ(racing([&] { current_ = false; }), "old");
  current_ = true;
  EXPECT_EQ(Get("p", "model", "m"), "v1/p/model/m/");
  // Even a notice for another model moves on: the read is simply done again.
  notices_.ForgetAll();
  EXPECT_EQ(racing([&] { notices_.Forget("p", "model", "x"); }), "old");
  EXPECT_EQ(Get("p", "model", "m"), "v1/p/model/m/");
  // A read that throws keeps nothing and passes its error on.
  notices_.ForgetAll();
  EXPECT_THROW(notices_.Get<std::string>("p", "model", "m", "", []() -> std::string { throw std::runtime_error("x"); }),
               std::runtime_error);
}

TEST_F(ChangeNoticesTest, EntriesAreBoundedPerProject) {
  for (int i = 0; i < 4; ++i) Get("p", "user", std::to_string(i));
  Get("q", "user", "0");
  EXPECT_EQ(notices_.size(), 5u);
  Get("p", "user", "4");  // the project's fifth: its entries are dropped first
  EXPECT_EQ(notices_.size(), 2u);
  reads_ = 0;
  Get("q", "user", "0");
  EXPECT_EQ(reads_, 0);
}

}  // namespace
}  // namespace cache
