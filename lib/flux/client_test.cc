#include "lib/flux/client.h"

#include <gtest/gtest.h>

#include "lib/flux/test_flux_server.h"

namespace flux {
namespace {

const std::string kAnswer =
    "#datatype,string,long,dateTime:RFC3339,double,string\n"
    "#group,false,false,false,false,true\n"
    "#default,_result,,,,\n"
    ",result,table,_time,_value,_field\n"
    ",,0,2023-01-01T00:00:00Z,1.5,temp\n"
    ",,0,2023-01-01T00:00:01Z,2.5,temp\n";

settings::Flux SettingsFor(int port) { return settings::Flux{"127.0.0.1", port, "reader", "s3cret:x"}; }

TEST(FluxClient, PostsTheScriptWithItsHeadersAndReadsTheAnswer) {
  flux_test::FluxServer server([](const flux_test::Received&, http_client_test::Exchange& ex) {
    flux_test::CsvAnswer(ex, kAnswer);
  });
  Client client(SettingsFor(server.port()), std::chrono::seconds(10));
  auto result = client.FluxQuery("from(bucket:\"core/autogen\")|>yield()");
  int rows = 0;
  while (result.Next()) ++rows;
  EXPECT_EQ(result.Err(), "");
  EXPECT_EQ(rows, 2);
  auto got = server.received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "POST");
  EXPECT_EQ(got[0].target, "/api/v2/query");
  EXPECT_EQ(got[0].accept, "application/csv");
  EXPECT_EQ(got[0].content_type, "application/vnd.flux");
  EXPECT_EQ(got[0].authorization, "Basic cmVhZGVyOnMzY3JldDp4");  // reader:s3cret:x
  EXPECT_EQ(got[0].body, "from(bucket:\"core/autogen\")|>yield()");
}

TEST(FluxClient, RefusalsAndBrokenStreamsEndTheReaderWithTheirText) {
  struct Case {
    const char* name;
    flux_test::Answer answer;
    int rows;
    std::string err_start;
  } cases[] = {
      {"401 with a JSON message",
       [](const flux_test::Received&, http_client_test::Exchange& ex) {
         ex.Answer(401, R"({"code":"unauthorized","message":"unauthorized access"})");
       },
       0, "HTTP 401: unauthorized access,"},
      {"500 with a text body",
       [](const flux_test::Received&, http_client_test::Exchange& ex) { ex.Answer(500, "internal trouble"); }, 0,
       "HTTP 500: internal trouble"},
      {"stream cut short",
       [](const flux_test::Received&, http_client_test::Exchange& ex) {
         ex.StartChunked();
         ex.Chunk(kAnswer.substr(0, kAnswer.size() - 10));
         ex.Close();
       },
       1, ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    flux_test::FluxServer server(c.answer);
    Client client(SettingsFor(server.port()), std::chrono::seconds(10));
    auto result = client.FluxQuery("x");
    int rows = 0;
    while (result.Next()) ++rows;
    EXPECT_EQ(rows, c.rows);
    EXPECT_FALSE(result.Err().empty());
    EXPECT_EQ(result.Err().rfind(c.err_start, 0), 0u) << result.Err();
    EXPECT_EQ(result.Err().find("s3cret"), std::string::npos);
  }
}

TEST(FluxClient, AnUnreachableServerFailsTheQuery) {
  int port;
  {
    flux_test::FluxServer gone([](const flux_test::Received&, http_client_test::Exchange&) {});
    port = gone.port();
  }
  Client client(SettingsFor(port), std::chrono::seconds(5));
  try {
    client.FluxQuery("x");
    FAIL() << "no failure";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Influx 查询flux数据错误: ", 0), 0u) << e.what();
    EXPECT_EQ(std::string(e.what()).find("s3cret"), std::string::npos);
  }
}

TEST(FluxClient, ClosingEarlyEndsALongStream) {
  flux_test::FluxServer server([](const flux_test::Received&, http_client_test::Exchange& ex) {
    ex.StartChunked();
    ex.Chunk(kAnswer);
    for (int i = 0; i < 100000; ++i) ex.Chunk(",,0,2023-01-01T00:00:02Z,3.5,temp\n");
    ex.EndChunked();
  });
  Client client(SettingsFor(server.port()), std::chrono::seconds(30));
  auto result = client.FluxQuery("x");
  ASSERT_TRUE(result.Next());
  result.Close();
  EXPECT_FALSE(result.Next());
}

}  // namespace
}  // namespace flux
