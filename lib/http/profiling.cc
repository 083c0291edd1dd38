/*
 * Serves process diagnostics as plain text from a single wildcard route, whose handler picks the
 * page by the path's remainder. Each page is gathered afresh from /proc or the allocator when
 * asked for, and no state is kept between requests.
 */
#include "lib/http/profiling.h"

#include <malloc.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "lib/http/context.h"

namespace http {

namespace profiling_detail {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // Reads to the end of the stream without asking for a size, because /proc files report a size of
  // zero. A file that cannot be opened gives empty text.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string Heap() {
  // mallinfo2 counts in size_t; the int fields of the older mallinfo wrap on large heaps.
  struct mallinfo2 mi = mallinfo2();
  std::ostringstream out;
  out << "arena " << mi.arena << "\n"
      << "mmapped " << mi.hblkhd << "\n"
      << "in_use " << mi.uordblks << "\n"
      << "free " << mi.fordblks << "\n"
      << "releasable " << mi.keepcost << "\n";
  return out.str();
}

std::string Threads() {
  std::ostringstream out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    std::string tid = entry.path().filename().string();
    std::string name = ReadFile(entry.path().string() + "/comm");
    // The kernel ends comm with a line break, so none is added.
    out << tid << " " << name;
  }
  return out.str();
}

std::string CommandLine() {
  std::string raw = ReadFile("/proc/self/cmdline");
  for (auto& ch : raw) {
    // The kernel separates the arguments with NUL bytes; this puts each on its own line.
    if (ch == '\0') ch = '\n';
  }
  return raw;
}

}  // namespace profiling_detail

void RegisterProfiling(Engine& engine, const std::string& base) {
  // base is captured by value, since the handler runs long after this call's argument may be gone.
  engine.GET(base + "/*item", [base](Context& c) {
    std::string item = c.Param("item");
    const char* text = "text/plain; charset=utf-8";
    if (item == "/" || item.empty()) {
      std::string index = "<html><body><ul>";
      for (const char* name : {"cmdline", "status", "heap", "threads"}) {
        index += "<li><a href=\"" + base + "/" + name + "\">" + name + "</a></li>";
      }
      index += "</ul></body></html>";
      return c.Data(200, "text/html; charset=utf-8", index);
    }
    if (item == "/cmdline") return c.Data(200, text, profiling_detail::CommandLine());
    if (item == "/status") return c.Data(200, text, profiling_detail::ReadFile("/proc/self/status"));
    if (item == "/heap") return c.Data(200, text, profiling_detail::Heap());
    if (item == "/threads") return c.Data(200, text, profiling_detail::Threads());
    c.Data(404, text, "404 page not found");
  });
}

}  // namespace http
