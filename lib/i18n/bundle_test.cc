/*
 * Checks message bundles from the files on disk to the filled text. Folder cases write files
 * through LocaleDir and load them with LoadDir, while the others feed YAML straight to AddMessages
 * or call FillTemplate. The last case loads the real locales folder, found through an environment
 * variable, and checks that the shared codes are there.
 */
#include "lib/i18n/bundle.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "lib/i18n/message_template.h"
#include "lib/testing/servers.h"

namespace i18n {
namespace {

namespace fs = std::filesystem;

// A temporary locale folder that removes itself.
class LocaleDir {
 public:
  LocaleDir() {
    // The process id keeps test processes running side by side apart, and the counter separates
    // the folders made within one process.
    path_ = fs::temp_directory_path() / ("i18n_test_" + std::to_string(::getpid()) + "_" + std::to_string(counter_++));
    fs::create_directories(path_);
  }
  ~LocaleDir() { fs::remove_all(path_); }
  // The temporary stream closes at the end of the statement, so the text is on disk before LoadDir
  // reads it.
  void Write(const std::string& name, const std::string& text) { std::ofstream(path_ / name) << text; }
  std::string path() const { return path_.string(); }

 private:
  static inline int counter_ = 0;
  fs::path path_;
};

TEST(BundleTest, LoadsLanguageFilesInNameOrder) {
  LocaleDir dir;
  dir.Write("zh.yaml", "100030002: 资源不存在\n");
  dir.Write("en.yaml", "100030002: Resource does not exist\n");
  dir.Write("zh-tw.yaml", "100030002: 資源不存在\n");  // non-canonical spelling
  // This text is broken YAML, so the load would throw if the hidden file were read.
  dir.Write(".hidden.yaml", "not: [valid");
  dir.Write("README.md", "notes");
  // A directory whose name fits the pattern: only the directory check keeps it out.
  fs::create_directory(fs::path(dir.path()) / "fr.yaml");

  auto bundle = Bundle::LoadDir(dir.path());
  std::vector<std::string> langs;
  for (const auto& t : bundle->Languages()) langs.push_back(t.String());
  // Byte order of the file names: "zh-tw.yaml" sorts before "zh.yaml".
  EXPECT_EQ(langs, (std::vector<std::string>{"en", "zh-TW", "zh"}));
  // Found under "zh-TW" although the file is spelled "zh-tw".
  EXPECT_EQ(bundle->ForLanguage("zh-TW").Message(100030002, nullptr), "資源不存在");
  EXPECT_EQ(bundle->ForLanguage("en").Message(100030002, nullptr), "Resource does not exist");
}

TEST(BundleTest, LoadFailuresStopStartUp) {
  // Each row fails at a later step: parsing the tag, parsing the YAML, requiring a map at the
  // root, and requiring a text as the message.
  struct Case {
    const char* name;
    const char* text;
  } cases[] = {
      {"not_a_tag!.yaml", "1: x\n"},
      {"en.yaml", "1: [unclosed\n"},
      {"en.yaml", "- a list\n- not a map\n"},
      {"en.yaml", "1: [a, b]\n"},
  };
  for (const auto& c : cases) {
    // A new folder for each row, so a bad file from an earlier row can't cause the failure.
    LocaleDir dir;
    dir.Write(c.name, c.text);
    EXPECT_ANY_THROW(Bundle::LoadDir(dir.path())) << c.name << ": " << c.text;
  }
  EXPECT_ANY_THROW(Bundle::LoadDir("/nonexistent/locale/dir"));
}

TEST(BundleTest, MessageFormsAndGroups) {
  Bundle bundle;
  // Number keys are read as text, so the key 1 answers the code 1. Message 2 must not show its
  // description, and "device" has no plural form and is therefore a group.
  bundle.AddMessages("en", R"(
1: plain
2:
  description: with notes
  other: "{{.count}} items"
3:
  one: only one form
device:
  missing: "device {{.name}} missing"
4: ""
)");
  Localizer en = bundle.ForLanguage("en");
  json::value data = {{"count", 3}, {"name", "pump"}};
  EXPECT_EQ(en.Message(1, data), "plain");
  EXPECT_EQ(en.Message(2, data), "3 items");
  EXPECT_EQ(en.Message(3, data), "only one form");
  EXPECT_EQ(en.Message("device.missing", data), "device pump missing");
  // Message 4 is present but empty and 5 is absent. Both give an empty text, as no default
  // language is loaded to fall back to.
  EXPECT_EQ(en.Message(4, data), "");
  EXPECT_EQ(en.Message(5, data), "");
}

TEST(BundleTest, LookupFallsBackToChinese) {
  Bundle bundle;
  bundle.AddMessages("zh", "1: 中文一\n2: 中文二\n");
  bundle.AddMessages("en", "1: English one\n");
  // The fallback works at two levels: a missing id is looked up in "zh" for that message alone,
  // while an unknown language is replaced by "zh" as a whole.
  struct Case {
    const char* language;
    int64_t code;
    const char* message;
  } cases[] = {
      {"en", 1, "English one"},
      {"en", 2, "中文二"},       // missing in English
      {"zh", 1, "中文一"},
      {"fr", 1, "中文一"},       // not loaded
      {"EN", 1, "中文一"},       // spelled differently from the canonical tag
      {"", 1, "中文一"},
      {"en", 3, ""},            // in no file
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bundle.ForLanguage(c.language).Message(c.code, nullptr), c.message) << c.language << " " << c.code;
  }
  // The localiser reports the language it really uses, not the one asked for.
  EXPECT_EQ(bundle.ForLanguage("fr").language(), "zh");
  // Message 2 exists only in "zh", which OwnMessage does not consult.
  EXPECT_EQ(bundle.ForLanguage("en").OwnMessage("2", nullptr), "");
  EXPECT_EQ(bundle.ForLanguage("en").OwnMessage("1", nullptr), "English one");
}

TEST(BundleTest, RequestLanguage) {
  Bundle bundle;
  // Empty texts are enough to register languages. "en" goes first because the first one loaded is
  // the answer when nothing matches.
  bundle.AddMessages("en", "");
  bundle.AddMessages("ja", "");
  bundle.AddMessages("zh", "");
  struct Case {
    const char* lang, *locale, *accept, *want;
  } cases[] = {
      {"en", "zh", "ja", "en"},          // the query parameter wins
      {"", "fr", "en", "fr"},            // the header is taken as it stands
      {"", "", "", ""},
      {"", "", "ja-JP,en;q=0.5", "ja"},
      {"", "", "fr;q=0.9,en;q=0.8", "en"},
      {"", "", "fr,de", "en"},           // nothing matches: the first loaded language
  };
  // In "fr;q=0.9,en;q=0.8" the better weighted "fr" matches nothing loaded, so the choice moves on
  // to "en".
  for (const auto& c : cases) {
    EXPECT_EQ(bundle.RequestLanguage(c.lang, c.locale, c.accept), c.want) << c.lang << "|" << c.locale << "|" << c.accept;
  }
  // An unloaded language from the header gives Chinese messages.
  EXPECT_EQ(bundle.ForLanguage(bundle.RequestLanguage("", "fr", "")).language(), "zh");
}

TEST(MessageTemplateTest, FillsPlaceholdersFromData) {
  json::value data = {{"name", "pump"}, {"n", 3}, {"x", 1.5}, {"big", 1e21}, {"ok", true},
                      {"none", nullptr}, {"nested", {{"id", "d1"}}}, {"list", {1, 2}}};
  // A missing key, or a step into a value that is not an object, gives "<no value>", while a null
  // value gives "<nil>". Anything but a closed "{{.path}}" stays as written, such as a function
  // call, a name without its dot or an unclosed brace.
  const std::pair<const char*, const char*> cases[] = {
      {"no placeholders", "no placeholders"},
      {"设备[{{.name}}]不存在", "设备[pump]不存在"},
      {"{{ .n }} of {{.x}}", "3 of 1.5"},
      {"{{.big}} {{.ok}} {{.none}}", "1e+21 true <nil>"},
      {"{{.nested.id}} {{.list}}", "d1 [1,2]"},
      {"{{.missing}} {{.nested.missing}} {{.name.deeper}}", "<no value> <no value> <no value>"},
      {"{{printf \"%d\" .n}} {{name}}", "{{printf \"%d\" .n}} {{name}}"},
      {"open {{.name", "open {{.name"},
      {"{{.name}}{{.name}}", "pumppump"},
  };
  for (const auto& [text, want] : cases) {
    EXPECT_EQ(FillTemplate(text, data), want) << text;
  }
  // Null data acts like an object without keys.
  EXPECT_EQ(FillTemplate("{{.name}}", nullptr), "<no value>");
}

// The shipped message files load and give every shared code in both languages.
TEST(LocaleFilesTest, SharedCodesInEveryLanguage) {
  const char* root = std::getenv("CORE_SOURCE_DIR");
  // This must come before the folder name is built, since a std::string can't be made from a null
  // pointer.
  if (!root) SKIP_OUTSIDE_CI("CORE_SOURCE_DIR not set; ctest sets it");
  auto bundle = Bundle::LoadDir(std::string(root) + "/locales");
  std::set<std::string> langs;
  for (const auto& t : bundle->Languages()) langs.insert(t.String());
  EXPECT_TRUE(langs.count("zh"));
  EXPECT_TRUE(langs.count("en"));
  for (int64_t code : {405, 429, 500, 100010001, 100010002, 100010003, 100010004, 100020001, 100030001,
                       100030002, 100030003, 100030006, 100050041}) {
    // Find is used because Message would fall back to "zh" and hide a code missing from "en".
    for (const char* lang : {"zh", "en"}) {
      EXPECT_NE(bundle->Find(lang, std::to_string(code)), nullptr) << lang << " " << code;
    }
  }
  // Many errors share 400 and 401; an entry would replace each one's own message.
  for (const char* code : {"400", "401"}) EXPECT_EQ(bundle->Find("zh", code), nullptr) << code;
  EXPECT_EQ(bundle->ForLanguage("zh").Message(100030002, nullptr), "资源不存在");
}

}  // namespace
}  // namespace i18n
