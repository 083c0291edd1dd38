// The edge cases of the core operations: check orders, the token members, the device
// lookups, the table-data counts and the REST model list.
#include <grpcpp/support/status.h>

#include "api/api.pb.h"
#include "core/core.pb.h"
#include "platform/ops/test_fixture.h"

namespace {

using namespace ops_test;

// GetUser returns the raw result text and fills a target when one is given.
TEST(CoreUsers, FrameEdges) {
  Fakes f;
  json::value got;
  f.Ok("/core.UserService/Get", R"({"id":"u"})");
  // Without a target nothing is decoded, so got is still null on the next line.
  EXPECT_EQ(f.ops.GetUser(f.c, "", "u"), R"({"id":"u"})");
  EXPECT_TRUE(got.is_null());
  EXPECT_EQ(f.ops.GetUser(f.c, "", "u", &got), R"({"id":"u"})");
  EXPECT_EQ(json::Marshal(got), R"({"id":"u"})");
  // Empty text is no JSON document. With a target given, decoding fails and the call throws before
  // raw can be assigned.
  f.Ok("/core.UserService/Get", "");
  std::string raw = "unchanged";
  auto e = Fails([&] { raw = f.ops.GetUser(f.c, "", "u", &got); });
  // rfind(prefix, 0) can match at position 0 alone, so this is a "starts with" check. The rest of
  // the text is the parser's own and is left open.
  EXPECT_EQ(e.Text().rfind("解析请求结果错误, ", 0), 0u);
  EXPECT_EQ(raw, "unchanged");

  f.Ok("/core.UserService/Query", "[]");
  // An absent query is not refused; it is encoded as the JSON text "null".
  f.ops.QueryUser(f.c, "", std::nullopt, &got);
  api::QueryRequest q;
  ASSERT_TRUE(q.ParseFromString(f.Last("/core.UserService/Query").Request()));
  EXPECT_EQ(q.query(), "null");
  // A JSON null is present and travels as "null" too; absent update data is refused.
  EXPECT_EQ(Fails([&] { f.ops.UpdateUser(f.c, "", "", std::nullopt, &got); }).Text(), "id为空");
  // With both arguments missing the id was named first; once the id "u" is there, the check for
  // data is reached.
  EXPECT_EQ(Fails([&] { f.ops.UpdateUser(f.c, "", "u", std::nullopt, &got); }).Text(), "更新数据为空");

  // A failed reply with empty info and detail: the detail fills the cause's format with nothing,
  // which leaves the trailing blank, and the message stays empty.
  f.grpc.Script("/core.UserService/Delete", Reply::Of(Response::Failed(3, "", "")));
  e = Fails([&] { f.ops.DeleteUser(f.c, "", "u", &got); });
  EXPECT_EQ(e.Text(), "响应不成功, ");
  EXPECT_EQ(e.message(), "");
}

// The caller's token goes out as metadata in place of the client's own token.
TEST(CoreUsers, CurrentUserTravelsWithTheUsersToken) {
  Fakes f;
  json::value got;
  // The token is checked ahead of the connection, so the refusal leaves the connect count at zero.
  EXPECT_EQ(Fails([&] { f.ops.GetCurrentUserInfo(f.c, "", "", &got); }).Text(), "token is empty");
  EXPECT_EQ(f.loopback.TotalConnects(), 0);
  f.Ok("/core.UserService/GetCurrentUserInfo", R"({"id":"u1"})");
  f.ops.GetCurrentUserInfo(f.c, "p", "Bearer abc", &got);
  auto call = f.Last("/core.UserService/GetCurrentUserInfo");
  EXPECT_EQ(call.Values("authorization"), std::vector<std::string>{"Bearer abc"});
  EXPECT_EQ(call.Request(), "");  // the request's token field stays empty
  // The client's token source is not asked at all, because the call already has an authorization
  // entry.
  EXPECT_EQ(f.loopback.token().calls(), 0);
}

// The three device lookups share their steps but differ in argument checks and in the format of
// the failure cause.
TEST(CoreSchemas, DeviceLookups) {
  Fakes f;
  json::value got;
  // Group and device id are both empty here and the group is reported, which fixes the order of
  // the two checks. The second call has a group and so gets to the device id.
  EXPECT_EQ(Fails([&] { f.ops.FindDevice(f.c, "", "d", "", "t", "", &got); }).Text(), "实例组ID为空");
  EXPECT_EQ(Fails([&] { f.ops.FindDevice(f.c, "", "d", "g", "t", "", &got); }).Text(), "设备ID为空");
  EXPECT_EQ(f.loopback.TotalConnects(), 0);

  f.Ok("/core.TableSchemaService/FindDevice", R"({"id":"x"})");
  // Driver and table may be empty: they go out as they are, and the called service sees empty
  // fields.
  f.ops.FindDevice(f.c, "", "", "g", "", "x", &got);
  core::GetDataDeviceRequest find;
  ASSERT_TRUE(find.ParseFromString(f.Last("/core.TableSchemaService/FindDevice").Request()));
  EXPECT_EQ(find.driver(), "");
  EXPECT_EQ(find.group(), "g");
  EXPECT_EQ(find.table(), "");
  EXPECT_EQ(find.id(), "x");

  const std::string by_group = "/core.TableSchemaService/QueryDeviceByDriverAndGroup";
  const std::string only = "/core.TableSchemaService/QueryTableDeviceByDriverAndGroup";
  f.Ok(by_group, "[]");
  // The driver is empty and accepted here too, while the empty project id goes out as "default" in
  // the header.
  f.ops.QueryTableSchemaDeviceByDriverAndGroup(f.c, "", "", "g", &got);
  core::GetDeviceRequest device;
  ASSERT_TRUE(device.ParseFromString(f.Last(by_group).Request()));
  EXPECT_EQ(device.driver(), "");
  EXPECT_EQ(f.Last(by_group).Values("x-request-project"), std::vector<std::string>{"default"});

  // The cause's blank differs between the lookups.
  f.grpc.Script(by_group, Reply::Of(Response::Failed(1, "i", "D")));
  // Both methods get the same failed reply, so the two texts can differ by their format alone:
  // "响应不成功,D" against "响应不成功, D".
  f.grpc.Script(only, Reply::Of(Response::Failed(1, "i", "D")));
  EXPECT_EQ(Fails([&] { f.ops.QueryTableSchemaDeviceByDriverAndGroup(f.c, "", "d", "g", &got); }).Text(), "响应不成功,D");
  EXPECT_EQ(Fails([&] { f.ops.QueryOnlyTableSchemaDeviceByDriverAndGroup(f.c, "", "d", "g", &got); }).Text(),
            "响应不成功, D");

  // A transport failure is the bare transport error.
  f.grpc.Script(only, Reply::Error(grpc::StatusCode::UNAVAILABLE, "gone"));
  // The text has no step prefix such as "请求错误, ". The transport's words sit in the cause, so
  // message() is empty and err() is set.
  auto e = Fails([&] { f.ops.QueryOnlyTableSchemaDeviceByDriverAndGroup(f.c, "", "d", "g", &got); });
  EXPECT_EQ(e.Text(), "rpc error: code = Unavailable desc = gone");
  EXPECT_EQ(e.message(), "");
  EXPECT_TRUE(e.err());

  // The lookups decode with a format that has no blank after the comma. The second check makes
  // sure the usual form with the blank was not used.
  f.Ok(only, "{bad");
  e = Fails([&] { f.ops.QueryOnlyTableSchemaDeviceByDriverAndGroup(f.c, "", "d", "g", &got); });
  EXPECT_EQ(e.Text().rfind("解析请求结果错误,", 0), 0u);
  EXPECT_NE(e.Text().rfind("解析请求结果错误, ", 0), 0u);

  // The service has served calls above, yet the failure set here still shows: each lookup goes
  // through Connect again.
  f.loopback.service("core").FailConnect("down");
  EXPECT_EQ(Fails([&] { f.ops.FindDevice(f.c, "", "d", "g", "t", "x", &got); }).Text(),
            "获取客户端错误,grpc.Dial error: down");
}

TEST(CoreSchemas, EmulatorSendsAnEmptyQuery) {
  Fakes f;
  json::value got;
  f.Ok("/core.TableSchemaService/QueryEmulator", "[1]");
  f.ops.QueryEmulator(f.c, "", &got);
  // The request message has no field set, so it serializes to zero bytes, unlike the other
  // queries, which send "null" for an absent query.
  EXPECT_EQ(f.Last("/core.TableSchemaService/QueryEmulator").Request(), "");
  EXPECT_EQ(json::Marshal(got), "[1]");
}

// The model list goes over HTTP, so the project and the client's token are looked for in HTTP
// headers.
TEST(CoreSchemas, RestModelList) {
  Fakes f;
  json::value got;
  f.http.Script("/core/t/schema", {200, R"([{"id":"m"}])"});
  f.ops.RestQueryTableSchema(f.c, "", std::nullopt, &got);
  f.ops.RestQueryTableSchema(f.c, "p2", Doc(R"({"a b":"x:y"})"), &got);
  EXPECT_EQ(json::Marshal(got), R"([{"id":"m"}])");
  auto sent = f.http.Requests();
  ASSERT_EQ(sent.size(), 2u);
  // An absent query leaves the target without a query parameter, where the gRPC queries would send
  // "null".
  EXPECT_EQ(sent[0].target, "/core/t/schema");
  EXPECT_EQ(sent[0].method, "GET");
  EXPECT_EQ(sent[0].body, "{}");
  EXPECT_EQ(sent[0].Header("x-request-project"), "default");
  EXPECT_EQ(sent[0].Header("request-type"), "service");
  EXPECT_EQ(sent[0].Header("authorization"), "Bearer service-token");
  // The document {"a b":"x:y"} in form encoding: the blank becomes "+", the quotes %22, the colons
  // %3A and the braces %7B and %7D.
  EXPECT_EQ(sent[1].target, "/core/t/schema?query=%7B%22a+b%22%3A%22x%3Ay%22%7D");
  EXPECT_EQ(sent[1].Header("x-request-project"), "p2");

  // Just the presence of a text is checked, since its wording depends on the JSON parser.
  f.http.Script("/core/t/schema", {200, "not json"});
  EXPECT_FALSE(Fails([&] { f.ops.RestQueryTableSchema(f.c, "", std::nullopt, &got); }).Text().empty());
  // The HTTP status and the body's code are kept apart: 409 is the status code, 100 the code, and
  // the body's message is taken over.
  f.http.Script("/core/t/schema", {409, R"({"code":100,"message":"冲突"})"});
  auto e = Fails([&] { f.ops.RestQueryTableSchema(f.c, "", std::nullopt, &got); });
  EXPECT_EQ(e.status_code(), 409);
  EXPECT_EQ(e.code(), 100);
  EXPECT_EQ(e.message(), "冲突");

  // NaN has no JSON form, so a query holding it is present but cannot be encoded.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  e = Fails([&] { f.ops.RestQueryTableSchema(f.c, "", json::array{nan}, &got); });
  EXPECT_EQ(e.Text().rfind("序列化查询参数为空, ", 0), 0u);
  f.loopback.service("core").FailRest("no http endpoint");
  // The earlier requests are cleared, so that the empty list at the end speaks for the failed call
  // alone.
  f.http.ClearRequests();
  EXPECT_EQ(Fails([&] { f.ops.RestQueryTableSchema(f.c, "", std::nullopt, &got); }).Text(),
            "rest error: no http endpoint");
  EXPECT_TRUE(f.http.Requests().empty());
}

// Most cases break two or more rules at once; the message that comes back shows which check ran
// first.
TEST(CoreTableData, CheckOrders) {
  Fakes f;
  json::value got;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // bad is present but cannot be encoded, so it passes a presence check and fails at the encoding
  // step. doc passes both.
  const Value bad = json::array{nan};
  const Value doc = Doc("{}");
  // A null message stands for an encoding failure, whose text ends in the encoder's own words and
  // is compared by its prefix.
  struct Case {
    const char* what;
    std::function<void()> call;
    const char* message;
  };
  const Case cases[] = {
      {"query: table first", [&] { f.ops.QueryTableData(f.c, "", "", bad, &got); }, "表为空"},
      {"by table id", [&] { f.ops.QueryTableDataByTableId(f.c, "", "", doc, &got); }, "记录id为空"},
      {"delete many: encoding first", [&] { f.ops.DeleteManyTableData(f.c, "", "", bad, &got); }, nullptr},
      {"update: table before data", [&] { f.ops.UpdateTableData(f.c, "", "", "", std::nullopt, &got); }, "表为空"},
      {"replace: data before table", [&] { f.ops.ReplaceTableData(f.c, "", "", "", std::nullopt, &got); },
       "更新数据为空"},
      {"update: data before id", [&] { f.ops.UpdateTableData(f.c, "", "t", "", std::nullopt, &got); }, "更新数据为空"},
      {"replace: data before id", [&] { f.ops.ReplaceTableData(f.c, "", "t", "", std::nullopt, &got); },
       "更新数据为空"},
      {"record update: id before data", [&] { f.ops.UpdateTableRecord(f.c, "", "", std::nullopt, &got); }, "id为空"},
      {"get: table before id", [&] { f.ops.GetTableData(f.c, "", "", "", &got); }, "表为空"},
      {"create: table before data", [&] { f.ops.CreateTableData(f.c, "", "", std::nullopt, &got); }, "表为空"},
      {"by db update", [&] { f.ops.UpdateTableDataByDB(f.c, "", "", "", std::nullopt, &got); }, "表为空"},
      {"by db replace", [&] { f.ops.ReplaceTableDataByDB(f.c, "", "", "", std::nullopt, &got); }, "更新数据为空"},
      {"by db update, empty id", [&] { f.ops.UpdateTableDataByDB(f.c, "", "t", "", doc, &got); }, "id为空"},
      {"by db delete many", [&] { f.ops.DeleteManyTableDataByDB(f.c, "", "", bad, &got); }, nullptr},
      {"command: table", [&] { f.ops.FindTableDataCommandById(f.c, "", "", "r", &got); }, "表或记录id为空"},
      {"command: record", [&] { f.ops.FindTableDataCommandById(f.c, "", "t", "", &got); }, "表或记录id为空"},
      {"update many: query first", [&] { f.ops.UpdateManyTableData(f.c, "", "", bad, doc, &got); }, nullptr},
      {"update many: table", [&] { f.ops.UpdateManyTableData(f.c, "", "", doc, doc, &got); }, "表为空"},
      {"update list: table", [&] { f.ops.UpdateManyTableDataByDB(f.c, "", "", doc, &got); }, "表为空"},
      {"tag: table first", [&] { f.ops.FindTagByID(f.c, "", "", "", &got); }, "表为空"},
      {"tag: asset", [&] { f.ops.FindTagByID(f.c, "", "t", "", &got); }, "设备id为空"},
      {"backup update: id first", [&] { f.ops.UpdateBackup(f.c, "", "", std::nullopt, &got); }, "id为空"},
      {"admin: token before stub", [&] { f.ops.AdminRoleCheck(f.c, "", "", &got); }, "无Token认证信息"},
  };
  // In "update: table before data", table, id and data are all missing and "表为空" must win;
  // "replace: data before table" has the same gaps and must answer "更新数据为空".
  for (const auto& c : cases) {
    auto e = Fails(c.call);
    if (c.message == nullptr) {
      EXPECT_EQ(e.Text().rfind("序列化查询参数为空, ", 0), 0u) << c.what << ": " << e.Text();
    } else {
      EXPECT_EQ(e.Text(), c.message) << c.what;
    }
  }
  // The refusals above must cost nothing on the wire: no service was connected and no call was
  // made.
  EXPECT_EQ(f.loopback.TotalConnects(), 0);
  EXPECT_TRUE(f.grpc.Calls().empty());

  // The warning filters take the connection first, then refuse the empty token.
  f.loopback.service("core").FailConnect("down");
  EXPECT_EQ(Fails([&] { f.ops.GetWarningFilterIDs(f.c, "", "", &got); }).Text(), "获取客户端错误,grpc.Dial error: down");
  // Clearing the failure lets the connection succeed, and the same empty token is now what stops
  // the call.
  f.loopback.service("core").FailConnect(std::nullopt);
  EXPECT_EQ(Fails([&] { f.ops.GetWarningFilterIDs(f.c, "", "", &got); }).Text(), "无Token认证信息");
  EXPECT_TRUE(f.grpc.Calls().empty());
}

// Empty results and results of the wrong shape, each with a count of 7, show which queries keep
// the count and which fail outright.
TEST(CoreTableData, CountsAndEmptyResults) {
  Fakes f;
  json::value got = "untouched";
  for (const char* method : {"/core.TableDataService/Query", "/core.TableDataService/QueryByDB",
                             "/core.TableDataService/QueryByTableId", "/core.TableRecordService/Query"}) {
    f.Ok(method, "", 7);
  }
  // These two queries accept an empty result: the count is returned and the target keeps its old
  // value.
  EXPECT_EQ(f.ops.QueryTableData(f.c, "", "t", Doc("{}"), &got), 7);
  EXPECT_EQ(f.ops.QueryTableDataByDB(f.c, "", "t", Doc("{}"), &got), 7);
  EXPECT_EQ(got, "untouched");
  // The other two decode the empty text, which is no JSON, and so report a decoding failure
  // despite the count.
  EXPECT_EQ(Fails([&] { f.ops.QueryTableDataByTableId(f.c, "", "t", Doc("{}"), &got); }).Text().rfind("解析请求结果错误, ", 0), 0u);
  EXPECT_EQ(Fails([&] { f.ops.QueryTableRecord(f.c, "", Doc("{}"), &got); }).Text().rfind("解析请求结果错误, ", 0), 0u);

  // A result that does not decode still gives the table-data count.
  f.Ok("/core.TableDataService/Query", R"({"a":1})", 7);
  std::vector<std::string> list;
  try {
    f.ops.QueryTableData(f.c, "", "t", Doc("{}"), &list);
    ADD_FAILURE() << "no error";
  } catch (const platform::ops::CountedFailure& e) {
    // The count travels inside the exception, because a throwing call has no return value to carry
    // it.
    EXPECT_EQ(e.count(), 7);
    EXPECT_EQ(e.Text().rfind("解析请求结果错误, ", 0), 0u);
  }
  // The same reply through the record query must give a plain ResponseError. Handlers are tried in
  // order, so a counted failure is looked for first.
  f.Ok("/core.TableRecordService/Query", R"({"a":1})", 7);
  try {
    f.ops.QueryTableRecord(f.c, "", Doc("{}"), &list);
    ADD_FAILURE() << "no error";
  } catch (const platform::ops::CountedFailure&) {
    ADD_FAILURE() << "the record query keeps no count";
  } catch (const errors::ResponseError&) {
  }

  // Typed targets decode through Boost.JSON's conversions.
  f.Ok("/core.TableDataService/Query", R"(["a","b"])", 2);
  EXPECT_EQ(f.ops.QueryTableData(f.c, "", "t", Doc("{}"), &list), 2);
  EXPECT_EQ(list, (std::vector<std::string>{"a", "b"}));
}

// Here missing values are not refused: they reach the service as the text "null".
TEST(CoreTableData, AbsentValuesTravelAsNull) {
  Fakes f;
  json::value got;
  f.Ok("/core.TableDataService/FindTableDataDeptByDeptIDs", "[]");
  f.ops.FindTableDataDeptByDeptIDs(f.c, "", std::nullopt, &got);
  api::CreateRequest ids;
  ASSERT_TRUE(ids.ParseFromString(f.Last("/core.TableDataService/FindTableDataDeptByDeptIDs").Request()));
  EXPECT_EQ(ids.data(), "null");

  f.Ok("/core.TableDataService/UpdateMany", "{}");
  // Query and data are encoded separately, so an absent data value leaves the given query as it
  // is.
  f.ops.UpdateManyTableData(f.c, "", "t", Doc(R"({"a":1})"), std::nullopt, &got);
  core::MultiUpdateDataRequest many;
  ASSERT_TRUE(many.ParseFromString(f.Last("/core.TableDataService/UpdateMany").Request()));
  EXPECT_EQ(many.table(), "t");
  EXPECT_EQ(many.query(), R"({"a":1})");
  EXPECT_EQ(many.data(), "null");

  f.Ok("/core.TableDataService/UpdateManyByDB", "{}");
  f.ops.UpdateManyTableDataByDB(f.c, "", "t", std::nullopt, &got);
  // Parsing clears the message first, so nothing is left of the request read above. The empty
  // query means this operation sets none, which differs from an encoded "null".
  ASSERT_TRUE(many.ParseFromString(f.Last("/core.TableDataService/UpdateManyByDB").Request()));
  EXPECT_EQ(many.query(), "");
  EXPECT_EQ(many.data(), "null");
}

// The result is handed back as text without decoding, so an empty string and a text that is not
// JSON both succeed.
TEST(CoreBackups, ExportAndImportGiveText) {
  Fakes f;
  f.Ok("/core.BackupService/Export", "");
  EXPECT_EQ(f.ops.ExportBackup(f.c, "", Doc("{}")), "");
  f.Ok("/core.BackupService/Import", "not json either");
  EXPECT_EQ(f.ops.ImportBackup(f.c, "", Doc("{}")), "not json either");
  // The reply's info "导出失败" becomes the message, while the detail "d" shows up in the cause alone.
  f.grpc.Script("/core.BackupService/Export", Reply::Of(Response::Failed(2, "导出失败", "d")));
  auto e = Fails([&] { f.ops.ExportBackup(f.c, "", Doc("{}")); });
  EXPECT_EQ(e.message(), "导出失败");
  EXPECT_EQ(CauseMessage(e), "响应不成功, d");
}

}  // namespace
