// The workbook import through its route, on every engine with the record writes, the
// operation log and the broker it uses in the service.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "core/app/config.h"
#include "core/frame/config/import_channel.h"
#include "core/record/front_test_support.h"
#include "core/app/testing/record_write_front_test_support.h"
#include "lib/entity/kinds.h"
#include "lib/testing/command_output.h"
#include "lib/xlsx/testing/compose.h"
#include "lib/xlsx_writer/workbook_writer.h"

namespace {

using record::write::testing::FrontTest;
using Sheet = std::pair<std::string, std::vector<std::vector<std::string>>>;

// The model most tests import into. "name" is unique and "code" is required, which the row
// decisions and the refusals below rely on. "amount" has no dbType and so takes whole numbers,
// while "ratio" takes decimals. The options of "mode" pair up by position: the title 开 stands for
// "on" and 关 for "off".
constexpr const char* kMeters = R"({"id":"meters","title":"Meters","schema":{"properties":{
    "name":{"type":"string","title":"名称","unique":true},
    "code":{"type":"string","title":"编码","need":true},
    "amount":{"type":"number","title":"数量"},
    "ratio":{"type":"number","title":"比例","dbType":"Double"},
    "on":{"type":"boolean","title":"开启"},
    "day":{"type":"string","title":"日期","format":"date"},
    "mode":{"type":"string","title":"模式","fieldType":"select","enum1":["on","off"],"enum_title1":["开","关"]},
    "tags":{"type":"array","title":"标签"},
    "spot":{"type":"object","title":"位置","fieldType":"map"},
    "file":{"type":"object","title":"附件","fieldType":"attachment"}}}})";

// The title row Import writes unless told otherwise. "ID" is no property of the model but the
// column of the record's own id. Cells belong to titles by position, so the column letters run
// from A for ID and B for 名称 to K for 附件, and a shorter row leaves the last columns empty.
const std::vector<std::string> kTitles = {"ID", "名称", "编码", "数量", "比例", "开启", "日期", "模式", "标签", "位置", "附件"};

// The fixture builds workbooks in memory, sends them to the import route as multipart uploads and
// then looks at three places: the answer, the tables behind the route, and the "log" table. Tests
// that run several cases call Clear between them, which resets the model's records but not the
// log, so they compare log counts before and after.
class ImportTest : public FrontTest {
 protected:
  void AddModules(std::set<std::string>& used) override { used.insert("数据导入"); }
  void SetUp() override {
    FrontTest::SetUp();
    // Without a client from the base set-up there is no store to save the models into.
    if (!client_) return;
    SaveModel(json::Parse(kMeters).as_object());
    SaveModel(json::Parse(record::testing::kPumps).as_object());
    // The ordinary user whose replacing upload is answered 401 in the replaceAll test; uploads
    // default to kRoot.
    SaveUser("u1");
  }

  // Builds the multipart body by hand. The "columns" part, which describes the settings sheets, is
  // left out altogether when empty. The delimiter must be "--" followed by the boundary that
  // UploadHeaders announces, with another "--" after the last one. The workbook is appended as a
  // std::string, so zero bytes in the zip survive.
  static std::string UploadBody(const std::string& workbook, const std::string& columns = "") {
    std::string body;
    if (!columns.empty()) {
      body += "--b0undary\r\nContent-Disposition: form-data; name=\"columns\"\r\n\r\n" + columns + "\r\n";
    }
    body += "--b0undary\r\nContent-Disposition: form-data; name=\"file\"; filename=\"m.xlsx\"\r\n"
            "Content-Type: application/octet-stream\r\n\r\n" +
            workbook + "\r\n--b0undary--\r\n";
    return body;
  }
  std::vector<std::string> UploadHeaders(const std::string& user) {
    return {"x-request-project: " + project_, "Authorization: Bearer " + TokenOf(user),
            "Content-Type: multipart/form-data; boundary=b0undary"};
  }

  http_test::Reply Upload(const std::string& path, const std::string& workbook, const std::string& user = kRoot,
                          const std::string& columns = "") {
    http_test::Options o;
    o.headers = UploadHeaders(user);
    o.body = UploadBody(workbook, columns);
    return http_test::Fetch("POST", http_->Url(path), o);
  }

  // Sends the upload on a connection of its own and closes it before any answer comes.
  void UploadAndHangUp(const std::string& path, const std::string& workbook) {
    // The request matches the one Upload sends, but is written by hand because the connection has
    // to close without reading the answer.
    const std::string body = UploadBody(workbook);
    std::string request = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    for (const std::string& h : UploadHeaders(kRoot)) request += h + "\r\n";
    // The length lets the server tell that the body is whole although the connection closes right
    // behind it.
    request += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(http_->port()));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
    // One send may take only part of the request, so the loop goes on from what was accepted.
    // MSG_NOSIGNAL turns a connection closed by the server into an error result instead of a
    // signal that would end the test process.
    for (size_t sent = 0; sent < request.size();) {
      const ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
      ASSERT_GT(n, 0);
      sent += static_cast<size_t>(n);
    }
    // Returns as soon as the request is handed over, while the run may still be going on. A caller
    // has to wait for a sign of the run's end, such as its log entry.
    close(fd);
  }

  // The import of the rows below the heading and the title row into the model.
  http_test::Reply Import(const std::vector<std::vector<std::string>>& rows, const std::string& model = "meters",
                          const std::string& flags = "false/false", const std::vector<std::string>& titles = kTitles) {
    // Row 1 is free text and row 2 the titles, so the first of `rows` is sheet row 3. That is why
    // the first data row is called 第3行 in the messages and its ID cell is A3.
    std::vector<std::vector<std::string>> sheet = {{"导入"}, titles};
    sheet.insert(sheet.end(), rows.begin(), rows.end());
    // The flags are two path segments: the first lets rows update stored records, the second
    // replaces all records of the model.
    return Upload("/core/t/" + model + "/d/import/excel/" + flags, xlsx::testing::TextWorkbook({{"数据", sheet}}));
  }

  // An answer that is JSON but no object becomes an empty object.
  static json::object Body(const http_test::Reply& r) {
    json::value v = json::Parse(r.body);
    return v.is_object() ? v.as_object() : json::object();
  }

  std::vector<json::object> Records(const std::string& model = "meters") { return Rows(model); }
  // Deletes through the client rather than the record route. For "pumps" the focus rows are
  // removed too, since one left behind would make a later creation of the same id fail at the
  // unique focus key. Rows in "table_record" and "log" stay.
  void Clear(const std::string& model) {
    db::QueryOption all;
    all.filter = json::object{{"id", json::object{{"$ne", ""}}}};
    client_->DeleteFilter(c_, project_, model, all);
    if (model != "pumps" || Rows("table_data_focus").empty()) return;
    all.filter = json::object{{"tableId", model}};
    client_->DeleteFilter(c_, project_, "table_data_focus", all);
  }
  size_t Entries(const std::string& type) { return Rows("log", {{"type", type}}).size(); }
};

// The first row gives every column a value that converts. The second has no ID and holds texts
// close to valid ones that do not convert: "abc" under a number, "Yes" under a boolean, 打开 where
// the option is called 开, and a position with a blank after its comma. Both rows are still
// created.
TEST_P(ImportTest, CreatesRecordsOfEveryKindWithTheirRowsAndLogs) {
  auto r = Import({{"m1", "甲", "C1", "12", "2.5", "是", "2024/01/05", "开", R"(["a","b"])", "仓库(116.3,39.9)",
                    "files/2024/a.png"},
                   {"", "乙", "C2", "abc", "", "Yes", "", "打开", "", "仓库(116.3, 39.9)", ""}});
  ASSERT_EQ(r.status, 200) << r.body;
  const json::object answer = Body(r);
  EXPECT_EQ(answer.at("status").as_string(), "数据导入完成");
  EXPECT_EQ(answer.at("successCount").to_number<int64_t>(), 2);
  EXPECT_EQ(answer.at("failCount").to_number<int64_t>(), 0);

  // The converted values are read through the record route, as a client sees them; the loop
  // further down looks at the stored rows instead.
  const std::string shown = Call("GET", "/core/t/meters/d/m1", "").body;
  SCOPED_TRACE(shown);
  auto read = json::Parse(shown).as_object();
  EXPECT_EQ(read.at("name").as_string(), "甲");
  EXPECT_EQ(read.at("ratio").to_number<double>(), 2.5);
  EXPECT_EQ(read.at("on").as_bool(), true);
  // The cell holds the option's title 开, first in enum_title1, so the first value of enum1 is
  // stored.
  EXPECT_EQ(read.at("mode").as_string(), "on");
  EXPECT_EQ(json::Marshal(read.at("tags")), R"(["a","b"])");
  EXPECT_EQ(read.at("spot").as_object().at("name").as_string(), "仓库");
  EXPECT_EQ(read.at("spot").as_object().at("lng").to_number<double>(), 116.3);
  // The cell holds a path, and the attachment's name is its last part: "files/2024/a.png" gives
  // "a.png".
  EXPECT_EQ(read.at("file").as_object().at("name").as_string(), "a.png");
  // Only the beginning is compared, because the stored text is a full date-time with the offset of
  // the local zone, which differs between machines.
  EXPECT_TRUE(std::string(read.at("day").as_string()).starts_with("2024-01-05")) << read.at("day");

  std::vector<json::object> records = Records();
  ASSERT_EQ(records.size(), 2u);
  for (const auto& rec : records) {
    EXPECT_EQ(rec.at("creator"), json::value(kRoot)) << "the importer made them";
    if (rec.at("id").as_string() == "m1") {
      EXPECT_EQ(rec.at("amount").to_number<double>(), 12);
      continue;
    }
    EXPECT_EQ(rec.at("name").as_string(), "乙");
    // What a cell does not convert stays unset: stored null, not the typed row's empty value.
    for (const char* unset : {"amount", "on", "mode", "spot"}) {
      EXPECT_TRUE(!rec.contains(unset) || rec.at(unset).is_null()) << unset << ": " << json::Marshal(rec);
    }
    // The row had no ID, so the import made one of 24 characters.
    EXPECT_EQ(rec.at("id").as_string().size(), 24u);
  }
  EXPECT_EQ(Rows("table_record", {{"tableInfo", "meters"}}).size(), 2u);
  // Each created record has a log entry of its own, and the run adds a single entry with its
  // counts.
  EXPECT_EQ(Entries("表记录增加"), 2u);
  const auto imports = Rows("log", {{"type", "表记录导入"}});
  ASSERT_EQ(imports.size(), 1u);
  EXPECT_NE(std::string(imports.front().at("diff").as_string()).find("表:meters"), std::string::npos);
  EXPECT_NE(std::string(imports.front().at("diff").as_string()).find("导入2条数据</span>,成功2条, 失败0条"),
            std::string::npos)
      << "the entry says what came of the rows";
}

// The same sheet written by the service's own workbook writer (text cells) and by
// python3-openpyxl (number, boolean and date cells) reads back as the same records.
TEST_P(ImportTest, WorkbooksOfOtherWritersImportAlike) {
  const std::string dir = (std::filesystem::temp_directory_path() / ("import-writers-" + project_)).string();
  std::filesystem::create_directories(dir);
  const std::string ours = dir + "/ours.xlsx", theirs = dir + "/theirs.xlsx";
  {
    // This writer's rows count from 0, so row index 2 is sheet row 3. Close comes before the file
    // is read below, at the end of the writer's own block.
    xlsx::WorkbookWriter w(ours, "数据");
    w.WriteRow(0, {"导入"});
    w.WriteRow(1, {"ID", "名称", "编码", "数量", "比例", "开启", "日期"});
    w.WriteRow(2, {"w1", "丙", "C3", "7", "2.5", "是", "2024-01-05"});
    w.Close();
  }
  // The script goes to the shell between double quotes, so its Python strings use single quotes
  // only. It passes 7 and 2.5 as numbers and the day as a datetime, where the writer above wrote
  // texts; the checks after the upload are the same for both files.
  const std::string script =
      "import openpyxl,sys,datetime\n"
      "wb=openpyxl.Workbook()\nws=wb.active\nws.title='数据'\n"
      "ws.append(['导入'])\nws.append(['ID','名称','编码','数量','比例','开启','日期'])\n"
      "ws.append(['w1','丙','C3',7,2.5,'是',datetime.datetime(2024,1,5)])\n"
      "wb.save(sys.argv[1])\n";
  // What the command printed is kept for the assertion below, where it explains a missing Python
  // package.
  const std::string made = testing_support::CommandOutput("/usr/bin/python3 -c \"" + script + "\" '" + theirs + "'");
  ASSERT_TRUE(std::filesystem::exists(theirs)) << "python3-openpyxl is needed: " << made;
  for (const std::string& path : {ours, theirs}) {
    SCOPED_TRACE(path);
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto r = Upload("/core/t/meters/d/import/excel/false/false", bytes);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(Body(r).at("successCount").to_number<int64_t>(), 1) << r.body;
    const auto read = json::Parse(Call("GET", "/core/t/meters/d/w1", "").body).as_object();
    EXPECT_EQ(read.at("name").as_string(), "丙");
    EXPECT_EQ(read.at("code").as_string(), "C3");
    EXPECT_EQ(read.at("amount").to_number<double>(), 7);
    EXPECT_EQ(read.at("ratio").to_number<double>(), 2.5);
    EXPECT_EQ(read.at("on").as_bool(), true);
    EXPECT_TRUE(std::string(read.at("day").as_string()).starts_with("2024-01-05")) << read.at("day");
    // Both files carry the id "w1". Without this the second upload would find it stored and, with
    // both flags false, have its row refused.
    Clear("meters");
  }
  std::filesystem::remove_all(dir);
}

// Records of "pumps" come with companion rows: for each one, a row in "table_data_focus" and one
// in "table_record". Other tests use the first to provoke a failing creation, as its key is
// unique.
TEST_P(ImportTest, DeviceRecordsGetFocusAndAssetRows) {
  const std::vector<std::string> titles = {"ID", "Flow"};
  auto r = Import({{"p1", "3"}, {"p2", "4"}}, "pumps", "false/false", titles);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Rows("table_data_focus", {{"tableId", "pumps"}}).size(), 2u);
  EXPECT_EQ(Rows("table_record", {{"tableInfo", "pumps"}}).size(), 2u);
}

// Each row's outcome under the flags and repeat fields, over the stored records m1 (甲) and
// m2 (乙).
TEST_P(ImportTest, DecidesEachRowByIdRepeatAndUniqueFields) {
  struct Case {
    std::string flags, repeat;
    std::vector<std::string> row;  // ID, 名称, 编码
    std::string outcome;           // "created", "updated <id>", or the refusal's start
  };
  // The ID is matched first, then the repeat field or the unique field. With updates on, an empty
  // ID and the name 甲 finds m1 and updates it. ID m1 with the name 乙 is refused, because that name
  // belongs to m2. An empty name under repeat field "name" matches nothing, so the row is created.
  // "True" and "1" do not switch updates on; among the spellings tried here only "true" does.
  const std::vector<Case> cases = {
      {"false/false", "", {"m9", "丙", "C"}, "created"},
      {"false/false", "", {"m1", "丙", "C"}, "第3行记录编号(m1)错误:"},
      {"true/false", "", {"m1", "丙", "C"}, "updated m1"},
      {"True/false", "", {"m1", "丙", "C"}, "第3行记录编号(m1)错误:"},
      {"1/false", "", {"m1", "丙", "C"}, "第3行记录编号(m1)错误:"},
      {"false/false", "", {"", "甲", "C"}, "唯一字段[name]值已存在"},
      {"true/false", "", {"", "甲", "C"}, "updated m1"},
      {"true/false", "", {"m1", "乙", "C"}, "唯一字段[name]值已存在"},
      {"false/false", "id", {"m1", "丙", "C"}, "第3行记录编号(m1)错误:"},
      {"true/false", "id", {"m1", "丙", "C"}, "updated m1"},
      {"true/false", "name", {"", "乙", "C"}, "updated m2"},
      {"false/false", "name", {"", "乙", "C"}, "唯一字段[name]值已存在"},
      {"true/false", "name", {"", "", "C"}, "created"},
      {"true/false", "name", {"m9", "丙", "C"}, "created"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.flags + " repeat=" + k.repeat + " " + k.row[0] + "," + k.row[1]);
    // Every case starts from the same two records, whatever the case before it created or changed.
    Clear("meters");
    ASSERT_EQ(Call("POST", "/core/t/meters/d", R"({"id":"m1","name":"甲","code":"A"})").status, 200);
    ASSERT_EQ(Call("POST", "/core/t/meters/d", R"({"id":"m2","name":"乙","code":"B"})").status, 200);
    // The sheet has one data row, in row 3, which is the row number the expected refusals carry.
    std::vector<std::vector<std::string>> sheet = {{"导入"}, {"ID", "名称", "编码"}, k.row};
    auto r = Upload("/core/t/meters/d/import/excel/" + k.flags + (k.repeat.empty() ? "" : "?repeatField=" + k.repeat),
                    xlsx::testing::TextWorkbook({{"数据", sheet}}));
    // A refused row does not fail the request: the answer is 200 and the refusal is found in its
    // failList.
    ASSERT_EQ(r.status, 200) << r.body;
    const json::object answer = Body(r);
    std::vector<json::object> records = Records();
    if (k.outcome == "created") {
      EXPECT_EQ(answer.at("successCount").to_number<int64_t>(), 1) << r.body;
      EXPECT_EQ(records.size(), 3u);
    } else if (k.outcome.starts_with("updated ")) {
      EXPECT_EQ(answer.at("successCount").to_number<int64_t>(), 1) << r.body;
      ASSERT_EQ(records.size(), 2u) << "an update keeps the records' ids";
      for (const auto& rec : records) {
        // "updated " is 8 characters long, so "updated m1" leaves "m1". The new code "C" has to
        // show on that record, which was seeded with "A" or "B".
        if (rec.at("id").as_string() == k.outcome.substr(8)) {
          EXPECT_EQ(rec.at("code").as_string(), "C");
        }
      }
    } else {
      ASSERT_EQ(answer.at("failCount").to_number<int64_t>(), 1) << r.body;
      const json::object& failed = answer.at("failList").as_array().front().as_object();
      // Only the start is compared, so the table above can leave out the reason that follows the
      // colon.
      EXPECT_TRUE(std::string(failed.at("importStatus").as_string()).starts_with(k.outcome)) << r.body;
      EXPECT_EQ(failed.contains("id"), !k.row[0].empty()) << "a generated id is not shown";
      EXPECT_EQ(records.size(), 2u);
    }
  }
}

// A run that ends while reading writes nothing, replaceAll included, and names its cell.
TEST_P(ImportTest, RunEndingFailuresNameTheCellAndWriteNothing) {
  struct Case {
    std::string name;
    std::vector<std::string> titles;
    std::vector<std::vector<std::string>> rows;
    std::string model;
    std::string words;  // what the message says went wrong
    std::string cell;
  };
  // The cells follow from the layout. The second 名称 is the third title in row 2, hence C2. The
  // repeated id stands in the second data row, hence A4. The empty 编码 is in column C of that same
  // row, hence C4. The decimal and date cases fill 编码, so the required-field check does not end
  // the run before the cell under test is reached.
  const std::vector<Case> cases = {
      {"title twice", {"ID", "名称", "名称"}, {{"a", "x", "y"}}, "meters", "第 3 列存在重复列名", "C2"},
      {"id twice", {"ID", "名称", "编码"}, {{"a", "x", "1"}, {"a", "y", "2"}}, "meters", "第 4 行存在重复id", "A4"},
      {"required empty", {"ID", "名称", "编码"}, {{"a", "x", "1"}, {"b", "y", ""}}, "meters", "第 4 行的必填字段未填",
       "C4"},
      {"decimal", {"ID", "编码", "比例"}, {{"a", "1", "abc"}}, "meters", "第3行「比例」列的“abc”不是数字", "C3"},
      {"date", {"ID", "编码", "日期"}, {{"a", "1", "2024/13/45"}}, "meters",
       "第3行「日期」列的“2024/13/45”不是可识别的时间, 可写作 2024-01-05、2024/01/05 或 2024-01-05 08:30:00", "C3"},
      {"device id", {"ID", "Flow"}, {{"p1", "1"}, {"a b", "2"}}, "pumps", "设备编号必须为汉字", "A4"},
  };
  // Each failure is tried without and with replaceAll; in the second round the record "kept" would
  // be gone if the removal came before the reading had finished.
  for (const std::string flags : {"false/false", "false/true"}) {
    for (const Case& k : cases) {
      SCOPED_TRACE(k.name + " " + flags);
      Clear(k.model);
      auto seeded = Call("POST", "/core/t/" + k.model + "/d", R"({"id":"kept","code":"K","name":"K"})");
      ASSERT_EQ(seeded.status, 200) << seeded.body;
      // Counted after the seeding, so only entries made by the import itself could change the
      // number.
      const size_t logs = Rows("log").size();
      auto r = Import(k.rows, k.model, flags, k.titles);
      EXPECT_EQ(r.status, 400) << r.body;
      EXPECT_EQ(CodeIn(r), 120210005) << r.body;
      const std::string message(Body(r).at("message").as_string());
      EXPECT_TRUE(message.starts_with("导入表记录失败: ")) << r.body;
      EXPECT_NE(message.find(k.words), std::string::npos) << r.body;
      // The cell reference closes the message, so the words are looked for anywhere but the cell
      // only at the end.
      EXPECT_TRUE(message.ends_with("(单元格 " + k.cell + ")")) << r.body;
      EXPECT_EQ(message.find('{'), std::string::npos) << "no raw JSON: " << r.body;
      std::vector<json::object> left = Records(k.model);
      ASSERT_EQ(left.size(), 1u) << "nothing written, nothing replaced";
      EXPECT_EQ(left.front().at("id").as_string(), "kept");
      // A run that ends while reading leaves no log entry at all, unlike one that ends while
      // storing, which logs its counts.
      EXPECT_EQ(Rows("log").size(), logs);
    }
  }
}

// What a workbook's cells become, case by case: the answer and the stored rows. Row 1 is
// free text and row 2 the titles; a cell that gives no value leaves its field null (never
// a 0 nobody wrote), a row that gives no field or a decimal under a whole-number field is
// refused alone, and a run-ending cell says in words what it holds and what it may hold.
TEST_P(ImportTest, EachCellIsStoredRefusedOrLeftUnset) {
  // A model without required or unique fields, so sparse rows are judged by their cells alone.
  // "stages" has no dbType and takes whole numbers; "ratio" takes decimals.
  SaveModel(json::Parse(R"({"id":"stations","title":"Stations","schema":{"properties":{
      "name":{"type":"string","title":"名称"},
      "stages":{"type":"number","title":"级数"},
      "ratio":{"type":"number","title":"比例","dbType":"Double"},
      "installed":{"type":"string","title":"安装日期","format":"date"}}}})").as_object());
  const std::vector<std::string> titles = {"ID", "名称", "级数", "比例", "安装日期"};
  using Cells = std::vector<std::vector<std::string>>;
  // Puts the free text and the titles above the rows, so rows[0] is sheet row 3. The first case
  // below goes without it to show titles standing in row 1.
  const auto sheet = [&](const Cells& rows) {
    Cells out = {{"泵站台账 2024"}, titles};
    out.insert(out.end(), rows.begin(), rows.end());
    return out;
  };
  // A stored row: field -> value, null for a field stored null.
  using Stored = std::map<std::string, std::map<std::string, json::value>>;
  struct Case {
    std::string name;
    Cells sheet;
    int64_t success = 0;                  // answered 200 with these counts, or
    std::vector<std::string> fail_list;   // the reasons of the refused rows, in order
    std::string refusal;                  // a 400 120210005 whose message holds this
    Stored stored;
  };
  const json::value null = nullptr;
  // The same text has different effects by column. "abc" or "three" under 级数 leaves the field
  // null, "12.5" there refuses the row, and "abc" under 比例 ends the run. So the four-row number
  // sheet is refused at row 6, while its first three rows alone give two records and a refusal of
  // row 4. A row left with nothing but its ID is refused: s3 has only "three", which does not
  // convert. The titles in the first refusal are listed in their byte order, not the schema's.
  const std::vector<Case> cases = {
      {"titles in row 1, data from row 2",
       {titles, {"s1", "甲", "3", "1.5", "2024-01-05"}},
       0, {}, "第2行应为列标题(第1行可写说明文字), 其中没有本模型的列; 本模型的列标题为: ID、名称、安装日期、比例、级数", {}},
      {"a row that gives no field",
       sheet({{"s1", "甲", "3", "", ""}, {"s2", "", "", "", ""}, {"s3", "", "three", "", ""}, {"s4", "丁", "", "", ""}}),
       2, {"第4行没有可导入的字段", "第5行没有可导入的字段"}, "",
       {{"s1", {{"name", "甲"}, {"stages", 3}}}, {"s4", {{"name", "丁"}, {"stages", null}, {"ratio", null}}}}},
      {"numbers in whole-number and Double columns",
       sheet({{"s1", "甲", "three", "12.5", ""}, {"s2", "乙", "12.5", "", ""}, {"s3", "丙", "abc", "7", ""},
              {"s4", "丁", "12", "abc", ""}}),
       0, {}, "第6行「比例」列的“abc”不是数字", {}},
      {"numbers that convert or stay unset",
       sheet({{"s1", "甲", "three", "12.5", ""}, {"s2", "乙", "12.5", "", ""}, {"s3", "丙", "abc", "7", ""}}),
       2, {"第4行「级数」列的“12.5”不是整数"}, "",
       {{"s1", {{"stages", null}, {"ratio", 12.5}}}, {"s3", {{"stages", null}, {"ratio", 7}}}}},
      {"a date that does not read",
       sheet({{"s1", "甲", "1", "", "2024-01-05"}, {"s2", "乙", "2", "", "not a date"}}),
       0, {}, "第4行「安装日期」列的“not a date”不是可识别的时间, 可写作 2024-01-05、2024/01/05 或 2024-01-05 08:30:00", {}},
      {"a good workbook",
       sheet({{"s1", "甲", "1", "0.5", "2024-01-05"}, {"s2", "乙", "2", "1", "2024/01/06"},
              {"s3", "丙", "3", "1.25", "2024-01-07 08:30:00"}}),
       3, {}, "",
       {{"s1", {{"stages", 1}, {"ratio", 0.5}}}, {"s2", {{"stages", 2}}}, {"s3", {{"ratio", 1.25}}}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // The ids s1 to s4 return in case after case, so records left behind would turn creations into
    // refusals.
    Clear("stations");
    auto r = Upload("/core/t/stations/d/import/excel/false/false", xlsx::testing::TextWorkbook({{"数据", k.sheet}}));
    // An expected refusal text marks a case whose whole run ends; the counts and stored rows are
    // checked for the others only.
    if (!k.refusal.empty()) {
      EXPECT_EQ(r.status, 400) << r.body;
      EXPECT_EQ(CodeIn(r), 120210005) << r.body;
      const std::string message(Body(r).at("message").as_string());
      EXPECT_NE(message.find(k.refusal), std::string::npos) << r.body;
      EXPECT_EQ(message.find("2006"), std::string::npos) << "no layout pattern: " << r.body;
      EXPECT_EQ(message.find('{'), std::string::npos) << "no raw JSON: " << r.body;
      EXPECT_TRUE(Records("stations").empty()) << "a refused run stores nothing";
      continue;
    }
    ASSERT_EQ(r.status, 200) << r.body;
    const json::object answer = Body(r);
    EXPECT_EQ(answer.at("successCount").to_number<int64_t>(), k.success) << r.body;
    EXPECT_EQ(answer.at("failCount").to_number<int64_t>(), static_cast<int64_t>(k.fail_list.size()));
    std::vector<std::string> reasons;
    for (const auto& f : answer.at("failList").as_array()) {
      reasons.emplace_back(f.as_object().at("importStatus").as_string());
    }
    // Compared as a list, so the reasons must come in the order of the rows and with their full
    // text.
    EXPECT_EQ(reasons, k.fail_list) << r.body;
    EXPECT_EQ(Records("stations").size(), static_cast<size_t>(k.success));
    for (const auto& [id, fields] : k.stored) {
      const auto rows = Rows("stations", {{"id", id}});
      ASSERT_EQ(rows.size(), 1u) << id;
      // Each expected field is checked twice, in the stored row and in what the record route
      // answers, so a null turned into 0 on either side would show.
      const json::object read = Body(Call("GET", "/core/t/stations/d/" + id, ""));
      for (const auto& [field, want] : fields) {
        SCOPED_TRACE(id + "." + field);
        const json::value* kept = rows.front().if_contains(field);
        const json::value* shown = read.if_contains(field);
        // A field that is absent and one that is null both count as unset.
        if (want.is_null()) {
          EXPECT_TRUE(!kept || kept->is_null()) << json::Marshal(rows.front());
          EXPECT_TRUE(!shown || shown->is_null()) << json::Marshal(read);
          continue;
        }
        ASSERT_TRUE(kept && shown) << json::Marshal(read);
        if (want.is_string()) {
          EXPECT_EQ(*shown, want);
        } else {
          // Compared as doubles, so a whole number and a decimal of the same value are equal
          // whichever way an engine hands them back.
          EXPECT_EQ(kept->to_number<double>(), want.to_number<double>());
          EXPECT_EQ(shown->to_number<double>(), want.to_number<double>());
        }
      }
    }
  }
}

// A workbook of many rows runs past the server's request limit: the import's route keeps
// its own, so its caller gets the run's counts.
TEST_P(ImportTest, TheImportRouteKeepsItsOwnTimeLimit) {
  // The import route carries a limit of 9999 seconds of its own, while the plain creation route of
  // the same model has none set. The second check shows that the long limit is not spread over the
  // model's other routes.
  EXPECT_EQ(http_->engine().TimeLimitOf("POST", "/core/t/meters/d/import/excel/false/false"),
            std::chrono::seconds(9999));
  EXPECT_EQ(http_->engine().TimeLimitOf("POST", "/core/t/meters/d"), std::nullopt);
}

TEST_P(ImportTest, BlankRowStopsTheReadingAndEmptySheetCountsZero) {
  // Row 4 is the blank one: "a" in row 3 is imported, the reading stops, and "b" in row 5 is never
  // reached although it is a good row. The answer names row 4 as stoppedAtRow.
  std::vector<std::vector<std::string>> sheet = {{"导入"}, {"ID", "名称", "编码"}, {"a", "x", "1"}, {}, {"b", "y", "2"}};
  auto r = Upload("/core/t/meters/d/import/excel/false/false", xlsx::testing::TextWorkbook({{"数据", sheet}}));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Body(r).at("successCount").to_number<int64_t>(), 1);
  EXPECT_EQ(Body(r).at("stoppedAtRow").to_number<int64_t>(), 4);
  EXPECT_EQ(Records().size(), 1u);

  auto empty = Import({});
  ASSERT_EQ(empty.status, 200) << empty.body;
  // The whole body is compared, so a run that reads to the end must carry no stoppedAtRow. An
  // import without data rows still succeeds and leaves its log entry, the second of this test.
  EXPECT_EQ(empty.body, R"({"failCount":0,"failList":[],"status":"数据导入完成","successCount":0})");
  EXPECT_EQ(Entries("表记录导入"), 2u);
}

TEST_P(ImportTest, ReplaceAllReplacesOnlyAfterAGoodReadAndNeedsAnAdministrator) {
  // A stored record that only the administrator's replacing run below may remove.
  ASSERT_EQ(Call("POST", "/core/t/meters/d", R"({"id":"old","code":"K"})").status, 200);
  auto refused = Upload("/core/t/meters/d/import/excel/false/true",
                        xlsx::testing::TextWorkbook({{"数据", {{"导入"}, {"ID", "编码"}, {"n1", "1"}}}}), "u1");
  EXPECT_EQ(refused.status, 401) << refused.body;
  auto r = Import({{"n1", "x", "1"}}, "meters", "false/true");
  ASSERT_EQ(r.status, 200) << r.body;
  std::vector<json::object> records = Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records.front().at("id").as_string(), "n1");
}

// The removal of the old records and the creations are one transaction: a creation that
// fails after the removal leaves every old record with its focus and per-asset rows.
TEST_P(ImportTest, AReplaceAllWhoseCreationFailsLeavesTheOldRecords) {
  const std::vector<std::string> titles = {"ID", "Flow"};
  ASSERT_EQ(Import({{"o1", "1"}, {"o2", "2"}}, "pumps", "false/false", titles).status, 200);
  const std::vector<json::object> focus = Rows("table_data_focus", {{"tableDataId", "o1"}});
  // The focus row of "o1" is needed for its userId: the stray row must carry the same user as the
  // row the import will make, or the two would not collide.
  ASSERT_EQ(focus.size(), 1u);
  // A stray focus row of the new record "n2" makes its creation fail at the unique focus key.
  entity::Row stray = entity::TableDataStatusFocus().NewRow();
  stray.Set("tableId", std::string("pumps"));
  stray.Set("tableDataId", std::string("n2"));
  stray.Set("userId", std::string(focus.front().at("userId").as_string()));
  std::vector<db::Record> rows{{stray, &entity::TableDataStatusFocus().Table()}};
  // Written through the client, past the routes, so a focus row exists for a record "n2" that does
  // not.
  client_->Create(c_, project_, "table_data_focus", &rows);

  // The creation of "n1" alone would succeed; "n2" fails at its focus row and takes the removal of
  // "o1" and "o2" back with it.
  auto r = Import({{"n1", "3"}, {"n2", "4"}}, "pumps", "false/true", titles);
  EXPECT_EQ(r.status, 400) << r.body;
  EXPECT_NE(r.body.find("导入表记录失败: 记录未能保存"), std::string::npos) << r.body;
  std::vector<std::string> ids;
  for (const auto& record : Records("pumps")) ids.emplace_back(record.at("id").as_string());
  // Sorted because the order in which records are read is not part of the test.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"o1", "o2"}));
  EXPECT_EQ(Rows("table_record", {{"tableInfo", "pumps"}}).size(), 2u);
  EXPECT_EQ(Rows("table_data_focus", {{"tableId", "pumps"}}).size(), 3u) << "the old two and the stray one";

  // Without the stray row the same run replaces them.
  db::QueryOption only;
  // Removes the stray row only, leaving the focus rows of "o1" and "o2" for the next run to
  // replace.
  only.filter = json::object{{"tableDataId", "n2"}};
  client_->DeleteFilter(c_, project_, "table_data_focus", only);
  auto again = Import({{"n1", "3"}, {"n2", "4"}}, "pumps", "false/true", titles);
  ASSERT_EQ(again.status, 200) << again.body;
  ids.clear();
  for (const auto& record : Records("pumps")) ids.emplace_back(record.at("id").as_string());
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"n1", "n2"}));
  EXPECT_EQ(Rows("table_record", {{"tableInfo", "pumps"}}).size(), 2u);
  // Two rows, those of "n1" and "n2": the companion rows of the replaced records went with them.
  EXPECT_EQ(Rows("table_data_focus", {{"tableId", "pumps"}}).size(), 2u);
}

// A replacing import is one batch however long the sheet: its rows go in statements that
// stay within the engines' bound-parameter limits (65535 on PostgreSQL).
TEST_P(ImportTest, AReplaceAllOfALongSheetStoresEveryRow) {
  ASSERT_EQ(Call("POST", "/core/t/meters/d", R"({"id":"old","code":"K"})").status, 200);
  std::vector<std::vector<std::string>> rows;
  // With an id and ten properties per record, one statement for all 6000 rows would bind 66000
  // values and pass the limit of 65535. The names differ by their number because 名称 is unique.
  for (int i = 0; i < 6000; ++i) rows.push_back({"r" + std::to_string(i), "名" + std::to_string(i), "C", "1"});
  auto r = Import(rows, "meters", "false/true", {"ID", "名称", "编码", "数量"});
  // The body is cut for the failure message, as it could list thousands of refused rows.
  ASSERT_EQ(r.status, 200) << r.body.substr(0, 300);
  EXPECT_EQ(Body(r).at("successCount").to_number<int64_t>(), 6000);
  EXPECT_EQ(Records().size(), 6000u);
  EXPECT_EQ(Rows("table_record", {{"tableInfo", "meters"}}).size(), 6000u);
}

TEST_P(ImportTest, BadWorkbooksAnswer400AndLeaveNoStagedFile) {
  // A temporary folder of this test's own: the imports of tests running beside it stage
  // into the system's, so its emptiness says nothing about this test's uploads.
  const std::filesystem::path own =
      std::filesystem::temp_directory_path() / ("import-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(own);
  ::setenv("TMPDIR", own.c_str(), 1);
  // The folder the uploads are staged in, below the temporary folder chosen through TMPDIR.
  const std::string staged = (own / "core-import").string();
  namespace xt = xlsx::testing;
  // The cases fail at different depths: the bytes are no archive, the archive has no workbook
  // part, and a cell points at shared string 9 where the table has a single one, so that only
  // index 0 exists.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"not a zip", "plain text"},
      {"no workbook part", xt::Zip({{"a.txt", "x"}})},
      {"shared string out of range",
       xt::Workbook().Sheet("s", R"(<row r="2"><c r="A2" t="s"><v>9</v></c></row>)").SharedStrings({"<t>a</t>"}).Build()},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    auto r = Upload("/core/t/meters/d/import/excel/false/false", bytes);
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_FALSE(r.body.empty());
  }
  // A formula imports its cached value; one without it is refused naming its cell.
  const auto formula = [](const std::string& inner) {
    // Builds a sheet with the titles in row 2 and one record "f1" in row 3, whose 编码 cell B3 is a
    // formula. `inner` lands behind the formula in the same cell, so it decides whether a cached
    // value is there.
    return xt::Workbook()
        .Sheet("s", R"(<row r="2"><c r="A2" t="inlineStr"><is><t>ID</t></is></c>)"
                    R"(<c r="B2" t="inlineStr"><is><t>编码</t></is></c></row>)"
                    R"(<row r="3"><c r="A3" t="inlineStr"><is><t>f1</t></is></c><c r="B3"><f>1+1</f>)" +
                        inner + "</c></row>")
        .Build();
  };
  auto uncached = Upload("/core/t/meters/d/import/excel/false/false", formula(""));
  EXPECT_EQ(uncached.status, 400) << uncached.body;
  EXPECT_NE(uncached.body.find("(单元格 B3)"), std::string::npos) << uncached.body;
  auto cached = Upload("/core/t/meters/d/import/excel/false/false", formula("<v>2</v>"));
  ASSERT_EQ(cached.status, 200) << cached.body;
  // The text "2" comes from the cached value; it is stored as text because "code" is a string
  // field.
  EXPECT_EQ(json::Parse(Call("GET", "/core/t/meters/d/f1", "").body).as_object().at("code").as_string(), "2");
  // The folder need not exist; when it does, every upload so far, refused or imported, must have
  // removed its file.
  if (std::filesystem::exists(staged)) {
    EXPECT_TRUE(std::filesystem::is_empty(staged));
  }
  EXPECT_EQ(Import({{"a", "x", "1"}}).status, 200) << "the service keeps answering";
  ::unsetenv("TMPDIR");
  // TMPDIR is unset before the folder goes, so later uploads are not staged below a folder that no
  // longer exists.
  std::filesystem::remove_all(own);
}

TEST_P(ImportTest, SettingsSheetsReachTheQueueOnceEverySheetWasRead) {
  // The queue the service's import puts its settings items in. It is shared by the whole process,
  // so the test opens it before the upload and closes it at the end.
  auto& queue = frame::config::ImportTableRecordChannel();
  queue.Open();
  // Sheets and columns are matched by title, and `name` is the key the value gets in the queued
  // item. The dots in "device.settings.addr" make it a path as well as a key.
  const std::string columns =
      R"([{"title":"点位","data":[{"title":"地址","name":"device.settings.addr","type":"string"}]},)"
      R"({"title":"规则","data":[{"title":"上限","name":"limit","type":"number"},{"title":"列表","name":"list","type":"array"}]}])";
  // Settings rows go with the records by position: row 3 of 点位 and row 3 of 规则 both belong to "a",
  // the record in row 3 of the first sheet. The sheet 其他 is not described in `columns` and does
  // not disturb the import.
  const std::string workbook = xlsx::testing::TextWorkbook(
      {{"数据", {{"导入"}, {"ID", "编码"}, {"a", "1"}, {"b", "2"}}},
       {"点位", {{"x"}, {"地址"}, {"40001"}, {"40002"}}},
       {"规则", {{"x"}, {"上限", "列表"}, {"9", "[1]"}}},
       {"其他", {{"x"}, {"y"}, {"z"}}}});
  auto r = Upload("/core/t/meters/d/import/excel/false/false", workbook, kRoot, columns);
  ASSERT_EQ(r.status, 200) << r.body;
  std::map<std::string, json::object> items;
  // The size is asked first, so Pop is called only while an item is waiting. The items are filed
  // under their record id, which keeps the checks free of the queue's order.
  while (queue.Size() > 0) {
    json::object item = *queue.Pop();
    items[std::string(item.at("tableDataID").as_string())] = item;
  }
  ASSERT_EQ(items.size(), 2u);
  const json::object& a = items.at("a").at("data").as_object();
  EXPECT_EQ(a.at("device.settings.addr").as_string(), "40001");
  // The dotted name appears twice in the item, as one flat key and as nested objects.
  EXPECT_EQ(a.at("device").as_object().at("settings").as_object().at("addr").as_string(), "40001");
  EXPECT_EQ(a.at("limit").to_number<double>(), 9);
  EXPECT_EQ(a.at("tableData").as_string(), "a");

  // The sheet 点位 is good and stands before the bad one, so a queue filled sheet by sheet would
  // already hold something when 规则 fails.
  const std::string bad = xlsx::testing::TextWorkbook(
      {{"数据", {{"导入"}, {"ID", "编码"}, {"c", "1"}}}, {"点位", {{"x"}, {"地址"}, {"1"}}},
       {"规则", {{"x"}, {"列表"}, {"not a list"}}}});
  auto failed = Upload("/core/t/meters/d/import/excel/false/false", bad, kRoot, columns);
  EXPECT_EQ(failed.status, 400) << failed.body;
  EXPECT_NE(failed.body.find("设置表第3行「列表」列应为JSON列表"), std::string::npos) << failed.body;
  EXPECT_EQ(queue.Size(), 0u) << "a bad settings cell queues nothing";
  queue.Close();
}

TEST_P(ImportTest, CreatedRecordsAreGrantedToTheirDepartments) {
  SaveModel(json::Parse(record::testing::kAreas).as_object());
  // The property "area" is a list related to "areas", which makes it the department field of this
  // model.
  SaveModel(json::Parse(R"({"id":"sites","title":"Sites","schema":{"properties":{"name":{"type":"string","title":"名称"},
      "area":{"type":"array","title":"区域","relate":{"id":"areas"}}}}})")
                .as_object());
  const std::string other = R"([{"table":{"id":"pumps","title":"Pumps"},"selectRecord":[{"id":"p1","name":"P"}]}])";
  const std::string whole = R"([{"id":"sites"}])";
  // d1 has no settings, d2 is granted all of "sites", d3 has a list with an entry for another
  // model, and d4 is named by no row of the first import and so must not change.
  for (const auto& [id, table_setting, data_setting] :
       std::vector<std::tuple<std::string, std::string, std::string>>{
           {"d1", "", ""}, {"d2", whole, ""}, {"d3", "", other}, {"d4", "", ""}}) {
    json::object doc{{"id", id}, {"name", id}};
    if (!table_setting.empty()) doc["tableSetting"] = json::Parse(table_setting);
    if (!data_setting.empty()) doc["tableDataSetting"] = json::Parse(data_setting);
    ASSERT_EQ(Call("POST", "/core/t/areas/d", json::Marshal(doc)).status, 200);
  }
  std::map<std::string, std::string> before;
  for (const auto& row : Rows("areas")) before[std::string(row.at("id").as_string())] = json::Marshal(row.at("tableDataSetting"));
  // s1 names d1, d2 and d3, and s2 names d1 again. So d1 ends with both records under a single
  // entry, which needs the second grant to build on the first.
  auto r = Import({{"s1", "一", R"([{"id":"d1"},{"id":"d2"},{"id":"d3"}])"}, {"s2", "二", R"([{"id":"d1"}])"}}, "sites",
                  "false/false", {"ID", "名称", "区域"});
  ASSERT_EQ(r.status, 200) << r.body;
  std::map<std::string, std::string> after;
  for (const auto& row : Rows("areas")) after[std::string(row.at("id").as_string())] = std::string(row.at("tableDataSetting").as_string());
  EXPECT_EQ(json::Parse(after.at("d1")),
            json::Parse(R"([{"table":{"id":"sites","title":"Sites"},"selectRecord":[{"id":"s1","name":"一"},{"id":"s2","name":"二"}]}])"));
  EXPECT_EQ(json::Marshal(json::value(after.at("d2"))), before.at("d2")) << "a grant of the whole model stays";
  // Cutting the last character drops the closing bracket of `other`, so the expected list is the
  // old entry followed by the new one.
  EXPECT_EQ(json::Parse(after.at("d3")),
            json::Parse(other.substr(0, other.size() - 1) +
                        R"(,{"table":{"id":"sites","title":"Sites"},"selectRecord":[{"id":"s1","name":"一"}]}])"));
  EXPECT_EQ(json::Marshal(json::value(after.at("d4"))), before.at("d4"));

  // Puts text that is no JSON into d4's "tableSetting" directly in the store. The grant has to
  // parse it as soon as a record names d4, and the run then ends with the write failure.
  client_->UpdateMany(c_, project_, "areas", [] {
    db::QueryOption q;
    q.filter = json::object{{"id", "d4"}};
    return q;
  }(), db::Record{[] {
    entity::Row row;
    row.Set("tableSetting", std::string("{not json"));
    return row;
  }(), nullptr});
  auto failed = Import({{"s3", "三", R"([{"id":"d4"}])"}}, "sites", "false/false", {"ID", "名称", "区域"});
  EXPECT_EQ(failed.status, 400) << failed.body;
  EXPECT_NE(failed.body.find("导入表记录失败: 记录未能保存"), std::string::npos) << failed.body;
}

// A run that ends partway (the store refuses a row after others were stored) logs what it
// stored and why it ended, once, as a finished run logs its counts; a caller whose
// connection dropped finds that entry, since the run goes on without him.
TEST_P(ImportTest, ARunEndingPartwayLogsWhatItStoredOnce) {
  const std::vector<std::string> titles = {"ID", "Flow"};
  // This first import only serves to learn the userId that focus rows carry; the stray rows below
  // need it to collide.
  ASSERT_EQ(Import({{"o1", "1"}}, "pumps", "false/false", titles).status, 200);
  const std::vector<json::object> focus = Rows("table_data_focus", {{"tableDataId", "o1"}});
  ASSERT_EQ(focus.size(), 1u);
  const std::string focus_user(focus.front().at("userId").as_string());
  // The entries of the runs of this sheet that end with the outcome.
  const auto ending = [this](const std::string& outcome) {
    // Counts only runs of four data rows, so the one-row imports that seed "o1" are not mistaken
    // for the run under test.
    size_t n = 0;
    for (const auto& e : Rows("log", {{"type", "表记录导入"}})) {
      const std::string text(e.at("diff").as_string());
      if (text.find("导入4条数据") != std::string::npos && text.ends_with(outcome)) ++n;
    }
    return n;
  };
  struct Case {
    std::string name;
    bool stray;    // a stray focus row of "n2" makes its creation fail at the unique focus key
    bool hang_up;  // the caller closes the connection before the answer
    std::string flags;
    std::vector<std::string> stored;
    std::string outcome;  // what the entry's text ends with
  };
  // In the sheet o1 is row 3, n1 row 4, n2 row 5 and n3 row 6. With the stray row, o1 is refused,
  // n1 is stored and n2 ends the run: one success, one failure, cell A5, and n3 is never stored.
  // Replacing instead undoes everything, so o1 stays and both counts are 0. Without the stray row
  // the three new records are stored and only o1 is refused.
  const std::vector<Case> cases = {
      {"ends at a row, answered", true, false, "false/false", {"n1", "o1"},
       "成功1条, 失败1条, 导入表记录失败: 第5行的记录未能保存 (单元格 A5)"},
      {"ends at a row, connection dropped", true, true, "false/false", {"n1", "o1"},
       "成功1条, 失败1条, 导入表记录失败: 第5行的记录未能保存 (单元格 A5)"},
      // A replacement is one transaction: undone whole, and logged as storing nothing.
      {"a replacement undone, answered", true, false, "false/true", {"o1"},
       "成功0条, 失败0条, 导入表记录失败: 记录未能保存"},
      {"finishes, connection dropped", false, true, "false/false", {"n1", "n2", "n3", "o1"}, "成功3条, 失败1条"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Clear("pumps");
    // Stores "o1" afresh with its focus row, after Clear removed what the previous case left.
    ASSERT_EQ(Import({{"o1", "1"}}, "pumps", "false/false", titles).status, 200);
    if (k.stray) {
      entity::Row stray = entity::TableDataStatusFocus().NewRow();
      stray.Set("tableId", std::string("pumps"));
      stray.Set("tableDataId", std::string("n2"));
      stray.Set("userId", focus_user);
      std::vector<db::Record> rows{{stray, &entity::TableDataStatusFocus().Table()}};
      client_->Create(c_, project_, "table_data_focus", &rows);
    }
    // Taken after the seeding import, which makes an entry of the same type. The endings are
    // counted too, because the first two cases expect the same text.
    const size_t before = Entries("表记录导入"), ended = ending(k.outcome);
    // "o1" is stored already and refused; the rest are created in one batch, row by row
    // once the batch fails.
    const std::string workbook =
        xlsx::testing::TextWorkbook({{"数据", {{"导入"}, titles, {"o1", "9"}, {"n1", "3"}, {"n2", "4"}, {"n3", "5"}}}});
    const std::string path = "/core/t/pumps/d/import/excel/" + k.flags;
    if (k.hang_up) {
      UploadAndHangUp(path, workbook);
      // The run's end is the entry: waited for, with room for a loaded machine.
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      // No answer will come on the closed connection, so the log is polled every 50 milliseconds.
      // If no entry appears within the minute, the loop gives up and the count below fails.
      while (Entries("表记录导入") == before && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    } else {
      auto r = Upload(path, workbook);
      // The cases that are answered all carry the stray row, so a failing status is right for each
      // of them.
      EXPECT_EQ(r.status, 400) << r.body;
      EXPECT_EQ(CodeIn(r), 120210005) << r.body;
    }
    ASSERT_EQ(Entries("表记录导入"), before + 1) << "one entry for the run";
    EXPECT_EQ(ending(k.outcome), ended + 1) << json::Marshal(json::value(Rows("log", {{"type", "表记录导入"}}).back()));
    std::vector<std::string> ids;
    for (const auto& record : Records("pumps")) ids.emplace_back(record.at("id").as_string());
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, k.stored);
  }
}

DB_INSTANTIATE_ON_EVERY_ENGINE(ImportTest);

// Workbooks over the limits of the service's "Workbook" settings, made small here.
class ImportLimitsTest : public ImportTest {
 protected:
  // The limits are set just below what the cases build: 21 shared strings against 20, a cell text
  // of 71680 bytes against 65536, and 62 cells against 40. The plain import at the end of the
  // test, with 15 cells, stays within them.
  void Configure(app::config::Config& settings) override {
    settings.workbook.shared_strings = 20;
    settings.workbook.inflated_bytes = 64 << 10;
    settings.workbook.cells = 40;
  }
};

TEST_P(ImportLimitsTest, WorkbooksOverALimitAnswer400NamingItAndWriteNothing) {
  namespace xt = xlsx::testing;
  const std::string titles = R"(<row r="2"><c r="A2" t="inlineStr"><is><t>ID</t></is></c>)"
                             R"(<c r="B2" t="inlineStr"><is><t>编码</t></is></c></row>)";
  // Builds the title row and n data rows as raw sheet XML, numbered from 3, with ids "x3", "x4"
  // and so on. The texts are inline, so they do not count as shared strings and each case meets
  // only the limit it is about.
  const auto rows = [&](int n, const std::string& code) {
    std::string out = titles;
    for (int i = 3; i < 3 + n; ++i) {
      const std::string r = std::to_string(i);
      out += "<row r=\"" + r + "\"><c r=\"A" + r + "\" t=\"inlineStr\"><is><t>x" + r + "</t></is></c><c r=\"B" + r +
             "\" t=\"inlineStr\"><is><t>" + code + "</t></is></c></row>";
    }
    return out;
  };
  const std::vector<std::string> many(21, "<t>s</t>");
  // A workbook part naming a first sheet whose part is not in the archive.
  std::vector<xt::Member> no_sheet = xt::Workbook().Sheet("s", rows(1, "c")).Members();
  // Takes the sheet's part out of the archive while the workbook part goes on naming it.
  std::erase_if(no_sheet, [](const xt::Member& m) { return m.name.find("worksheets/") != std::string::npos; });
  // Each case expects words of its own limit, so a workbook refused for a different reason fails
  // the test. The cell case has 30 rows of two cells and the two titles, 62 in all.
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"missing first sheet", xt::Zip(no_sheet), "missing from the archive"},
      {"shared strings over the limit", xt::Workbook().Sheet("s", rows(1, "c")).SharedStrings(many).Build(),
       "shared strings"},
      {"an entry inflating past the limit", xt::Workbook().Sheet("s", rows(1, std::string(70 << 10, 'a'))).Build(),
       "inflates past its limit"},
      {"cells over the cell limit", xt::Workbook().Sheet("s", rows(30, "c")).Build(), "more cells than the limit"},
  };
  for (const auto& [name, bytes, text] : cases) {
    SCOPED_TRACE(name);
    auto r = Upload("/core/t/meters/d/import/excel/false/false", bytes);
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_NE(r.body.find(text), std::string::npos) << r.body;
    EXPECT_TRUE(Records().empty());
    // No creation was logged either, so the refusal came before any record was written.
    EXPECT_EQ(Entries("表记录增加"), 0u);
  }
  EXPECT_EQ(Import({{"a", "x", "1"}}).status, 200) << "the service keeps answering";
}

DB_INSTANTIATE_ON_EVERY_ENGINE(ImportLimitsTest);

}  // namespace
