/*
 * Supplies the predicates that pick out HTTP paths and gRPC methods for skipping. Both are matched
 * against prefixes, HTTP paths also against a profiling path and a set of file endings. That
 * second HTTP rule exists twice, as regular expression texts and as hand-written matching, with
 * the file words shared between them.
 */
#include "lib/auth/skip_lists.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "lib/http/context.h"

namespace auth {

const std::vector<std::string>& HttpTokenSkipPrefixes() {
  static const std::vector<std::string> kPrefixes = {
      "/core/site",          "/core/message",      "/core/theme",          "/core/wechat",
      "/core/sms",           "/core/auth/login",   "/core/auth/user",      "/core/auth/token",
      "/core/auth/oauth",    "/core/catalog",      "/core/ws",             "/core/auth/phone",
      "/core/auth/captcha",  "/core/auth/projectToken", "/core/media/systemDefaultIcon", "/core/register",
      "/core/systemVariable", "/core/time",        "/core/auth/tag",       "/core/setting",
      "/core/setting/part",
  };
  return kPrefixes;
}

namespace skip_lists_detail {

// Words that end the paths of files, matched in any letter case.
constexpr std::string_view kFileWords[] = {
    "html", "htm", "gif", "jpg",  "jpeg", "bmp", "png", "ico", "txt", "js",   "css",
    "json", "map", "svg", "wav",  "mp3",  "mp4", "obj", "glb", "gltf", "fbx", "mtl",
    "ply",  "3mf", "bin", "wasm", "ppt",  "doc", "xlsx", "pdf", "xls",  "docx", "dwg",
};
// PackedTail and the masks rest on this limit: a word of five letters would not fit into 32 bits.
constexpr size_t kLongestFileWord = 4;

// Up to the last four bytes of a text, the last one lowest; letters in lower case.
constexpr uint32_t PackedTail(std::string_view s) {
  // "/app.JS" gives 0x702e6a73: 's' in the lowest byte, then 'j', '.' and 'p'. A shorter text
  // leaves the upper bytes zero.
  uint32_t packed = 0;
  const size_t n = std::min(s.size(), kLongestFileWord);
  for (size_t i = 0; i < n; ++i) {
    char ch = s[s.size() - 1 - i];
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    packed |= uint32_t(static_cast<unsigned char>(ch)) << (8 * i);
  }
  return packed;
}

struct PackedWord {
  uint32_t bytes, mask;
  size_t size;
};

constexpr auto kPackedFileWords = [] {
  std::array<PackedWord, std::size(kFileWords)> out{};
  for (size_t i = 0; i < out.size(); ++i) {
    const size_t n = kFileWords[i].size();
    // Shifting a 32-bit value by 32 is undefined, so a four-letter word gets the full mask
    // directly; "js" gets 0xffff, "css" 0xffffff.
    out[i] = {PackedTail(kFileWords[i]), n == 4 ? ~uint32_t(0) : (uint32_t(1) << (8 * n)) - 1, n};
  }
  return out;
}();

// "/pprof" after a first segment of at least one byte.
bool IsProfilingPath(std::string_view path) {
  // The offset of 2 leaves room for that byte: "/a/pprof" matches, "/pprof" and "//pprof" do not.
  const size_t first = path.find('/');
  return first != std::string_view::npos && path.find("/pprof", first + 2) != std::string_view::npos;
}

// One masked integer comparison per word, over the path's last four bytes.
bool EndsWithFileWord(std::string_view path) {
  const uint32_t tail = PackedTail(path);
  for (const PackedWord& w : kPackedFileWords) {
    if (path.size() >= w.size && (tail & w.mask) == w.bytes) return true;
  }
  return false;
}

}  // namespace skip_lists_detail

using namespace skip_lists_detail;

const std::vector<std::string>& HttpTokenSkipExpressions() {
  static const std::vector<std::string> kExpressions = [] {
    std::string words;
    for (std::string_view word : kFileWords) {
      if (!words.empty()) words += '|';
      words += word;
    }
    return std::vector<std::string>{"/(.+)/pprof", "(?i:" + words + ")$"};
  }();
  return kExpressions;
}

// Has to agree with HttpTokenSkipExpressions: a new file word reaches both through kFileWords, but
// a change to the profiling rule must be made in both places.
bool MatchesSkipExpressions(std::string_view path) { return IsProfilingPath(path) || EndsWithFileWord(path); }

std::vector<http::SkipperFunc> HttpTokenSkippers() {
  return {http::AllowPathPrefixSkipper(HttpTokenSkipPrefixes()),
          [](const http::Context& c) { return MatchesSkipExpressions(c.Path()); }};
}

OperationSkipperFunc AllowOperationSkipper(std::vector<std::string> prefixes) {
  // The closure owns the prefixes, so it does not depend on the caller's list. substr stops at the
  // end of the text, so a method shorter than a prefix just does not match.
  return [prefixes = std::move(prefixes)](std::string_view full_method) {
    for (const auto& p : prefixes) {
      if (full_method.substr(0, p.size()) == p) return true;
    }
    return false;
  };
}

const std::vector<std::string>& GrpcTokenSkipOperations() {
  static const std::vector<std::string> kOperations = {"/core.AppService/GetToken"};
  return kOperations;
}

std::vector<OperationSkipperFunc> GrpcTokenSkippers() { return {AllowOperationSkipper(GrpcTokenSkipOperations())}; }

}  // namespace auth
