// The six collections on every engine as one table: each operation of the design over both
// variants, the name rules, and the translation members matched literally.
#include <gtest/gtest.h>

#include "core/collection/logic_impl.h"
#include "lib/db/client_test_support.h"
#include "lib/errors/response_error.h"
#include "lib/testing/refusals.h"
#include "lib/testing/servers.h"

namespace collection::logic {
namespace {

using ::testing_support::Doc;

bool IsTranslation(const Description& d) { return &d == &Translations(); }

// A document of the collection with the name (a translation names itself inside "basic").
json::object Named(const Description& d, const std::string& name) {
  if (IsTranslation(d)) return json::object{{"basic", json::object{{"code", "c-" + name}, {"name", name}}}};
  return json::object{{"name", name}};
}

struct Refusal {
  int64_t code = 0;
  std::string field;
};

template <class F>
Refusal RefusalOf(F&& f) {
  try {
    f();
  } catch (const errors::ResponseError& e) {
    return {e.code(), e.field()};
  }
  return {};
}

class CollectionTest : public db::testing::EngineTest {
 protected:
  std::shared_ptr<Collection> Of(const Description& d) {
    return std::make_shared<Collection>(d, store::NewCollection(client_, d));
  }
  std::string Create(const Collection& records, json::object doc) {
    records.Create(c_, project_, doc);
    return std::string(doc.at("id").as_string());
  }
};

TEST_P(CollectionTest, TheDesignOverEveryCollection) {
  if (!client_) return;
  for (const Description* d : All()) {
    SCOPED_TRACE(d->group);
    auto records = Of(*d);
    const bool own = d->variant == Variant::kOwn;
    const bool tree = d == &TreeStructures();

    // Reads before the first record: the table is not there yet.
    EXPECT_EQ(records->Query(c_, project_, {}).docs.size(), 0u);
    if (tree) {
      EXPECT_EQ(records->Get(c_, project_, "x"), json::object());
    }

    json::object with_id = Named(*d, "first");
    with_id["id"] = "given";
    const std::string a = Create(*records, with_id);
    EXPECT_EQ(a, tree ? "first" : "given") << "a tree is named by its name";
    const std::string b = Create(*records, Named(*d, "second"));
    if (!tree) {
      EXPECT_EQ(b.size(), 24u);
    }

    // A taken name (a tree's clashes with the id; a translation's code is checked first).
    const int64_t taken = tree ? 100030001 : IsTranslation(*d) ? 120010005 : 120010003;
    EXPECT_EQ(RefusalOf([&] { Create(*records, Named(*d, "first")); }).code, taken);
    const Refusal blank = RefusalOf([&] { Create(*records, Named(*d, "  ")); });
    EXPECT_EQ(blank.code, 120010002);
    EXPECT_EQ(blank.field, "name");

    // A change with the record's own name passes; one without a name keeps it.
    records->Update(c_, project_, b, Named(*d, "second"));
    records->Update(c_, project_, b, json::object());
    json::object stored = records->Get(c_, project_, b);
    EXPECT_EQ(IsTranslation(*d) ? stored.at("basic").at("name") : stored.at("name"), "second");
    EXPECT_EQ(RefusalOf([&] { records->Update(c_, project_, b, Named(*d, "first")); }).code,
              IsTranslation(*d) ? 120010005 : 120010003);

    // A replace of an unknown id creates it; without a name only the own variant refuses.
    records->Replace(c_, project_, "made", Named(*d, "third"));
    EXPECT_FALSE(records->Get(c_, project_, "made").empty());
    const Refusal unnamed = RefusalOf([&] { records->Replace(c_, project_, "made", json::object()); });
    EXPECT_EQ(unnamed.code, own ? 120010002 : 0);

    // A list without a projection: the listed keys only.
    for (const auto& doc : records->Query(c_, project_, {}).docs) {
      for (const auto& [key, value] : doc) {
        EXPECT_NE(std::find(d->listed.begin(), d->listed.end(), std::string(key)), d->listed.end()) << key;
      }
    }
    EXPECT_EQ(records->Get(c_, project_, "nothing"), json::object());

    // Deletes: the shared variant reads first.
    EXPECT_EQ(RefusalOf([&] { records->Delete(c_, project_, "nothing"); }).code, own ? 0 : 100030002);
    records->Delete(c_, project_, a);
    EXPECT_EQ(records->Get(c_, project_, a), json::object());
  }
}

TEST_P(CollectionTest, ChangesReplaceObjectsWhole) {
  if (!client_) return;
  auto themes = Of(Themes());
  const std::string id = Create(*themes, Doc(R"({"name":"t","config":{"a":1,"b":2}})"));
  themes->Update(c_, project_, id, Doc(R"({"config":{"color":"red"}})"));
  EXPECT_EQ(themes->Get(c_, project_, id).at("config"), json::Parse(R"({"color":"red"})"));

  auto styles = Of(Styles());
  const std::string style = Create(*styles, Doc(R"({"name":"s","code":{},"isDark":false})"));
  const json::object read = styles->Get(c_, project_, style);
  EXPECT_FALSE(read.contains("code")) << "an empty object is stored as none";
  EXPECT_EQ(read.at("isDark"), false);

  auto scripts = Of(ScriptSettings());
  const std::string script = Create(*scripts, Doc(R"({"name":"s","content":"go"})"));
  scripts->Update(c_, project_, script, Doc(R"({"content":""})"));
  EXPECT_EQ(scripts->Get(c_, project_, script).at("content"), "go") << "an empty text keeps the stored one";
  scripts->Replace(c_, project_, script, Doc(R"({"name":"s"})"));
  EXPECT_FALSE(scripts->Get(c_, project_, script).contains("content"));

  // A translation change with "advanced" alone keeps "basic"; one without "basic" checks nothing.
  auto translations = Of(Translations());
  const std::string tr = Create(*translations, Doc(R"({"basic":{"code":"zh","name":"中文"}})"));
  Create(*translations, Doc(R"({"advanced":{"x":1}})"));
  Create(*translations, Doc(R"({"basic":{"code":7}})"));
  translations->Update(c_, project_, tr, Doc(R"({"advanced":{"k":"v"}})"));
  EXPECT_EQ(translations->Get(c_, project_, tr).at("basic").at("code"), "zh");
}

// A code or name holding the characters of a pattern matches only a translation holding
// exactly that text.
TEST_P(CollectionTest, TranslationMembersMatchLiterally) {
  if (!client_) return;
  auto translations = Of(Translations());
  const std::string specials[] = {"%", "_", ".", "*", "\""};
  for (size_t i = 0; i < std::size(specials); ++i) {
    const std::string& special = specials[i];
    SCOPED_TRACE(special);
    const std::string code = "a" + special + "b";
    const std::string probe = "a" + std::string(1, static_cast<char>('Q' + i)) + "b";  // what a pattern would match
    Create(*translations, json::object{{"basic", json::object{{"code", code}, {"name", "n" + code}}}});
    EXPECT_EQ(RefusalOf([&] { Create(*translations, json::object{{"basic", json::object{{"code", probe}}}}); }).code, 0);
    const Refusal taken = RefusalOf([&] { Create(*translations, json::object{{"basic", json::object{{"code", code}}}}); });
    EXPECT_EQ(taken.code, 120010005);
    EXPECT_EQ(taken.field, "code");
    EXPECT_EQ(RefusalOf([&] { Create(*translations, json::object{{"basic", json::object{{"name", "n" + code}}}}); }).code,
              120010003);
    EXPECT_EQ(RefusalOf([&] { Create(*translations, json::object{{"basic", json::object{{"name", "n" + probe}}}}); }).code,
              0);
  }
  EXPECT_EQ(RefusalOf([&] { Create(*translations, Doc(R"({"basic":{"code":" "}})")); }).code, 120010004);
}

DB_INSTANTIATE_ON_EVERY_ENGINE(CollectionTest);

}  // namespace
}  // namespace collection::logic
