// The inert bin: what it answers, the "minio" rule, the name checks on a real SQLite
// project, and the free name a restore would take.
#include "core/media_library/recycle/recycle.h"

#include <gtest/gtest.h>

#include "lib/db/client_test_support.h"
#include "lib/errors/response_error.h"

namespace media_library::recycle {
namespace {

// Gives the code of the ResponseError that f throws, or 0 when f returns normally. Other exception
// types pass through and fail the test.
int64_t CodeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const errors::ResponseError& e) {
    return e.code();
  }
  return 0;
}

class BinTest : public db::testing::EngineTest {};

TEST_P(BinTest, KeepsNothingAndFindsNothing) {
  if (!client_) return;
  auto store = std::make_shared<Store>(client_);
  int sent = 0;
  auto send = [&](const ctx::Context&, const std::string&, const json::object&) { ++sent; };
  paths::Layout layout;
  // The bins never reach a file under this root: they stop at the empty entry or at the "minio"
  // return.
  layout.file_server = "/nonexistent";
  Bin bin(layout, "localhost", store, std::make_shared<files::FileServer>(), send);
  EXPECT_EQ(json::Marshal(bin.Create(project_, "u1", json::object{{"id", "x"}})), R"({"InsertedID":""})");
  EXPECT_TRUE(bin.Get(project_, "x", "u1").empty());
  EXPECT_EQ(bin.Query(project_, "u1"), 0);
  EXPECT_EQ(CodeOf([&] { bin.Delete(project_, "x"); }), 123456789);
  EXPECT_EQ(CodeOf([&] { bin.Recovery(c_, project_, "u1", "127.0.0.1", "x"); }), 123456789);
  // The log entry is sent after a completed move, so a refused restore leaves the counter at 0.
  EXPECT_EQ(sent, 0);
  Bin minio(layout, "minio", store, std::make_shared<files::FileServer>(), send);
  EXPECT_EQ(CodeOf([&] { minio.Delete(project_, "x"); }), 0);
  EXPECT_EQ(CodeOf([&] { minio.Recovery(c_, project_, "u1", "127.0.0.1", "x"); }), 0);
  // The type is compared exactly, so upper case misses the early return and ends in the
  // missing-path error.
  Bin upper(layout, "MINIO", store, std::make_shared<files::FileServer>(), send);
  EXPECT_EQ(CodeOf([&] { upper.Delete(project_, "x"); }), 123456789);
  EXPECT_EQ(sent, 0);

  // Three spaces trim to nothing, and the name is refused before the database is asked.
  EXPECT_EQ(CodeOf([&] { store->CheckName(c_, project_, "u1", "x", "   "); }), 120010002);
  EXPECT_EQ(CodeOf([&] { store->CheckName(c_, project_, "u1", "x", "a.png"); }), 0);  // no table: free
}

TEST(FreeNameTest, NumbersWithTheExtensionLowerCased) {
  // The taken name is lower case, so it is hit only because the extension is lowered before
  // `taken` is asked; the number then goes on to 2.
  std::set<std::string> there = {"a_1.png"};
  EXPECT_EQ(FreeName("a.PNG", [&](const std::string& n) { return there.count(n) > 0; }), "a_2.png");
  EXPECT_EQ(FreeName("a.PNG", [](const std::string&) { return false; }), "a_1.png");
  // Without a dot the whole name is the base and the number comes last.
  EXPECT_EQ(FreeName("README", [](const std::string&) { return false; }), "README_1");
}

DB_INSTANTIATE_ON_EVERY_ENGINE(BinTest);

}  // namespace
}  // namespace media_library::recycle
