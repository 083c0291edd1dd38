#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <stdexcept>

#include "lib/http/context.h"
#include "lib/http/headers.h"
#include "lib/http/middleware.h"

namespace http {

namespace gzip_detail {

constexpr size_t kMaxFileToCompress = size_t{16} << 20;
// Below this a body goes as it is: gzip's own header and trailer take 18 bytes, so a short
// body only grows, and one that fits a network packet either way gains no round trip for
// the time spent compressing it.
constexpr size_t kMinBodyToCompress = 1024;

// One deflate state per thread, reset between answers: setting one up costs far more
// than compressing a small answer.
class Deflater {
 public:
  // windowBits 15 + 16: gzip wrapper. A small memLevel keeps the hash table that every
  // reset clears small; it changes the speed, not the format.
  explicit Deflater(int mem_level) {
    ok_ = deflateInit2(&zs_, 9, Z_DEFLATED, 15 + 16, mem_level, Z_DEFAULT_STRATEGY) == Z_OK;
  }
  ~Deflater() {
    if (ok_) deflateEnd(&zs_);
  }
  std::string Compress(std::string_view in) {
    if (!ok_ || deflateReset(&zs_) != Z_OK) throw std::runtime_error("deflate state");
    std::string out;
    out.resize(deflateBound(&zs_, in.size()));
    zs_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs_.avail_in = static_cast<uInt>(in.size());
    zs_.next_out = reinterpret_cast<Bytef*>(out.data());
    zs_.avail_out = static_cast<uInt>(out.size());
    int rc = deflate(&zs_, Z_FINISH);
    out.resize(zs_.total_out);
    if (rc != Z_STREAM_END) throw std::runtime_error("deflate");
    return out;
  }

 private:
  z_stream zs_{};
  bool ok_ = false;
};

std::string Compress(std::string_view in) {
  constexpr size_t kSmall = 2048;
  if (in.size() <= kSmall) {
    thread_local Deflater small(1);
    return small.Compress(in);
  }
  thread_local Deflater large(8);
  return large.Compress(in);
}

// The extension of the path's last element with its dot (".png"), or empty text.
std::string_view Extension(std::string_view path) {
  for (size_t i = path.size(); i > 0; --i) {
    char ch = path[i - 1];
    if (ch == '/') break;
    if (ch == '.') return path.substr(i - 1);
  }
  return {};
}

bool ContainsFold(std::string_view haystack, std::string_view needle) {
  auto it = std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end(),
                        [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b)); });
  return it != haystack.end();
}

// Whether an Accept-Encoding value takes gzip: named ("gzip", "x-gzip") or through "*",
// with a weight above 0 ("gzip;q=0" refuses it). A name outweighs the wildcard.
bool AcceptsGzip(std::string_view header) {
  std::optional<bool> named, any;
  while (!header.empty()) {
    size_t comma = header.find(',');
    std::string_view item = header.substr(0, comma);
    header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
    size_t semi = item.find(';');
    std::string_view coding = TrimBlanks(item.substr(0, semi));
    bool positive = true;
    for (std::string_view params = semi == std::string_view::npos ? std::string_view() : item.substr(semi + 1);
         !params.empty();) {
      size_t next = params.find(';');
      std::string_view param = TrimBlanks(params.substr(0, next));
      params = next == std::string_view::npos ? std::string_view() : params.substr(next + 1);
      if (param.size() < 2 || (param[0] != 'q' && param[0] != 'Q') || param[1] != '=') continue;
      std::string weight(TrimBlanks(param.substr(2)));
      positive = std::strtod(weight.c_str(), nullptr) > 0;
    }
    if (EqualFold(coding, "gzip") || EqualFold(coding, "x-gzip")) {
      named = named.value_or(false) || positive;
    } else if (coding == "*") {
      any = positive;
    }
  }
  return named ? *named : any.value_or(false);
}

bool ShouldCompress(const Context& c, const settings::GZIP& config) {
  if (!AcceptsGzip(c.GetHeader("Accept-Encoding"))) return false;
  if (ContainsFold(c.GetHeader("Connection"), "upgrade")) return false;
  if (ContainsFold(c.GetHeader("Accept"), "text/event-stream")) return false;
  std::string_view ext = Extension(c.Path());
  for (const auto& e : config.excluded_extentions) {
    if (!ext.empty() && ext == e) return false;
  }
  for (const auto& p : config.excluded_paths) {
    if (c.Path().rfind(p, 0) == 0) return false;
  }
  return true;
}

}  // namespace gzip_detail

HandlerFunc GzipMiddleware(const settings::GZIP& config) {
  return [config](Context& c) {
    if (!gzip_detail::ShouldCompress(c, config)) return c.Next();
    c.Next();
    Response& res = c.response();
    // A produced body goes out as it comes; compressing it would hold it whole.
    if (res.stream || (res.body.empty() && res.file_path.empty())) return;
    // A byte range is a stretch of the file's own bytes; it is never compressed.
    if (res.status == 206 || res.file_length >= 0) return;
    if (res.headers.Has("Content-Encoding") || res.status == 204 || res.status == 304 || res.status < 200) return;
    if (res.file_path.empty() && res.body.size() < gzip_detail::kMinBodyToCompress) return;
    if (!res.file_path.empty()) {
      std::ifstream in(res.file_path, std::ios::binary | std::ios::ate);
      if (!in) return;
      const size_t size = static_cast<size_t>(in.tellg());
      if (size > gzip_detail::kMaxFileToCompress || size < gzip_detail::kMinBodyToCompress) return;
      in.seekg(0);
      std::string content(size, '\0');
      in.read(content.data(), static_cast<std::streamsize>(size));
      if (!in) return;
      res.body = std::move(content);
      res.file_path.clear();
    }
    res.body = gzip_detail::Compress(res.body);
    res.headers.Set("Content-Encoding", "gzip");
    res.headers.Add("Vary", "Accept-Encoding");
    res.headers.Del("Content-Length");
  };
}

}  // namespace http
