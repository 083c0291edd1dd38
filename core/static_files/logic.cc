/*
 * Maps a request path to a file under a configured root and works out how that file is to be sent.
 * Files::Resolve first drops or refuses segments by their text, then compares real locations on
 * disk, so both ".." and links are dealt with. ContentTypeOf and RunsScript judge a file by its
 * extension alone and never open it. ParseRange turns a "Range" field and a file size into an
 * offset and a length. Refusals come back as values (empty text, kUnknownType, a ByteRange kind),
 * not as exceptions of their own.
 */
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
  // Only the last suffix counts: "a.tar.gz" gives ".gz" and "README" gives empty text, and both
  // fall through to kUnknownType.
  std::string ext = fs::path(name).extension().string();
  // The table's keys are lower case, so "page.XHTML" matches only after this step. The unsigned
  // char parameter is needed because std::tolower is undefined for negative values.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char ch) { return std::tolower(ch); });
  auto it = kTypes.find(ext);
  return it == kTypes.end() ? kUnknownType : it->second;
}

// Keep this list in step with kTypes: a new type in which browsers run script must be added here
// too, or it is served without the sandbox header.
bool RunsScript(const std::string& name) {
  std::string ext = fs::path(name).extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char ch) { return std::tolower(ch); });
  return ext == ".html" || ext == ".htm" || ext == ".xhtml" || ext == ".xml" || ext == ".svg";
}

std::string Files::Resolve(const std::string& request_path) const {
  // A NUL byte would end the path early in system calls, so the name checked and the name opened
  // could differ.
  if (root_.empty() || request_path.find('\0') != std::string::npos) return {};
  fs::path relative;
  for (std::string_view seg : http::SplitPath(request_path)) {
    // Refused even where the path would stay inside the tree: "sub/../a.txt" names nothing.
    if (seg == "..") return {};
    if (seg.empty() || seg == ".") continue;
    relative /= std::string(seg);
  }
  // A path made only of empty or "." segments means the root folder itself, which is not a file.
  if (relative.empty()) return {};
  std::error_code ec;
  fs::path base = fs::canonical(root_, ec);
  if (ec) return {};
  // canonical() follows every symbolic link, so a link pointing out of the tree ends
  // outside the base and is refused.
  fs::path target = fs::canonical(base / relative, ec);
  if (ec) return {};
  // Compares whole path components, so a root "/srv/tree" does not accept "/srv/tree2/a", as a
  // plain text prefix test would.
  auto [b, t] = std::mismatch(base.begin(), base.end(), target.begin(), target.end());
  if (b != base.end()) return {};
  if (!fs::is_regular_file(target, ec)) return {};
  return target.string();
}

namespace {

std::string_view TrimSpace(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Digits only, at least one; false when there are none or something else. A number past
// 64 bits reads as the largest one (past any file's end).
bool Number(std::string_view text, std::uint64_t& out) {
  if (text.empty()) return false;
  out = 0;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return false;
    const std::uint64_t digit = static_cast<std::uint64_t>(ch - '0');
    // The test comes before the multiplication so that nothing wraps; once the value has reached
    // UINT64_MAX, further digits leave it there.
    out = out > (UINT64_MAX - digit) / 10 ? UINT64_MAX : out * 10 + digit;
  }
  return true;
}

}  // namespace

ByteRange ParseRange(std::string_view field, std::uint64_t size) {
  field = TrimSpace(field);
  constexpr std::string_view kUnit = "bytes=";
  if (field.size() < kUnit.size()) return {};
  for (size_t i = 0; i < kUnit.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(field[i])) != kUnit[i]) return {};
  }
  const std::string_view range_set = TrimSpace(field.substr(kUnit.size()));
  if (range_set.find(',') != std::string_view::npos) return {};
  const size_t dash = range_set.find('-');
  if (dash == std::string_view::npos) return {};
  const std::string_view first_text = TrimSpace(range_set.substr(0, dash)), last_text = TrimSpace(range_set.substr(dash + 1));
  std::uint64_t first = 0, last = 0;
  if (first_text.empty()) {  // the last n bytes
    if (!Number(last_text, last)) return {};
    if (last == 0 || size == 0) return {ByteRange::kUnsatisfiable};
    // A suffix longer than the file means the whole file: "bytes=-30" of 10 bytes gives n = 10 and
    // offset 0.
    const std::uint64_t n = std::min(last, size);
    return {ByteRange::kPart, size - n, n};
  }
  if (!Number(first_text, first)) return {};
  if (last_text.empty()) {
    last = UINT64_MAX;
  } else if (!Number(last_text, last) || last < first) {
    return {};
  }
  // This also catches an empty file, and has to come before size - 1 below, which would wrap
  // around for size 0.
  if (first >= size) return {ByteRange::kUnsatisfiable};
  last = std::min(last, size - 1);
  // Both ends are inclusive: "bytes=2-5" gives offset 2 and length 5 - 2 + 1 = 4.
  return {ByteRange::kPart, first, last - first + 1};
}

}  // namespace static_files::logic
