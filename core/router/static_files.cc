/*
 * Maps request paths under a wildcard route to regular files below a root folder. The handler
 * registered for GET and HEAD resolves the path anew on each request, passes an empty result to
 * the not-found handler, and otherwise fills in status, content type and file path. Only the
 * constant type table is kept between requests.
 */
#include "core/router/static_files.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>

#include "lib/http/middleware.h"

namespace router {

namespace fs = std::filesystem;

std::string ContentTypeOf(const std::string& name) {
  static const std::map<std::string, std::string> kTypes = {
      {".html", "text/html; charset=utf-8"}, {".htm", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},   {".js", "text/javascript; charset=utf-8"},
      {".json", "application/json"},         {".map", "application/json"},
      {".txt", "text/plain; charset=utf-8"}, {".xml", "text/xml; charset=utf-8"},
      {".png", "image/png"},                 {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},               {".gif", "image/gif"},
      {".bmp", "image/bmp"},                 {".ico", "image/x-icon"},
      {".svg", "image/svg+xml"},             {".webp", "image/webp"},
      {".wav", "audio/wav"},                 {".mp3", "audio/mpeg"},
      {".mp4", "video/mp4"},                 {".pdf", "application/pdf"},
      {".wasm", "application/wasm"},         {".glb", "model/gltf-binary"},
      {".gltf", "model/gltf+json"},          {".zip", "application/zip"},
  };
  std::string ext = fs::path(name).extension().string();
  // The unsigned char parameter keeps std::tolower defined for bytes above 127, which may be
  // negative as plain char. "LOGO.PNG" is looked up as ".png".
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char ch) { return std::tolower(ch); });
  auto it = kTypes.find(ext);
  return it == kTypes.end() ? "application/octet-stream" : it->second;
}

std::string ResolveStaticFile(const std::string& root, const std::string& request_path) {
  if (root.empty() || request_path.find('\0') != std::string::npos) return {};
  fs::path relative;
  for (std::string_view seg : http::SplitPath(request_path)) {
    // Refused even where the result would stay inside the root: "a/../b.txt" is not reduced to
    // "b.txt".
    if (seg == "..") return {};
    if (seg.empty() || seg == ".") continue;
    relative /= std::string(seg);
  }
  if (relative.empty()) return {};
  std::error_code ec;
  fs::path base = fs::canonical(root, ec);
  if (ec) return {};
  // canonical() follows every symbolic link, so a link pointing out of the tree ends
  // outside the base and is refused.
  fs::path target = fs::canonical(base / relative, ec);
  if (ec) return {};
  // Compares whole path components, not text: with base /srv/www, the target /srv/www2/a differs
  // at the last base component and is refused, though a plain text prefix test would accept it.
  auto [b, t] = std::mismatch(base.begin(), base.end(), target.begin(), target.end());
  if (b != base.end()) return {};
  if (!fs::is_regular_file(target, ec)) return {};
  return target.string();
}

void ServeStaticFiles(http::RouterGroup& group, const std::string& relative, const std::string& root) {
  auto not_found = http::NoRouteHandler();
  http::HandlerFunc serve = [root, not_found](http::Context& c) {
    std::string file = ResolveStaticFile(root, c.Param("filepath"));
    if (file.empty()) return not_found(c);
    c.Status(200);
    // The type follows the resolved file, so a link "a.txt" to "b.html" is sent as HTML.
    c.Header("Content-Type", ContentTypeOf(file));
    c.response().file_path = file;
    c.response().written = true;
  };
  group.GET(relative + "/*filepath", serve);
  group.HEAD(relative + "/*filepath", serve);
}

}  // namespace router
