/*
 * Tests the buffer reader on values made by small scripts in a JavaScriptCore context. The fixture
 * gives each test a fresh context and evaluates the buffer library in it before the test makes its
 * own values.
 */
#include "lib/script/buffer_bytes.h"

#include <gtest/gtest.h>

#include "lib/errors/response_error.h"
#include "lib/json/json.h"
#include "lib/script/jsc.h"
#include "lib/script/library_files.h"
#include "lib/script/script_errors.h"

namespace script {
namespace {

// A bare context with the buffer library, where small scripts make the values to read.
class BufferBytesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    jsc::ConfigureInterpreter();
    ctx_ = JSGlobalContextCreate(nullptr);
    for (const LibraryFile& f : LibraryFiles()) {
      if (f.name == "packages/buffer.js") Make(f.text);
    }
    // Replaces the library object with its Buffer class, so that test sources can write
    // Buffer.from directly.
    Make("Buffer = Buffer.Buffer");
  }
  // Values returned by Make belong to this context and must not be used after it is released.
  void TearDown() override { JSGlobalContextRelease(ctx_); }

  // Evaluates source and returns its value. A script exception fails the test without stopping it,
  // and the value is then null.
  JSValueRef Make(std::string_view source) {
    jsc::String s(source);
    JSValueRef exception = nullptr;
    JSValueRef v = JSEvaluateScript(ctx_, s.get(), nullptr, nullptr, 1, &exception);
    EXPECT_EQ(exception, nullptr) << jsc::ExceptionText(ctx_, exception);
    return v;
  }

  JSGlobalContextRef ctx_ = nullptr;
};

TEST_F(BufferBytesTest, ReadsTheViewedBytes) {
  // subarray(1, 3) views indexes 1 and 2 of the four bytes, so a nonzero offset is covered too.
  auto bytes = BufferToBytes(ctx_, Make("Buffer.from([1, 2, 3, 4]).subarray(1, 3)"));
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()), (std::vector<uint8_t>{2, 3}));
}

// One refused input with the code and exact message expected; name becomes the suffix of the
// generated test.
struct RejectCase {
  const char* name;
  const char* source;
  int64_t code;
  const char* message;
};

class BufferBytesRejects : public BufferBytesTest, public ::testing::WithParamInterface<RejectCase> {};

TEST_P(BufferBytesRejects, WithItsCode) {
  const RejectCase& c = GetParam();
  try {
    BufferToBytes(ctx_, Make(c.source));
    // Reached only when nothing was thrown.
    FAIL() << c.source;
  } catch (const errors::ResponseError& e) {
    EXPECT_EQ(e.code(), c.code);
    EXPECT_EQ(e.message(), c.message);
    // Range errors also carry the offset and length as data. Both range cases below use 0 and 0,
    // so one literal fits them; a case with other numbers would need its own.
    if (c.code == kCodeBufferRange) {
      EXPECT_EQ(e.data(), json::Parse(R"({"offset":0,"length":0})"));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Script, BufferBytesRejects,
    ::testing::Values(RejectCase{"number", "1", kCodeNotObject, "参数格式非Object"},
                      RejectCase{"plain_array", "[1, 2]", kCodeNoBuffer, "未找到buffer"},
                      RejectCase{"buffer_not_array_buffer", "({buffer: [1]})", kCodeNotArrayBuffer, "参数格式非arrayBuffer"},
                      RejectCase{"empty", "Buffer.alloc(0)", kCodeBufferRange, "offset 0 或 length 0 超出 buffer 大小"},
                      RejectCase{"past_the_end", "({buffer: new ArrayBuffer(0), offset: 0, length: 0})", kCodeBufferRange,
                                 "offset 0 或 length 0 超出 buffer 大小"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BufferBytesTest, ValidityAndBufferShape) {
  // A null pointer is how the crc functions pass on an argument the script left out.
  EXPECT_FALSE(IsValid(ctx_, nullptr));
  EXPECT_FALSE(IsValid(ctx_, Make("undefined")));
  EXPECT_FALSE(IsValid(ctx_, Make("null")));
  EXPECT_FALSE(IsValid(ctx_, Make("NaN")));
  EXPECT_TRUE(IsValid(ctx_, Make("0")));
  EXPECT_TRUE(IsBuffer(ctx_, Make("({buffer: undefined})")));
  EXPECT_FALSE(IsBuffer(ctx_, Make("'buffer'")));
}

}  // namespace
}  // namespace script
