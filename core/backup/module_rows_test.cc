#include "core/backup/module_rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/backup/store.h"
#include "lib/db/client_test_support.h"
#include "lib/testing/servers.h"
#include "lib/json/json.h"
#include "lib/util/time_text.h"

namespace backup::logic {
namespace {

using entity::ColumnType;

entity::Column Col(std::string name, ColumnType type) {
  entity::Column c;
  c.name = std::move(name);
  c.type = type;
  return c;
}

// Every kind of column a part's table holds, in no particular order of names.
entity::TableDesc Layout() {
  entity::TableDesc d;
  d.name = "rows_kinds";
  entity::Column id = Col("id", ColumnType::kText);
  id.primary_key = true;
  id.size = 64;
  d.columns = {id,
               Col("name", ColumnType::kText),
               Col("doc", ColumnType::kJson),
               Col("count", ColumnType::kInt64),
               Col("Small", ColumnType::kInt32),
               Col("big", ColumnType::kUint64),
               Col("flag", ColumnType::kBool),
               Col("ratio", ColumnType::kDouble),
               Col("at", ColumnType::kTime),
               Col("raw", ColumnType::kBytes)};
  return d;
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Where two texts part, with a little of each from there ("" when they are equal): a file
// of megabytes is not worth printing whole.
std::string Parting(const std::string& a, const std::string& b) {
  if (a == b) return "";
  const size_t at = std::mismatch(a.begin(), a.begin() + std::min(a.size(), b.size()), b.begin()).first - a.begin();
  return "at byte " + std::to_string(at) + ": " + a.substr(at, 80) + " | " + b.substr(at, 80);
}

class ModuleRowsTest : public db::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (IsSkipped()) return;
    dir_ = testing_support::MakeTempDir("module-rows-");
    stored_ = Layout();
    client_->CreateDB(project_);
    client_->CreateTable(c_, project_, stored_.name, stored_);
  }
  void TearDown() override {
    EngineTest::TearDown();
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  void Insert(std::vector<entity::Row> rows) {
    std::vector<db::Record> records;
    for (auto& row : rows) records.push_back({std::move(row), &stored_});
    client_->Create(c_, project_, stored_.name, &records);
  }

  // The module file as the writer before the streamed one made it: each page read into
  // rows, each row made a document, the page marshalled whole.
  std::string FormerText(const Table& table, size_t page) {
    std::string out = "[\n";
    std::optional<json::value> after;
    bool first = true;
    while (true) {
      db::QueryOption q;
      q.limit = static_cast<int64_t>(page);
      q.sort = json::object{{"id", 1}};
      if (after) q.filter = json::object{{"id", json::object{{"$gt", *after}}}};
      db::Holder h;
      h.type = table.layout.get();
      client_->FindMany(c_, project_, table.name, std::move(q), &h);
      if (h.rows.empty()) break;
      json::array docs;
      for (const auto& row : h.rows) docs.push_back(RowToJson(row, *table.layout));
      out += first ? "" : ",\n";
      first = false;
      out += json::Marshal(json::object{{"table", table.name}, {"rows", std::move(docs)}});
      if (h.rows.size() < page) break;
      after = json::value(h.rows.back().Text("id"));
    }
    return out + "\n]\n";
  }

  // The module file of the table as the export writes it now.
  std::string Streamed(const Table& table, size_t page, std::string* sha256 = nullptr) {
    const std::string path = dir_ + "/part.json";
    ModuleFileWriter file(path);
    std::optional<TableRowsWriter> rows;
    store::Tables(client_).Export(
        c_, project_, {table}, page, [&](const Table& t) -> store::PageVisitor& { return rows.emplace(file, t); },
        [] {});
    file.Close();
    if (sha256) *sha256 = file.sha256();
    return Slurp(path);
  }

  entity::TableDesc stored_;
  std::string dir_;
};

// The streamed module file is byte for byte the text of the writer it replaced, so a
// package made before restores as it did and one made now restores on an older service:
// every kind of value, texts that need escapes or are no UTF-8, nulls, a column the
// layout names and the table lacks, pages cut by the key, and a row larger than the
// writer's buffer. The hash taken while writing is the file's.
TEST_P(ModuleRowsTest, StreamedFileIsTheFormerWritersText) {
  const auto at = util::timex::ParseRFC3339("2026-12-19T08:30:15.25+08:00");
  std::vector<entity::Row> rows(6);
  rows[0].Set("id", std::string("a"));
  // Bytes that are no UTF-8 only where the engine keeps them.
  const std::string broken = client_->dialect() == db::Dialect::kSQLite ? "\xff" : "";
  rows[0].Set("name", std::string("quote\" back\\ <tag>&\u2028 \x01 tab\t ") + broken + " end");
  rows[0].Set("doc", std::string(R"({"k":[1,2.5,"x"]})"));
  rows[0].Set("count", int64_t{-5});
  rows[0].Set("Small", int64_t{7});
  rows[0].Set("big", uint64_t{9007199254740993});
  rows[0].Set("flag", true);
  rows[0].Set("ratio", 0.1);
  rows[0].Set("at", at);
  rows[0].Set("raw", std::string("\x00\xff\x10", 3));
  rows[1].Set("id", std::string("b"));  // every other column null
  rows[2].Set("id", std::string("c"));
  rows[2].Set("name", std::string());
  rows[2].Set("count", std::numeric_limits<int64_t>::min());
  rows[2].Set("flag", false);
  rows[2].Set("ratio", 1e21);
  rows[2].Set("raw", std::string());
  rows[3].Set("id", std::string("d"));
  rows[3].Set("ratio", 3.0);
  rows[3].Set("Small", int64_t{0});
  rows[4].Set("id", std::string("e"));
  rows[4].Set("name", std::string(1'300'000, 'x') + "\u00e9");
  rows[4].Set("ratio", -2.5e-7);
  rows[5].Set("id", std::string("f\u4e2d"));
  rows[5].Set("name", std::string("\u4e2d\u6587"));
  Insert(rows);

  // The layout the backup reads with names one column more than the table holds.
  auto layout = std::make_shared<entity::TableDesc>(stored_);
  layout->columns.push_back(Col("absent", ColumnType::kText));
  const Table table{stored_.name, layout};
  for (const size_t page : {size_t{1}, size_t{2}, size_t{6}, size_t{100}}) {
    SCOPED_TRACE("page of " + std::to_string(page));
    std::string sha256;
    const std::string text = Streamed(table, page, &sha256);
    EXPECT_EQ(Parting(text, FormerText(table, page)), "");
    EXPECT_EQ(sha256, FileSha256(dir_ + "/part.json"));
  }

  // Read back, the rows are the stored ones (a text that is no UTF-8 as the file keeps it).
  ModuleFileReader reader(dir_ + "/part.json");
  FilePage page;
  std::vector<entity::Row> back;
  while (reader.Next(page)) {
    EXPECT_EQ(page.table, stored_.name);
    for (const auto& doc : page.rows) back.push_back(RowFromJson(doc.as_object(), stored_));
  }
  db::Holder h;
  h.type = &stored_;
  db::QueryOption all;
  all.sort = json::object{{"id", 1}};
  client_->FindMany(c_, project_, stored_.name, std::move(all), &h);
  ASSERT_EQ(back.size(), h.rows.size());
  for (size_t i = 0; i < back.size(); ++i) {
    for (const auto& column : stored_.columns) {
      const std::string stored = json::Marshal(ValueToJson(h.rows[i].Get(column.name), column.type));
      EXPECT_EQ(json::Marshal(ValueToJson(back[i].Get(column.name), column.type)), json::Marshal(json::Parse(stored)))
          << back[i].Text("id") << "." << column.name;
    }
  }
}

// A table without rows writes no page; the file is still a whole, empty array.
TEST_P(ModuleRowsTest, EmptyTableWritesNoPage) {
  const Table table{stored_.name, std::make_shared<entity::TableDesc>(stored_)};
  EXPECT_EQ(Streamed(table, 10), "[\n\n]\n");
  EXPECT_EQ(FormerText(table, 10), "[\n\n]\n");
}

DB_INSTANTIATE_ON_EVERY_ENGINE(ModuleRowsTest);

// A disk that refuses the bytes fails the file when it is closed, never silently.
TEST(ModuleFileWriterTest, RefusedWritesFailTheFile) {
  ModuleFileWriter file("/dev/full");
  file.Page("t", json::array{json::object{{"id", "a"}}});
  EXPECT_THROW(file.Close(), std::runtime_error);
}

}  // namespace
}  // namespace backup::logic
