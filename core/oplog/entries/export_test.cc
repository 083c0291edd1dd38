// The log export on SQLite, its files read back by independent readers (python3-openpyxl,
// poppler): the cells of each entry, both forms, the cap, and the export's own entry.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "core/dashboard/reads.h"
#include "core/model/reads.h"
#include "core/oplog/entries/export_cells.h"
#include "core/oplog/entries/logic_impl.h"
#include "core/oplog/entries/query_store.h"
#include "core/user/reads.h"
#include "lib/db/client.h"
#include "lib/db/client_test_support.h"
#include "lib/entity/kinds.h"
#include "lib/errors/response_error.h"
#include "lib/testing/command_output.h"
#include "lib/testing/servers.h"

namespace oplog::logic {
namespace {

// The shipped configuration's font: one face of a collection with Han and Latin glyphs.
const char* kFont = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";


// Runs the cell functions on literals, without a database. ExportObject is checked twice for each
// entry because the two file kinds pass it a different start.
TEST(ExportCells, TimeContentObjectAndDiff) {
  // The clock stays 14:07:09 although the text is eight hours ahead of UTC; a conversion would
  // print 06:07:09.
  EXPECT_EQ(ExportTime("2024-03-05T14:07:09+08:00"), "2024-03-05 14:07:09");
  EXPECT_EQ(ExportTime("2024-03-05T06:07:09.5Z"), "2024-03-05 06:07:09");
  // Each text breaks one part of the form: nothing at all, a blank for the T, no zone, a point
  // without digits, an offset without its colon, text after the zone, a one-digit month.
  for (const char* not_a_time : {"", "2024-03-05 06:07:09", "2024-03-05T06:07:09", "2024-03-05T06:07:09.Z",
                                 "2024-03-05T06:07:09+0800", "2024-03-05T06:07:09Zx", "2024-3-05T06:07:09Z"}) {
    EXPECT_EQ(ExportTime(not_a_time), std::nullopt) << not_a_time;
  }

  // The fourth row shows what the start is for: 表修改 acts on the model, which is absent, and only
  // tableData has a name. The sheet passes 乙 as start and keeps it; the PDF passes nothing, finds
  // no data or old data name and gives 空. An empty title counts as none, so the third row falls
  // back to 甲.
  const struct {
    const char* entry;
    const char* content;
    const char* sheet_object;  // the spreadsheet starts from the content
    const char* pdf_object;    // the PDF from nothing
  } cases[] = {
      {R"({"type":"登录成功"})", "空", "空", "空"},
      {R"({"type":"编辑模型画面","dashboard":{"id":"gone"},"data":{"name":"甲"},"oldData":{"name":"乙"}})", "甲", "甲",
       "甲"},
      {R"({"type":"表修改","table":{"id":"m","title":""},"data":{"name":"甲"}})", "甲", "甲", "甲"},
      {R"({"type":"表修改","tableData":{"name":"乙"}})", "乙", "乙", "空"},
      {R"({"type":"表修改","table":{"id":"m","title":"泵站"},"data":{"name":"甲"}})", "甲", "泵站", "泵站"},
      {R"({"type":"表记录修改","ext":{"name":"一号泵"},"data":{"name":"甲"}})", "甲", "一号泵", "一号泵"},
      {R"({"type":"操作记录","ext":{"name":"外"}})", "外", "外", "空"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.entry);
    const json::object entry = json::Parse(tc.entry).as_object();
    EXPECT_EQ(ExportContent(entry), tc.content);
    EXPECT_EQ(ExportObject(entry, ExportContent(entry)), tc.sheet_object);
    EXPECT_EQ(ExportObject(entry, ""), tc.pdf_object);
  }
  EXPECT_EQ(ExportDiff("<p>名称由<b>甲</b>改为乙</p>"), "名称由甲改为乙");
  // The bytes C2 A0 are a non-breaking space in UTF-8: the leading one is trimmed with the blank
  // after it, the inner one becomes a plain blank. The tag goes although a line break splits it,
  // and the newline before it is trimmed.
  EXPECT_EQ(ExportDiff("\xC2\xA0 改为\xC2\xA0乙\n<br\n/>"), "改为 乙");
  // A tag holds at least one character; an unclosed "<" stays.
  EXPECT_EQ(ExportDiff("<>甲>乙"), "乙");
  // The character right after "<" belongs to the tag even when it is ">", so nothing is left here
  // to close it and the text stays whole. In the line above, the second ">" closes the tag and 乙
  // remains.
  EXPECT_EQ(ExportDiff("a<>"), "a<>");
  EXPECT_EQ(ExportDiff("1 < 2"), "1 < 2");
}

// Gives each test its own directory for the database, the staged exports and the copies it writes,
// so file counts and own entries start from zero.
class LogExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing_support::MakeTempDir("core-oplog-export-");
    db_ = db::testing::OpenSqliteFile(dir_ + "/core.db");
    store::QueryDeps q;
    q.db = db_;
    q.users = user::store::NewReads(db_);
    q.dashboards = dashboard::store::NewReads(db_);
    q.models = model::store::NewReads(db_);
    deps_.db = db_;
    deps_.log = NewLog(db_);
    deps_.root_user = "root";
    // Has to be read from q before q is moved into the LogQuery below.
    deps_.models = q.models;
    deps_.query = std::make_shared<store::LogQuery>(std::move(q));
    deps_.font_file = kFont;
    deps_.temp_dir = dir_;
    // e1 stores bob's id alone, so the operator cell can show his name only if the export reads
    // the user. e2 has no user and gives an empty cell.
    Save(entity::UserSchema(), R"({"id":"bob","name":"bob","password":"hash"})");
    Save(entity::LogSchema(), R"({"id":"e1","type":"表修改","time":"2024-03-05T14:07:09+08:00","remoteAddr":"1.1.1.1",
        "user":{"id":"bob"},"data":{"name":"泵站"},"diff":"<p>名称由<b>甲</b>改为乙</p>"})");
    Save(entity::LogSchema(), R"({"id":"e2","type":"登录成功","time":"2024-03-06T08:00:00Z","remoteAddr":"2.2.2.2"})");
  }
  // deps_ still holds the client too, so the database is closed explicitly before its directory is
  // removed.
  void TearDown() override {
    db_->Close();
    std::filesystem::remove_all(dir_);
  }

  void Save(const entity::Schema& kind, const std::string& doc) {
    std::vector<db::Record> rows{{kind.ToEntity(json::Parse(doc).as_object()), &kind.Table()}};
    db_->Save(c_, "p", kind.TableName(), &rows);
  }
  // Saves a copy under the download name for the outside readers. That name must not start with
  // the prefix FilesLeft counts, or the copy would pass for a staged file.
  std::string Write(const ExportFile& file) {
    const std::string path = dir_ + "/" + file.name;
    std::ofstream(path, std::ios::binary) << file.file->Content();
    return path;
  }
  // The export's own entries, by outcome text.
  std::vector<std::string> OwnEntries() {
    db::Holder h{{}, &entity::LogSchema().Table()};
    db::QueryOption q;
    q.filter = json::object{{"type", "导出操作日志"}};
    // Oldest first, so the last element belongs to the latest export.
    q.sort = {{"time", 1}};
    db_->FindFilter(c_, "p", "log", std::move(q), &h);
    std::vector<std::string> out;
    for (const auto& row : h.rows) out.push_back(row.Text("diff"));
    return out;
  }
  ExportFile Export(const LogEntries& entries, const std::string& type, const char* option) {
    return entries.Export(c_, "p", "9.9.9.9", "root", type, db::QueryOption::FromJson(json::Parse(option)));
  }
  size_t FilesLeft() {
    size_t n = 0;
    for (const auto& f : std::filesystem::directory_iterator(dir_)) n += f.path().filename().string().rfind("core-log-export-", 0) == 0;
    return n;
  }

  std::string dir_;
  std::shared_ptr<db::Client> db_;
  EntriesDeps deps_;
  ctx::Context c_;
};

// The type filter keeps the exports' own entries out of later exports, and the ascending time puts
// e1 before e2.
const char* kProjection =
    R"({"filter":{"type":{"$in":["表修改","登录成功"]}},"sort":{"time":1},
        "project":{"time":1,"type":1,"remoteAddr":1,"diff":1,"data":1,"user.name":1}})";

TEST_F(LogExportTest, TheWorkbookHoldsATitleRowAndOneRowPerEntry) {
  LogEntries entries(deps_);
  const std::string script =
      "import openpyxl,sys\n"
      "ws=openpyxl.load_workbook(sys.argv[1])['Sheet1']\n"
      "for row in ws.iter_rows(values_only=True): print('|'.join(c or '' for c in row))\n";
  {
    // The inner block ends the life of file, the last holder of the staged workbook, so the count
    // after the brace can drop to zero.
    const ExportFile file = Export(entries, "excel", kProjection);
    EXPECT_EQ(file.name.substr(file.name.size() - 5), ".xlsx");
    EXPECT_EQ(testing_support::CommandOutput("/usr/bin/python3 -c \"" + script + "\" '" + Write(file) + "'"),
              "操作时间|操作人|操作类型|操作IP|内容|操作对象|操作内容\n"
              "2024-03-05 14:07:09|bob|表修改|1.1.1.1|泵站|泵站|名称由甲改为乙\n"
              "2024-03-06 08:00:00||登录成功|2.2.2.2|空|空|\n");
    EXPECT_EQ(FilesLeft(), 1u) << "the staged file stays while the answer holds it";
  }
  EXPECT_EQ(FilesLeft(), 0u) << "the staged file goes with its last holder";
  const std::vector<std::string> own = OwnEntries();
  ASSERT_EQ(own.size(), 1u);
  EXPECT_NE(own[0].find("导出操作日志[map[type:map[$in:[表修改 登录成功]]]]成功"), std::string::npos) << own[0];

  // An empty selection gives the title row; the export reads what it writes whatever the
  // caller projected, or without a projection at all.
  const ExportFile empty = Export(entries, "excel", R"({"filter":{"type":"无"},"project":{"time":1}})");
  EXPECT_EQ(testing_support::CommandOutput("/usr/bin/python3 -c \"" + script + "\" '" + Write(empty) + "'"),
            "操作时间|操作人|操作类型|操作IP|内容|操作对象|操作内容\n");
  for (const char* query : {R"({"filter":{"type":"表修改"},"project":{"type":1}})", R"({"filter":{"type":"表修改"}})"}) {
    const ExportFile file = Export(entries, "excel", query);
    EXPECT_EQ(testing_support::CommandOutput("/usr/bin/python3 -c \"" + script + "\" '" + Write(file) + "'"),
              "操作时间|操作人|操作类型|操作IP|内容|操作对象|操作内容\n"
              "2024-03-05 14:07:09|bob|表修改|1.1.1.1|泵站|泵站|名称由甲改为乙\n")
        << query;
  }
  // One entry for each export so far: the first, the empty one and the two of the loop.
  ASSERT_EQ(OwnEntries().size(), 4u);
  EXPECT_NE(OwnEntries()[3].find("成功"), std::string::npos) << OwnEntries()[3];
}

TEST_F(LogExportTest, OtherWordsGiveAnA4PdfInTheConfiguredFont) {
  LogEntries entries(deps_);
  // The match is case-sensitive: "Excel" gives a PDF, as does an empty word.
  for (const char* word : {"pdf", "Excel", ""}) {
    const ExportFile file = Export(entries, word, kProjection);
    ASSERT_EQ(file.file->Content().substr(0, 5), "%PDF-") << word;
  }
  const std::string path = Write(Export(entries, "pdf", kProjection));
  const std::string fonts = testing_support::CommandOutput("pdffonts '" + path + "'");
  EXPECT_NE(fonts.find("+WenQuanYiMicroHei"), std::string::npos) << fonts;
  // The three yes columns of pdffonts mean embedded, subset and with a Unicode map; the map lets
  // pdftotext return the characters checked below.
  EXPECT_NE(fonts.find("Identity-H       yes yes yes"), std::string::npos) << fonts;
  const std::string text = testing_support::CommandOutput("pdftotext -enc UTF-8 '" + path + "' -");
  // Han titles and Latin digits read back (the time wraps in its narrow column): the face
  // covers both.
  for (const char* expected : {"操作内容", "名称由甲改为乙", "泵站", "1.1.1.1", "2.2.2.2", "3-05", "14:07:0"}) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected << " in\n" << text;
  }
  // A4 in points: 210 / 25.4 * 72 = 595.28 and 297 / 25.4 * 72 = 841.89.
  EXPECT_NE(testing_support::CommandOutput("pdfinfo '" + path + "'").find("595.28 x 841.89"), std::string::npos);

  // Without the font the PDF is 500 in the error shape, and the failure is recorded.
  deps_.font_file = dir_ + "/missing.ttf";
  LogEntries fontless(deps_);
  try {
    Export(fontless, "pdf", kProjection);
    ADD_FAILURE() << "exported without a font";
  } catch (const errors::ResponseError& e) {
    EXPECT_EQ(e.status_code(), 500);
  }
  EXPECT_NE(OwnEntries().back().find("失败，"), std::string::npos) << OwnEntries().back();
  // The earlier files went with their ExportFile values, so a count above zero would be a leftover
  // of the failed PDF.
  EXPECT_EQ(FilesLeft(), 0u);
}

TEST_F(LogExportTest, ASelectionOverTheCapIsRefusedBeforeAnythingIsWritten) {
  // kProjection selects both seeded entries, and 2 is over 1. The last export below is limited to
  // 1, equal to the cap, which is allowed.
  deps_.export_cap = 1;
  LogEntries entries(deps_);
  try {
    Export(entries, "excel", kProjection);
    ADD_FAILURE() << "exported over the cap";
  } catch (const errors::ResponseError& e) {
    EXPECT_EQ(e.status_code(), 400);
    EXPECT_NE(std::string(e.what()).find("共2条，超过上限1条"), std::string::npos) << e.what();
  }
  EXPECT_EQ(FilesLeft(), 0u);
  const ExportFile one = Export(entries, "excel", R"({"limit":1,"project":{"time":1}})");
  EXPECT_FALSE(one.file->Content().empty()) << "a limit within the cap exports";
}

}  // namespace
}  // namespace oplog::logic
