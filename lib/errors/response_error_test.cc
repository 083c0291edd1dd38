/*
 * Checks how ResponseError values are built, compared and recognised. Tables run the constructors
 * and the standard values against expected fields, and the error text follows one rule throughout:
 * the cause's text when there is a cause, otherwise the message. The remaining tests throw, copy
 * and wrap errors to show that identity comes from shared data and not from equal codes or texts,
 * and that Is() finds an error inside the causes around it.
 */
#include "lib/errors/response_error.h"

#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include <stdexcept>

#include "lib/format/sprintf.h"

namespace errors {
namespace {

// A foreign exception type without a stack, so a stack found later can only come from the wrapping
// constructor.
std::exception_ptr Cause(const char* text) { return std::make_exception_ptr(std::runtime_error(text)); }

TEST(ResponseErrorTest, ConstructorsFillTheirFields) {
  struct Case {
    const char* name;
    ResponseError err;
    int64_t status, code;
    // The field, message and text columns are plain C strings, so an absent value is written as ""
    // and not as null.
    const char* field;
    const char* message;
    const char* text;   // what()
    bool has_cause;
    // A present value is compared in serialized form. An empty object is "{}", which differs from
    // absent.
    const char* data;   // "" when absent
  };
  // In the first row the message is "bad y" but what() is "x", because the cause's text wins. With
  // a null cause there is nothing to win, so what() falls back to the formatted message "m 3". The
  // New... rows have equal message and text because their cause is made from the message.
  const Case cases[] = {
      {"WrapResponseWithField", WrapResponseWithField(Cause("x"), 422, "name", 100010001, {{"n", 1}}, "bad %s", "y"),
       422, 100010001, "name", "bad y", "x", true, R"({"n":1})"},
      {"WrapResponse", WrapResponse(Cause("x"), 500, 500, nullptr, "y"), 500, 500, "", "y", "x", true, ""},
      {"WrapResponse nil cause", WrapResponse(nullptr, 500, 7, nullptr, "m %d", 3), 500, 7, "", "m 3", "m 3", false,
       ""},
      {"Wrap400ErrResponse", Wrap400ErrResponse(Cause("x"), 9, {{"a", "b"}}, "y"), 400, 9, "", "y", "x", true,
       R"({"a":"b"})"},
      {"Wrap400Err", Wrap400Err(Cause("db down"), 100030001), 400, 100030001, "", "", "db down", true, ""},
      {"Wrap400ErrWithField", Wrap400ErrWithField(Cause("x"), "id", 5), 400, 5, "id", "", "x", true, ""},
      {"NewResponse", NewResponse(403, 6, nullptr, "no %s", "way"), 403, 6, "", "no way", "no way", true, ""},
      {"NewResponseWithField", NewResponseWithField(400, "f", 6, {{"k", 2}}, "m"), 400, 6, "f", "m", "m", true,
       R"({"k":2})"},
      {"New400ErrResponse", New400ErrResponse(8, nullptr, "m"), 400, 8, "", "m", "m", true, ""},
      {"New400Response", New400Response(100010002, "a %s", "b"), 400, 100010002, "", "a b", "a b", true, "{}"},
      // The format always runs: "%%" becomes "%", a verb without argument shows the marker.
      {"format without args", New400Response(1, "100%%"), 400, 1, "", "100%", "100%", true, "{}"},
      {"missing arg", New400Response(1, "a %s"), 400, 1, "", "a %!s(MISSING)", "a %!s(MISSING)", true, "{}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.err.status_code(), c.status);
    EXPECT_EQ(c.err.code(), c.code);
    EXPECT_EQ(c.err.field(), c.field);
    EXPECT_EQ(c.err.message(), c.message);
    EXPECT_STREQ(c.err.what(), c.text);
    EXPECT_EQ(c.err.err() != nullptr, c.has_cause);
    // The first character is zero only for "", so this expects data exactly in the rows that name
    // some.
    EXPECT_EQ(c.err.has_data(), *c.data != 0);
    if (*c.data) {
      EXPECT_EQ(boost::json::serialize(c.err.data()), c.data);
    }
  }
}

// Rethrows the cause to reach its type; an exception that is not an Error counts as having no
// stack. The cause must not be null, since rethrowing a null exception_ptr is undefined, so the
// test for a null cause compares err() directly.
bool CauseHasStack(const ResponseError& e) {
  try {
    std::rethrow_exception(e.err());
  } catch (const Error& plain) {
    return plain.HasStack();
  } catch (...) {
    return false;
  }
}

TEST(ResponseErrorTest, WrappedCausesCarryAStackAndNewOnesDoNot) {
  EXPECT_TRUE(CauseHasStack(Wrap400Err(Cause("x"), 1)));
  EXPECT_FALSE(CauseHasStack(New400Response(1, "x")));
  ResponseError no_cause = WrapResponse(nullptr, 400, 1, nullptr, "m");
  EXPECT_EQ(no_cause.err(), nullptr);
  // With no cause there is no stack to print, so even the verbose verb gives the bare message.
  EXPECT_EQ(format::Sprintf("%+v", no_cause), "m");
}

TEST(ResponseErrorTest, NewResponseCauseHasTheMessageText) {
  ResponseError e = New400Response(1, "a %s", "b");
  EXPECT_EQ(Text(e.err()), "a b");
}

// With false it throws the shared standard value, as a lookup deep in the code would; the return
// only serves the other path.
ResponseError FindDevice(bool found) {
  if (!found) throw ErrNotFound;
  return ErrBadRequest;
}

// The middle layer of the identity test: it catches by reference and rethrows, so the exception
// object that goes on is the one FindDevice threw.
ResponseError LogicLayer() {
  try {
    FindDevice(false);
  } catch (const ResponseError&) {
    throw;  // passed on unchanged
  }
  return ErrBadRequest;
}

TEST(ResponseErrorTest, StandardValueKeepsIdentityThroughLayers) {
  std::exception_ptr caught;
  try {
    try {
      LogicLayer();
    } catch (const ResponseError& e) {
      // The copy holds the same shared pointer, and operator== compares just that pointer.
      ResponseError copy = e;  // a copy thrown again is still the same error
      throw copy;
    }
  } catch (...) {
    // Keeps the exception alive after the handlers end, so it can be examined below through Is()
    // and by rethrowing it.
    caught = std::current_exception();
  }
  ASSERT_TRUE(caught);
  EXPECT_TRUE(Is(caught, ErrNotFound));
  EXPECT_FALSE(Is(caught, ErrBadRequest));
  try {
    std::rethrow_exception(caught);
  } catch (const ResponseError& e) {
    EXPECT_TRUE(e == ErrNotFound);
  }

  // The same code and text make a different error.
  ResponseError look_alike = Wrap400ErrResponse(std::make_exception_ptr(New("资源不存在")), 100030002, nullptr,
                                                "资源不存在");
  EXPECT_FALSE(look_alike == ErrNotFound);
  EXPECT_FALSE(Is(look_alike, ErrNotFound));
  // The texts are equal, which leaves the separate data as the reason why the two errors differ.
  EXPECT_STREQ(look_alike.what(), ErrNotFound.what());
}

TEST(ResponseErrorTest, IsLooksThroughCauses) {
  // Wrap400Err leaves the message empty, so the outer text is that of its cause, and Is() has to
  // step from the outer error into the cause to find ErrNotFound.
  ResponseError outer = Wrap400Err(std::make_exception_ptr(ErrNotFound), 100030001);
  EXPECT_TRUE(Is(outer, ErrNotFound));
  EXPECT_STREQ(outer.what(), "资源不存在");

  Error base = New("base");
  // Annotated twice, so Is() must pass through more than one layer to reach base.
  std::exception_ptr annotated = WithStack(WithStack(std::make_exception_ptr(base)));
  EXPECT_TRUE(Is(annotated, base));
  // Equal text is not enough here either: each New() makes an error with an identity of its own.
  EXPECT_FALSE(Is(annotated, New("base")));
  EXPECT_EQ(WithStack(nullptr), nullptr);
  EXPECT_FALSE(Is(std::exception_ptr(), base));
}

TEST(ResponseErrorTest, WritersCopyStandardValues) {
  // fields() returns by value, so the changes below touch a local copy and never the shared
  // standard value.
  ResponseError::Fields f = ErrBadRequest.fields();
  f.status_code = 418;
  f.message = "changed";
  ResponseError copy(f);
  EXPECT_EQ(ErrBadRequest.status_code(), 400);
  EXPECT_EQ(ErrBadRequest.message(), "请求发生错误");
  EXPECT_FALSE(copy == ErrBadRequest);
}

TEST(StandardErrorsTest, Table) {
  struct Case {
    // A reference, not a copy, because the last check compares addresses to pick out ErrNotFound.
    const ResponseError& err;
    int64_t status, code;
    const char* message;
    // True means an empty object and false means null; the two are different answers to
    // has_data().
    bool data;
  } cases[] = {
      {ErrBadRequest, 400, 400, "请求发生错误", true},
      {ErrInvalidParent, 400, 400, "无效的父级节点", true},
      {ErrNotAllowDeleteWithChild, 400, 400, "含有子级，不能删除", true},
      {ErrNotAllowDelete, 400, 400, "资源不允许删除", true},
      {ErrInvalidUserName, 400, 400, "无效的用户名", true},
      {ErrInvalidPassword, 400, 400, "无效的密码", true},
      {ErrInvalidUser, 400, 400, "无效的用户", true},
      {ErrUserDisable, 400, 400, "用户被禁用，请联系管理员", true},
      {ErrNoPerm, 401, 401, "无访问权限", false},
      {ErrInvalidToken, 401, 401, "令牌失效", false},
      {ErrNotToken, 401, 401, "未找到令牌", false},
      {ErrNotFound, 400, 100030002, "资源不存在", false},
      {ErrMethodNotAllow, 405, 405, "方法不被允许", false},
      {ErrTooManyRequests, 429, 429, "请求过于频繁", false},
      {ErrInternalServer, 500, 500, "服务器发生错误", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(c.err.status_code(), c.status);
    EXPECT_EQ(c.err.code(), c.code);
    EXPECT_EQ(c.err.message(), c.message);
    EXPECT_STREQ(c.err.what(), c.message);
    EXPECT_EQ(c.err.field(), "");
    EXPECT_EQ(c.err.has_data(), c.data);
    if (c.data) {
      EXPECT_TRUE(c.err.data().as_object().empty());
    }
    ASSERT_TRUE(c.err.err());
    EXPECT_EQ(Text(c.err.err()), c.message);
    // ErrNotFound is the single standard value whose cause carries a stack, so the expected result
    // is true for that row alone.
    EXPECT_EQ(CauseHasStack(c.err), &c.err == &ErrNotFound);
  }
}

}  // namespace
}  // namespace errors
