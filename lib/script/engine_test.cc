/*
 * Runs scripts through the engine's public calls and checks answers, error codes, caching, time
 * limits and locking. The table-driven suites share one engine, so the libraries are taken once
 * for all of them. Tests that depend on a lifetime, a limit or a cache count make an engine of
 * their own, because the shared cache also holds the entries of other tests. The timing tests
 * sleep inside the script through apilib.SleepMill and look at the effect from outside.
 */
#include "lib/script/engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "lib/errors/response_error.h"
#include "lib/log/logger.h"
#include "lib/log/memory_writer.h"
#include "lib/script/instance.h"
#include "lib/script/script_errors.h"

namespace script {
namespace {

using namespace std::chrono_literals;

// One engine for the tests that need no options of their own (the libraries are
// converted once).
Engine& Shared() {
  // Made on first use and kept until the process ends; its cache gains an instance for each
  // distinct pair of project and script.
  static Engine engine;
  return engine;
}

json::value Eval(std::string_view expression, std::string_view project = "libs") {
  // The expression becomes part of the script text, so each different expression has an id, and
  // thus an instance, of its own.
  std::string source = "function handler(a){ return " + std::string(expression) + " }";
  return Shared().Run(project, source, {});
}

struct LibraryCase {
  const char* name;
  const char* expression;
  const char* expected;  // JSON
};

class Libraries : public ::testing::TestWithParam<LibraryCase> {};

TEST_P(Libraries, AnswerAsInNode) {
  const LibraryCase& c = GetParam();
  // Both sides are JSON values, so the layout of the expected text does not matter, but an
  // expected string needs its own quotes inside the literal.
  EXPECT_EQ(Eval(c.expression), json::Parse(c.expected)) << c.expression;
}

// The bcd rows show two digits packed in each byte: 1234 becomes 0x12 and 0x34, which are 18 and
// 52. A width of 3 puts a zero byte in front, and a width of 2 for 123456 keeps the last four
// digits, 0x34 and 0x56, or 52 and 86. The number 0 gives no bytes at all, and encoding 56 into a
// two-byte Buffer puts 86 in its last byte.
INSTANTIATE_TEST_SUITE_P(
    Script, Libraries,
    ::testing::Values(
        LibraryCase{"lodash_chunk", "_.chunk([1,2,3,4,5], 2)", "[[1,2],[3,4],[5]]"},
        LibraryCase{"lodash_alias", "lodash === _ && _.VERSION", "\"4.17.21\""},
        LibraryCase{"md5", "CryptoJS.MD5('x').toString()", "\"9dd4e461268c8034f5c8564e155c67a6\""},
        LibraryCase{"hmac", "CryptoJS.HmacSHA256('msg','key').toString()",
                    "\"2d93cbc1be167bcb1637a4a23cbff01a7878f0c50ee833954ea5221bb1b8c628\""},
        // A passphrase needs a random salt: the host's getRandomValues must be in place.
        LibraryCase{"aes_passphrase",
                    "CryptoJS.AES.decrypt(CryptoJS.AES.encrypt('secret','pw').toString(),'pw')"
                    ".toString(CryptoJS.enc.Utf8)",
                    "\"secret\""},
        LibraryCase{"moment_format", "moment(0).utc().format('YYYY-MM-DD HH:mm:ss') + ' ' + moment.version",
                    "\"1970-01-01 00:00:00 2.29.4\""},
        LibraryCase{"xml_to_js", "xmlJs.xml2js('<r a=\"1\"><i>t</i></r>', {compact: true})",
                    R"({"r":{"_attributes":{"a":"1"},"i":{"_text":"t"}}})"},
        LibraryCase{"js_to_xml", "xmlJs.js2xml({r:{_attributes:{a:'1'},i:{_text:'t'}}}, {compact: true})",
                    R"("<r a=\"1\"><i>t</i></r>")"},
        LibraryCase{"json_to_xml", "xmlJs.json2xml('{\"a\":{\"_text\":\"1\"}}', {compact: true})", R"("<a>1</a>")"},
        LibraryCase{"formulajs_sum", "formulajs.SUM([1,2,3]) + formulajsformulajs.SUM(1)", "7"},
        LibraryCase{"iconv_gbk", "iconv.decode(Buffer.from([0xc4,0xe3,0xba,0xc3]), 'gbk')", "\"你好\""},
        LibraryCase{"iconv_encode", "Array.from(iconvLite.encode('你好', 'gbk'))", "[196,227,186,195]"},
        LibraryCase{"iconv_buffer_class", "iconv.encode('x', 'utf8') instanceof Buffer", "true"},
        LibraryCase{"buffer_base64", "Buffer.from('hi').toString('base64')", "\"aGk=\""},
        LibraryCase{"bcd_encode", "Array.from(bcd.encode(1234))", "[18,52]"},
        LibraryCase{"bcd_encode_padded", "Array.from(bcd.encode(1234, 3))", "[0,18,52]"},
        LibraryCase{"bcd_encode_cut", "Array.from(bcd.encode(123456, 2))", "[52,86]"},
        LibraryCase{"bcd_encode_zero", "bcd.encode(0).length", "0"},
        LibraryCase{"bcd_encode_into", "(function(b){ bcd.encode(56, b); return Array.from(b) })(Buffer.alloc(2))",
                    "[0,86]"},
        LibraryCase{"bcd_decode", "bcd.decode(Buffer.from([0x12, 0x34]))", "1234"},
        LibraryCase{"bcd_decode_wrong", "(function(){ try { bcd.decode(Buffer.from([0x1A])) } catch (e) { return e.message } })()",
                    "\"wrong buffer\""},
        LibraryCase{"require_builtin", "require('lodash') === _ && require('util').format('%s=%d', 'a', 1)", "\"a=1\""},
        LibraryCase{"state_object", "typeof _state", "\"object\""},
        LibraryCase{"modern_syntax", "(() => { class A { get v() { return `x${1 + 1}` } }; const a = new A(); return a.v })()",
                    "\"x2\""}),
    [](const auto& info) { return std::string(info.param.name); });

struct CrcCase {
  const char* name;
  const char* expression;  // over the bytes d of "123456789"
  // A double because script numbers are doubles; 16-bit and 32-bit checksums fit in one exactly.
  double expected;
};

class Checksums : public ::testing::TestWithParam<CrcCase> {};

TEST_P(Checksums, StandardCheckValues) {
  const CrcCase& c = GetParam();
  // The inner function binds d once, so an expression may use the same Buffer twice, as
  // same_table_twice does.
  std::string e = std::string("(function(d){ return ") + c.expression + " })(Buffer.from('123456789'))";
  json::value r = Eval(e);
  // Stops the test here for any other kind of value, before the conversion below.
  ASSERT_TRUE(r.is_number()) << r;
  EXPECT_EQ(r.to_number<double>(), c.expected) << c.expression;
}

// 0xD800000000000000 is 27 times 2^59, so a double holds it exactly. The 64-bit checksum itself
// needs more digits than a double has, so the expected value is rounded by the same kind of cast.
// In the slice row, subarray(2, 11) covers the nine digits between the letters, hence the plain
// Modbus value.
INSTANTIATE_TEST_SUITE_P(
    Script, Checksums,
    ::testing::Values(
        CrcCase{"modbus", "crc.checksumModbus(d)", 0x4B37},
        CrcCase{"crc16_modbus_poly", "crc.checksum16(d, 0xA001)", 0x4B37},
        CrcCase{"crc32", "crc.checksum32(d, 0xEDB88320)", 0xCBF43926},
        CrcCase{"crc32c", "crc.checksum32(d, 0x82F63B78)", 0xE3069283},
        // Only polynomials a double holds exactly reach the host unchanged (CRC-64/XZ's does not).
        CrcCase{"crc64_iso", "crc.checksum64(d, 0xD800000000000000)", static_cast<double>(0xB90956C775A41001ull)},
        // A view into a larger store is checked over the viewed bytes only.
        CrcCase{"slice", "crc.checksumModbus(Buffer.from('xx123456789yy').subarray(2, 11))", 0x4B37},
        CrcCase{"same_table_twice", "crc.checksum32(d, 0xEDB88320) === crc.checksum32(d, 0xEDB88320) ? 1 : 0", 1}),
    [](const auto& info) { return std::string(info.param.name); });

struct FailureCase {
  const char* name;
  const char* script;
  int64_t code;
  const char* text;  // part of the error text
};

class Failures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(Failures, AnswerTheirCode) {
  const FailureCase& c = GetParam();
  try {
    // The argument 1 reaches the handler as a; the handler_throws row finds it again in "bad 1".
    Shared().Run("failures", c.script, {json::value(1)});
    FAIL() << "no error for " << c.script;
  } catch (const errors::ResponseError& e) {
    EXPECT_EQ(e.code(), c.code) << e.Text();
    // Each row expects status 400, whatever its own code is.
    EXPECT_EQ(e.status_code(), 400);
    EXPECT_NE(e.Text().find(c.text), std::string::npos) << e.Text();
  }
}

// The rows follow the stages of a run: loading the script, finding the handler, calling it. In
// top_level_throw the function is hoisted and so exists, but the throw still fails the load.
// crc_both_wrong passes two bad arguments and expects the message about data, so data must be
// checked before the polynomial. crc_typed_array shows that a plain Uint8Array is refused,
// reported with offset -1, although it has two bytes.
INSTANTIATE_TEST_SUITE_P(
    Script, Failures,
    ::testing::Values(
        FailureCase{"syntax", "function handler(a {", kCodeScript, "SyntaxError"},
        FailureCase{"top_level_throw", "throw new Error('boom'); function handler(){}", kCodeScript, "boom"},
        FailureCase{"no_handler", "var x = 1", kCodeNoHandler, "脚本函数handler未找到"},
        FailureCase{"handler_not_function", "var handler = 1", kCodeNoHandler, "脚本函数handler未找到"},
        FailureCase{"handler_throws", "function handler(a){ throw new TypeError('bad ' + a) }", kCodeCall,
                    "TypeError: bad 1"},
        FailureCase{"require_file", "function handler(){ return require('/etc/passwd') }", kCodeCall,
                    "Cannot find module '/etc/passwd'"},
        FailureCase{"require_relative", "function handler(){ return require('./configs/config.yaml') }", kCodeCall,
                    "Cannot find module"},
        // Host checks abort the script: a try/catch around them does not keep it going.
        FailureCase{"crc_plain_array", "function handler(){ try { crc.checksumModbus([1,2,3]) } catch (e) {} return 1 }",
                    kCodeCall, "data 参数不是有效的 Buffer 对象, [1 2 3]"},
        FailureCase{"crc_missing_data", "function handler(){ return crc.checksum16() }", kCodeCall,
                    "data 参数不是有效的 Buffer 对象, <nil>"},
        FailureCase{"crc_no_poly", "function handler(){ return crc.checksum16(Buffer.from([1])) }", kCodeCall,
                    "无效的二项式"},
        FailureCase{"crc_nan_poly", "function handler(){ return crc.checksum32(Buffer.from([1]), NaN) }", kCodeCall,
                    "无效的二项式"},
        FailureCase{"crc_both_wrong", "function handler(){ return crc.checksum64(null, null) }", kCodeCall,
                    "data 参数不是有效的 Buffer 对象"},
        FailureCase{"crc_empty", "function handler(){ return crc.checksumModbus(Buffer.alloc(0)) }", kCodeCall,
                    "offset 0 或 length 0 超出 buffer 大小"},
        FailureCase{"crc_typed_array", "function handler(){ return crc.checksumModbus(new Uint8Array(2)) }",
                    kCodeCall, "offset -1 或 length 2 超出 buffer 大小"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(JsVmTest, SetObjFailureAnswers100040001) {
  // The script plants a global whose setter throws, so that an assignment from the host fails.
  // GetJsVm loads the script but does not call its handler.
  auto vm = Shared().GetJsVm("setobj", "guarded",
                             "Object.defineProperty(globalThis, 'guarded', { set(v) { throw new Error('read only') } });"
                             "var seen = 0; function handler(){ return seen }");
  try {
    vm->SetObj("guarded", 5);
    FAIL();
  } catch (const errors::ResponseError& e) {
    EXPECT_EQ(e.code(), kCodeSetGlobal);
    EXPECT_NE(e.Text().find("read only"), std::string::npos) << e.Text();
  }
  // The instance must still work after the failure. seen is a top-level var and so a property of
  // the global object, which is why the handler reads the value set from outside.
  vm->SetObj("seen", json::Parse(R"({"k":[1,2]})"));
  EXPECT_EQ(vm->Call({}), json::Parse(R"({"k":[1,2]})"));
}

TEST(InstanceTest, LibraryFailureAnswers100040002) {
  // This source parses and fails only when it runs, so a syntax check would pass it and the error
  // has to come out of Instance::Create.
  std::vector<Program> broken = {{"packages/broken.js", JSStringCreateWithUTF8CString("throw new Error('half a library')")}};
  try {
    Instance::Create(broken, 1000ms);
    FAIL();
  } catch (const errors::ResponseError& e) {
    EXPECT_EQ(e.code(), kCodeLibrary);
    EXPECT_NE(e.Text().find("half a library"), std::string::npos) << e.Text();
  }
  // The test made this string and gives up its own reference, as the engine does for the programs
  // it holds.
  JSStringRelease(broken[0].source);
}

TEST(CacheTest, CachedInstanceKeepsItsGlobalsAndState) {
  const char* script = "var count = 0; function handler(a){ count++; _state.n = (_state.n || 0) + a; return [count, _state.n] }";
  Engine engine;
  EXPECT_EQ(engine.Run("p1", script, {1}), json::Parse("[1,1]"));
  // The top-level code does not run again on a cached instance, so count goes on from 1 to 2 and
  // _state.n from 1 to 1 + 2 = 3.
  EXPECT_EQ(engine.Run("p1", script, {2}), json::Parse("[2,3]"));
  // The same script of another project has an instance, and a _state, of its own.
  EXPECT_EQ(engine.Run("p2", script, {5}), json::Parse("[1,5]"));
  // Three calls leave two entries, since the key joins the project and the script id.
  EXPECT_EQ(engine.CachedCount(), 2u);
}

TEST(CacheTest, ExpiredInstanceStartsAfresh) {
  Options o;
  // The 5 ms sleeps below outlast this lifetime. The background sweep keeps its default of ten
  // minutes, so it plays no part here.
  o.lifetime = 1ms;
  Engine engine(o);
  const char* script = "function handler(){ _state.n = (_state.n || 0) + 1; return _state.n }";
  EXPECT_EQ(engine.Run("p", script, {}), json::value(1));
  std::this_thread::sleep_for(5ms);
  // A reused instance would answer 2.
  EXPECT_EQ(engine.Run("p", script, {}), json::value(1));  // expired entries count as absent
  std::this_thread::sleep_for(5ms);
  engine.SweepExpired();
  EXPECT_EQ(engine.CachedCount(), 0u);
}

TEST(CacheTest, ReplacedScriptUnderOneIdKeepsOldHandlerOnFailure) {
  Engine engine;
  EXPECT_EQ(engine.RunByIdAndScript("p", "id", "function handler(){ return 1 }", {}), json::value(1));
  EXPECT_EQ(engine.RunByIdAndScript("p", "id", "function handler(){ return 2 }", {}), json::value(2));
  // The syntax error is thrown before the stored text or the cache entry changes.
  EXPECT_THROW(engine.RunByIdAndScript("p", "id", "function handler( {", {}), errors::ResponseError);
  // The instance still names the second script, so Holds is true and nothing is loaded: the answer
  // comes from the very handler that outlived the failed load.
  EXPECT_EQ(engine.GetJsVm("p", "id", "function handler(){ return 2 }")->Call({}), json::value(2));
}

TEST(CacheTest, DroppedInstanceLivesWhileACallHoldsIt) {
  Options o;
  o.lifetime = 1ms;
  Engine engine(o);
  // The handler writes to _state after its sleep, when the cache has already let go of the
  // instance, so the result depends on the instance still being whole.
  const char* script = "function handler(){ apilib.SleepMill(1000); return _state.x = 'done' }";
  json::value result;
  // The running call holds the only reference once the sweep has dropped the entry.
  std::thread call([&] { result = engine.Run("p", script, {}); });
  // Limits the wait for the entry to appear, which takes as long as making the instance and
  // loading the script.
  const auto end = std::chrono::steady_clock::now() + 30s;
  while (engine.CachedCount() == 0 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
  // Twenty milliseconds outlast the 1 ms lifetime yet fall well within the handler's sleep of 1000
  // ms, so the sweep meets a running call.
  std::this_thread::sleep_for(20ms);
  engine.SweepExpired();
  EXPECT_EQ(engine.CachedCount(), 0u);
  call.join();
  EXPECT_EQ(result, json::value("done"));
}

// Each test of this fixture gets a new engine with a limit of 200 ms, short enough to run into
// five times in one test.
class TimeLimit : public ::testing::Test {
 protected:
  static Options Limited() {
    Options o;
    o.time_limit = 200ms;
    return o;
  }
  Engine engine_{Limited()};
};

TEST_F(TimeLimit, EndlessLoopsAndSleepsStopAndTheInstanceStaysUsable) {
  // The modes caught and sleeps check that try/catch in the script cannot swallow the stop. In
  // sleeps each nap of 50 ms is below the limit of 200 ms, so only their sum can pass it.
  // sleep_forever passes Infinity, which the host cuts to a finite count before turning it into an
  // integer.
  const char* script =
      "function handler(mode){"
      "  if (mode === 'loop') while (true) {}"
      "  if (mode === 'caught') { try { while (true) {} } catch (e) { return 'caught' } }"
      "  if (mode === 'sleep') apilib.SleepMill(60000);"
      "  if (mode === 'sleep_forever') apilib.SleepMill(Infinity);"
      "  if (mode === 'sleeps') while (true) { try { apilib.SleepMill(50) } catch (e) {} }"
      "  return 'ok'"
      "}";
  for (const char* mode : {"loop", "caught", "sleep", "sleep_forever", "sleeps"}) {
    try {
      engine_.Run("p", script, {mode});
      ADD_FAILURE() << mode << " was not stopped";
    } catch (const errors::ResponseError& e) {
      EXPECT_EQ(e.code(), kCodeCall) << mode;
      // The code alone does not prove a stop, as a handler that throws by itself gives the same
      // one; the text must say so.
      EXPECT_NE(e.Text().find("terminated"), std::string::npos) << mode << ": " << e.Text();
    }
    // The mode "done" matches no branch and returns at once. Project and script are the same, so
    // this runs on the instance that was just stopped.
    EXPECT_EQ(engine_.Run("p", script, {"done"}), json::value("ok")) << "after " << mode;
  }
}

// Loading the script and each call have a budget of their own, apart from making the
// instance: the sleeps pass the limit in all but never within one of them. The margins
// are seconds, as a loaded machine needs.
TEST(TimeLimitTest, EachCallHasItsOwnBudget) {
  Options o;
  o.time_limit = 3s;
  Engine engine(o);
  const char* script = "apilib.SleepMill(800); function handler(){ apilib.SleepMill(800); return 1 }";
  // The load sleeps 800 ms once and the four calls 800 ms each, 4000 ms in all against a limit of
  // 3000 ms. A budget shared by load and calls would run out during the last call.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(engine.Run("p", script, {}), json::value(1)) << "call " << i;
}

// [start, end] in milliseconds of each call, as the script saw them; each call sleeps
// for `sleep` milliseconds.
std::vector<std::pair<double, double>> Spans(Engine& engine, const std::vector<std::string>& projects, int sleep) {
  // The script reads the clock itself, so time spent waiting for the instance's lock lies outside
  // its span.
  const std::string script = "function handler(){ var s = Date.now(); apilib.SleepMill(" + std::to_string(sleep) +
                             "); return [s, Date.now()] }";
  // Sized in advance: each thread writes only its own element, and no growth moves the elements
  // meanwhile.
  std::vector<json::value> results(projects.size());
  std::vector<std::thread> threads;
  // When a project is listed twice, the second lookup finds the first one's instance, so both
  // threads will share it.
  for (const auto& p : projects) engine.GetJsVm(p, ScriptID(script), script);  // made before the race
  for (size_t i = 0; i < projects.size(); ++i) {
    threads.emplace_back([&, i] { results[i] = engine.Run(projects[i], script, {}); });
  }
  // Joining makes the results complete and readable without a lock.
  for (auto& t : threads) t.join();
  std::vector<std::pair<double, double>> spans;
  for (const auto& r : results) spans.emplace_back(r.at(0).to_number<double>(), r.at(1).to_number<double>());
  return spans;
}

TEST(ConcurrencyTest, CallsOfOneInstanceTakeTurns) {
  Engine engine;
  auto s = Spans(engine, {"p", "p"}, 300);
  // Either call may go first. Equal ends are allowed because Date.now counts whole milliseconds,
  // so one call can start in the millisecond in which the other ended.
  bool disjoint = s[0].second <= s[1].first || s[1].second <= s[0].first;
  EXPECT_TRUE(disjoint) << s[0].first << "-" << s[0].second << " " << s[1].first << "-" << s[1].second;
}

TEST(ConcurrencyTest, CallsOfDifferentInstancesOverlap) {
  Engine engine;
  // Long calls: they overlap unless one thread starts seconds after the other.
  auto s = Spans(engine, {"p1", "p2"}, 3000);
  // Two spans overlap when each starts before the other ends: 0-3000 and 500-3500 do, 0-3000 and
  // 3000-6000 do not.
  bool overlap = s[0].first < s[1].second && s[1].first < s[0].second;
  EXPECT_TRUE(overlap) << s[0].first << "-" << s[0].second << " " << s[1].first << "-" << s[1].second;
}

}  // namespace
}  // namespace script

namespace script {
namespace {

TEST(HostObjectsTest, LoggerWritesOneRecordPerCallAtItsLevel) {
  auto writer = std::make_shared<logger::MemoryWriter>();
  // The default logger is shared by the whole process, so it is kept here to be put back.
  logger::Logger previous = logger::Default();
  logger::SetDefault(logger::NewLogger(writer, logger::Form::kJson, {}, 5));
  Shared().Run("log", "function handler(){ logger.Warn('pump', 3, {k: [1]}); logger.Debug('x') }", {});
  // Restored before the checks, because a failing ASSERT_EQ leaves the test at once.
  logger::SetDefault(previous);
  auto lines = writer->Lines();
  ASSERT_EQ(lines.size(), 2u);
  json::value warn = json::Parse(lines[0]);
  EXPECT_EQ(warn.at("level"), json::value("WARN")) << lines[0];
  // The arguments are joined with single blanks: the string and the number as plain text, the
  // object as JSON.
  EXPECT_EQ(warn.at("msg"), json::value(R"(pump 3 {"k":[1]})")) << lines[0];
  EXPECT_NE(lines[1].find("\"x\""), std::string::npos) << lines[1];
}

}  // namespace
}  // namespace script
