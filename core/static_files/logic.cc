#include "core/static_files/logic.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>

#include "lib/http/route_tree.h"

namespace static_files::logic {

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
      {".xhtml", "application/xhtml+xml"},
  };
  std::string ext = fs::path(name).extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char ch) { return std::tolower(ch); });
  auto it = kTypes.find(ext);
  return it == kTypes.end() ? kUnknownType : it->second;
}

bool RunsScript(const std::string& name) {
  std::string ext = fs::path(name).extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char ch) { return std::tolower(ch); });
  return ext == ".html" || ext == ".htm" || ext == ".xhtml" || ext == ".xml" || ext == ".svg";
}

std::string Files::Resolve(const std::string& request_path) const {
  if (root_.empty() || request_path.find('\0') != std::string::npos) return {};
  fs::path relative;
  for (std::string_view seg : http::SplitPath(request_path)) {
    if (seg == "..") return {};
    if (seg.empty() || seg == ".") continue;
    relative /= std::string(seg);
  }
  if (relative.empty()) return {};
  std::error_code ec;
  fs::path base = fs::canonical(root_, ec);
  if (ec) return {};
  // canonical() follows every symbolic link, so a link pointing out of the tree ends
  // outside the base and is refused.
  fs::path target = fs::canonical(base / relative, ec);
  if (ec) return {};
  auto [b, t] = std::mismatch(base.begin(), base.end(), target.begin(), target.end());
  if (b != base.end()) return {};
  if (!fs::is_regular_file(target, ec)) return {};
  return target.string();
}

}  // namespace static_files::logic
