// SQLite's one file per project: rows kept apart, files made only by what makes a project,
// transactions on one project's file, the listing of projects and the bound on open files.
#include "lib/db/project_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "lib/db/client.h"
#include "lib/db/client_test_support.h"
#include "lib/db/error_class.h"
#include "lib/db/factory.h"
#include "lib/db/settings.h"
#include "lib/db/sqlite_files.h"
#include "lib/errors/response_error.h"
#include "lib/testing/servers.h"

namespace db::testing {
namespace {

const entity::TableDesc kNotes = TextTable("note", {"id", "text"});

Record Note(const std::string& id, const std::string& text) {
  Record r{{}, &kNotes};
  r.row.Set("id", id);
  r.row.Set("text", text);
  return r;
}

class ProjectFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing_support::MakeTempDir("db-files-");
    settings_.db_type = "sqlite3";
    settings_.sqlite3.path = dir_ + "/data/core.db";
    settings_.log_level = 1;
    client_ = NewClient(settings_);
  }
  void TearDown() override {
    if (client_) client_->Close();
    std::filesystem::remove_all(dir_);
  }

  void Save(const std::string& project, const std::string& id) {
    std::vector<Record> rows{Note(id, project)};
    client_->Save(c_, project, "note", &rows);
  }
  std::vector<std::string> Ids(const std::string& project) {
    Holder h;
    h.type = &kNotes;
    client_->FindFilter(c_, project, "note", QueryOption{}, &h);
    std::vector<std::string> out;
    for (const auto& row : h.rows) out.push_back(row.Text("id"));
    return out;
  }
  bool FileOf(const std::string& project) {
    return std::filesystem::exists(SqliteProjectFile(settings_.sqlite3.path, project));
  }

  std::string dir_;
  settings::Gorm settings_;
  std::shared_ptr<Client> client_;
  ctx::Context c_;
};

TEST(SqliteProjectFile, DefaultKeepsTheConfiguredFileAndOthersLieBesideIt) {
  EXPECT_EQ(SqliteProjectFile("data/core.db", "default"), "data/core.db");
  EXPECT_EQ(SqliteProjectFile("data/core.db", "p2"), "data/core.p2.db");
  EXPECT_EQ(SqliteProjectFile("/var/lib/core.sqlite", "A-b_1"), "/var/lib/core.A-b_1.sqlite");
  EXPECT_EQ(SqliteProjectFile("core", "p2"), "core.p2.db");
}

TEST_F(ProjectFilesTest, EachProjectReadsItsOwnRowsOnly) {
  Save("default", "d1");
  Save("alpha", "a1");
  Save("beta", "b1");
  EXPECT_EQ(Ids("default"), std::vector<std::string>{"d1"});
  EXPECT_EQ(Ids("alpha"), std::vector<std::string>{"a1"});
  EXPECT_EQ(Ids("beta"), std::vector<std::string>{"b1"});
  entity::Row row;
  EXPECT_FALSE(client_->Find(c_, "beta", "note", std::string("a1"), &row));
  QueryOption a1;
  a1.filter = json::object{{"id", "a1"}};
  EXPECT_EQ(client_->DeleteFilter(c_, "beta", "note", a1), 0);
  EXPECT_EQ(Ids("alpha"), std::vector<std::string>{"a1"});
  EXPECT_TRUE(FileOf("alpha"));
  EXPECT_TRUE(FileOf("beta"));

  // A client opened anew on the same folder finds each project's rows where they were.
  client_->Close();
  client_ = NewClient(settings_);
  EXPECT_EQ(Ids("alpha"), std::vector<std::string>{"a1"});
  EXPECT_EQ(Ids("default"), std::vector<std::string>{"d1"});
  EXPECT_EQ(client_->ProjectsHolding("note"), (std::vector<std::string>{"alpha", "beta", "default"}));
}

// Reads of a project without a file answer as for a missing database and make no file;
// plain writes fail as they do there, and the write wrappers' repair makes it.
TEST_F(ProjectFilesTest, AProjectWithoutAFileReadsEmptyAndMakesNone) {
  EXPECT_TRUE(Ids("ghost").empty());
  EXPECT_EQ(client_->Count(c_, "ghost", "note", QueryOption{}, &kNotes), 0);
  entity::Row row;
  try {
    client_->FindByID(c_, "ghost", "note", std::string("x"), &row, &kNotes);
    ADD_FAILURE() << "found in a project without a file";
  } catch (const errors::ResponseError& e) {
    EXPECT_EQ(e.code(), 100030002);
  }
  std::vector<Record> rows{Note("g1", "t")};
  std::exception_ptr err;
  try {
    client_->Create(c_, "ghost", "note", &rows);
  } catch (...) {
    err = std::current_exception();
  }
  ASSERT_TRUE(err);
  EXPECT_TRUE(CheckDBErr(err));
  client_->DropTable("ghost", "note");
  EXPECT_FALSE(FileOf("ghost"));
  EXPECT_EQ(client_->ProjectsHolding("note"), std::vector<std::string>{});

  EXPECT_EQ(client_->CheckErrAndCreate(c_, "ghost", "note", kNotes, err), nullptr);
  EXPECT_TRUE(FileOf("ghost"));
  client_->Create(c_, "ghost", "note", &rows);
  EXPECT_EQ(Ids("ghost"), std::vector<std::string>{"g1"});
}

TEST_F(ProjectFilesTest, IdsThatCannotNameAFileAreRefused) {
  for (const char* id : {"", "../x", "a/b", "a.b", "a b"}) {
    try {
      client_->CreateDB(id);
      ADD_FAILURE() << id;
    } catch (const errors::ResponseError& e) {
      EXPECT_EQ(e.code(), 100030001) << id;
    }
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_ + "/data"), {}), 1) << "the default file only";
}

TEST_F(ProjectFilesTest, ATransactionHoldsOneProjectsFile) {
  client_->CreateTable(c_, "alpha", "note", kNotes);
  client_->CreateTable(c_, "beta", "note", kNotes);
  client_->Transaction([&](SimpleClient& tx) {
    std::vector<Record> rows{Note("a1", "t")};
    tx.Create(c_, "alpha", "note", &rows);
    // A failed savepoint takes back only what it wrote.
    EXPECT_ANY_THROW(tx.Savepoint([&](SimpleClient& step) {
      std::vector<Record> more{Note("a2", "t")};
      step.Create(c_, "alpha", "note", &more);
      throw std::runtime_error("step fails");
    }));
  });
  EXPECT_EQ(Ids("alpha"), std::vector<std::string>{"a1"});

  EXPECT_ANY_THROW(client_->Transaction([&](SimpleClient& tx) {
    std::vector<Record> rows{Note("a3", "t")};
    tx.Create(c_, "alpha", "note", &rows);
    tx.Create(c_, "beta", "note", &rows);
  }));
  EXPECT_EQ(Ids("alpha"), std::vector<std::string>{"a1"}) << "rolled back whole";
  EXPECT_TRUE(Ids("beta").empty());

  // A savepoint that begins the transaction and fails leaves nothing behind it.
  client_->Transaction([&](SimpleClient& tx) {
    EXPECT_ANY_THROW(tx.Savepoint([&](SimpleClient& step) {
      std::vector<Record> rows{Note("b1", "t")};
      step.Create(c_, "beta", "note", &rows);
      throw std::runtime_error("step fails");
    }));
    std::vector<Record> rows{Note("b2", "t")};
    tx.Create(c_, "beta", "note", &rows);
  });
  EXPECT_EQ(Ids("beta"), std::vector<std::string>{"b2"});
}

// More projects than files kept open: the least recently used closes and opens again on
// its next use, its rows as they were.
TEST_F(ProjectFilesTest, MoreProjectsThanOpenFilesStillReadTheirRows) {
  const std::size_t n = detail::kMaxOpenProjectFiles + 6;
  for (std::size_t i = 0; i < n; ++i) Save("p" + std::to_string(i), "r" + std::to_string(i));
  for (std::size_t i = 0; i < n; ++i) {
    EXPECT_EQ(Ids("p" + std::to_string(i)), std::vector<std::string>{"r" + std::to_string(i)}) << i;
  }
  EXPECT_EQ(client_->ProjectsHolding("note").size(), n);
}

}  // namespace
}  // namespace db::testing
