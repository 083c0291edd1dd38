// The configuration loader over any text: a document (first line "json" or "yaml", then
// the text) or environment entries (first line "env", then NAME=VALUE lines), its marked
// values resolved with a fixed configuration key, merged keeping maps, its "${path:default}"
// placeholders resolved, decoded into settings of every field
// kind and printed with secrets masked. Bad text, values and fields are refused with
// config::Error; nothing else may escape.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/input.h"
#include "lib/config/decode.h"
#include "lib/config/document.h"
#include "lib/config/error.h"
#include "lib/config/marked_values.h"
#include "lib/config/placeholders.h"
#include "lib/config/print.h"
#include "lib/config/sources.h"

namespace {

// The key of the AES(...) values in the seeds.
constexpr std::string_view kKey = "0123456789abcdef0123456789abcdef";

struct Leaf {
  std::string name;
  std::string password;
  bool on = false;
  std::chrono::nanoseconds timeout{0};
  int8_t small = 0;
  int32_t count = 0;
  uint16_t port = 0;
  uint64_t size = 0;
  std::optional<int64_t> limit;
  std::vector<std::string> addrs;
  std::vector<int> codes;
  std::map<std::string, int> weights;
  template <class V> void Fields(V& v) {
    v("Name", name);
    v.Secret("Password", password);
    v("On", on);
    v("Timeout", timeout);
    v("Small", small);
    v("Count", count);
    v("Port", port);
    v("Size", size);
    v("Limit", limit);
    v("Addrs", addrs);
    v("Codes", codes);
    v("Weights", weights);
  }
};

struct Settings {
  Leaf app;
  std::vector<Leaf> list;
  std::map<std::string, Leaf> named;
  std::optional<Leaf> maybe;
  template <class V> void Fields(V& v) {
    v("App", app);
    v("List", list);
    v("Named", named);
    v("Maybe", maybe);
  }
};

config::Tree Load(std::string_view kind, std::string_view text) {
  if (kind != "env") return config::DecodeDocument(kind, text, "fuzz." + std::string(kind));
  std::vector<std::string> entries;
  while (!text.empty()) entries.emplace_back(fuzz::NextLine(text));
  return config::EnvTree(entries, true);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input = fuzz::Text(data, size);
  std::string_view kind = fuzz::NextLine(input);
  if (kind != "json" && kind != "yaml" && kind != "env") return 0;
  try {
    config::Tree tree = Load(kind, input);
    config::ResolveMarkedValues(tree, [] { return std::string(kKey); });
    config::Tree merged = config::LowerCased(tree);
    config::MergeKeepingMaps(merged, tree);
    config::ResolvePlaceholders(tree);
    Settings settings;
    config::DecodeInto(tree, settings);
    config::FieldsText(settings);
    config::IndentedJson(config::FieldsJson(settings));
  } catch (const config::Error&) {
  }
  return 0;
}
