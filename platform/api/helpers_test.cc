// The call-metadata and error helpers both ends of a platform call use.
#include <gtest/gtest.h>

#include "lib/errors/response_error.h"
#include "platform/api/apicontext.h"
#include "platform/api/apierrors.h"
#include "platform/api/apitransport.h"
#include "lib/grpc/metadata.h"

namespace {

using rpc::metadata::MD;

// Stores the metadata under the incoming key directly, not through GetGrpcInContext, so the names
// stay as the case spells them.
ctx::Context Incoming(MD md) { return ctx::Background().With(rpc::metadata::kIncomingKey, std::move(md)); }

TEST(CallMetadata, ReadsTheCaller) {
  struct Case {
    const char* what;
    ctx::Context context;
    std::string project, token;
  };
  // Metadata that holds neither key gives two empty texts, unlike a context without metadata,
  // which throws in the next test. The token comes back with its "Bearer " in place, and of two
  // "authorization" values the one listed first is taken.
  const Case cases[] = {
      {"neither key", Incoming({{"lang", "en"}}), "", ""},
      {"two authorization values: the first", Incoming({{"authorization", "t1"}, {"authorization", "t2"},
                                                        {"x-request-project", "p"}}),
       "p", "t1"},
      {"incoming set with capitals reads back",
       platform::apicontext::GetGrpcInContext(ctx::Background(),
                                              {{"Authorization", "Bearer x"}, {"X-Request-Project", "p1"}}),
       "p1", "Bearer x"},
  };
  for (const auto& c : cases) {
    auto md = rpc::metadata::GetMetaData(c.context);
    EXPECT_EQ(md.project_id, c.project) << c.what;
    EXPECT_EQ(md.token, c.token) << c.what;
  }
}

TEST(CallMetadata, NoMetadataIsAnError) {
  try {
    rpc::metadata::GetMetaData(ctx::Background());
    FAIL() << "no error";
  } catch (const errors::ResponseError& e) {
    EXPECT_EQ(e.message(), "无法获取元数据");
    // Code and status stay 0 and err() stays empty, because this failure has neither a reply nor a
    // cause behind it.
    EXPECT_EQ(e.code(), 0);
    EXPECT_EQ(e.status_code(), 0);
    EXPECT_FALSE(e.err());
  }
}

TEST(CallMetadata, OutgoingSetReplacesAndLowerCases) {
  auto first = platform::apicontext::GetGrpcContext(ctx::Background(), {{"authorization", "t"}});
  auto replaced = platform::apicontext::GetGrpcContext(first, {});
  // Passing an empty set still stores a set, so the "t" of the earlier context does not carry over
  // into the derived one.
  EXPECT_TRUE(replaced.Get(rpc::metadata::kOutgoingKey)->empty());
  EXPECT_EQ(first.Get(rpc::metadata::kOutgoingKey)->size(), 1u) << "the given context is left as it was";

  auto upper = platform::apicontext::GetGrpcContext(ctx::Background(), {{"X-Request-Project", "p"}});
  const MD& md = *upper.Get(rpc::metadata::kOutgoingKey);
  ASSERT_EQ(md.size(), 1u);
  EXPECT_EQ(md.begin()->first, "x-request-project");

  auto two = platform::apicontext::GetGrpcContext(ctx::Background(), {{"Lang", "a"}, {"lang", "b"}});
  // "Lang" and "lang" fold to one name that keeps both values, so folding must not overwrite.
  EXPECT_EQ(two.Get(rpc::metadata::kOutgoingKey)->count("lang"), 2u);
}

TEST(Transport, StoredAndFound) {
  EXPECT_FALSE(platform::apitransport::FromClientContext(ctx::Background()));
  auto c = platform::apitransport::NewClientContext(ctx::Background(), {{{"X-Request-Project", "p"}}});
  auto t = platform::apitransport::FromClientContext(c);
  ASSERT_TRUE(t);
  // Transport headers keep their capitals, unlike the gRPC metadata above, so a reader has to use
  // the same spelling or compare names without regard to case.
  EXPECT_EQ(t->req_header.at("X-Request-Project"), "p");
}

TEST(PlatformErrors, ParseBody) {
  struct Case {
    const char* what;
    int status;
    std::string body;
    int64_t code;
    std::string message;
    std::string text;  // the error's text: the message, or the body as its cause
  };
  // A body that cannot be taken as the error document becomes the cause, and Text() then gives
  // that body. A member read before the failure can stay: {"code":5,"err":{}} keeps code 5, while
  // {"code":"x","message":"m"} leaves the message empty. The status is the argument's, so a 400
  // reply whose body says 200 stays 400.
  const Case cases[] = {
      {"404 JSON", 404, R"({"code":100030002,"message":"资源不存在"})", 100030002, "资源不存在", "资源不存在"},
      {"names without regard to case", 400, R"({"CODE":7,"Message":"m"})", 7, "m", "m"},
      {"500 text: the cause", 500, "upstream failed", 0, "", "upstream failed"},
      {"a statusCode member is replaced", 400, R"({"statusCode":200,"message":"x"})", 0, "x", "x"},
      {"an empty body", 502, "", 0, "", ""},
      {"a code that is not a whole number: the body", 400, R"({"code":"x","message":"m"})", 0, "",
       R"({"code":"x","message":"m"})"},
      {"a non-null err member: the body", 400, R"({"code":5,"err":{}})", 5, "", R"({"code":5,"err":{}})"},
  };
  for (const auto& c : cases) {
    errors::ResponseError e = platform::apierrors::ParseBody(c.status, c.body);
    EXPECT_EQ(e.status_code(), c.status) << c.what;
    EXPECT_EQ(e.code(), c.code) << c.what;
    EXPECT_EQ(e.message(), c.message) << c.what;
    EXPECT_EQ(e.Text(), c.text) << c.what;
  }
}

TEST(PlatformErrors, Constructors) {
  auto msg = platform::apierrors::NewMsg("调用%s错误", "x");
  EXPECT_EQ(msg.message(), "调用x错误");
  EXPECT_STREQ(msg.what(), "调用x错误");

  auto cause = std::make_exception_ptr(std::runtime_error("dial failed"));
  auto wrapped = platform::apierrors::NewErrorMsg(cause, "连接%s失败", "core");
  // With a cause, what() gives the cause's text, and the formatted text is reached through
  // message().
  EXPECT_STREQ(wrapped.what(), "dial failed");
  EXPECT_EQ(wrapped.message(), "连接core失败");
  EXPECT_EQ(platform::apierrors::NewError(cause).message(), "");
}

}  // namespace
