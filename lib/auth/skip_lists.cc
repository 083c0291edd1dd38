#include "lib/auth/skip_lists.h"

#include <algorithm>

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
constexpr size_t kLongestFileWord = 4;

char AsciiLower(char ch) { return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch; }

// "/pprof" after a first segment of at least one byte.
bool IsProfilingPath(std::string_view path) {
  const size_t first = path.find('/');
  return first != std::string_view::npos && path.find("/pprof", first + 2) != std::string_view::npos;
}

bool EndsWithFileWord(std::string_view path) {
  char tail[kLongestFileWord];
  const size_t n = std::min(path.size(), kLongestFileWord);
  for (size_t i = 0; i < n; ++i) tail[i] = AsciiLower(path[path.size() - n + i]);
  const std::string_view lowered(tail, n);
  for (std::string_view word : kFileWords) {
    if (lowered.ends_with(word)) return true;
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

bool MatchesSkipExpressions(std::string_view path) { return IsProfilingPath(path) || EndsWithFileWord(path); }

std::vector<http::SkipperFunc> HttpTokenSkippers() {
  return {http::AllowPathPrefixSkipper(HttpTokenSkipPrefixes()),
          [](const http::Context& c) { return MatchesSkipExpressions(c.Path()); }};
}

OperationSkipperFunc AllowOperationSkipper(std::vector<std::string> prefixes) {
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
