// Golden translations: (query option, dialect) -> (SQL text, bound parameters). Every
// operator of the condition documents and every projection, grouping, order and window
// rule appears once; what callers write in requests must translate exactly so.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <variant>
#include <vector>

#include "lib/db/condition.h"
#include "lib/db/engine.h"
#include "lib/db/select.h"
#include "lib/entity/table.h"

namespace db {
namespace {

// One row stands for three assertions, one per dialect. An empty string means "derive it from
// sqlite", so a row cannot expect an empty result; none needs to, since Render puts at least " | "
// into its answer.
struct Golden {
  const char* name;
  // The order of keys matters: conditions and their parameters come out in the order in which the
  // filter names them.
  const char* query;  // the query option as JSON
  // Expected "SQL | params" per dialect. An empty postgres expectation is the sqlite one;
  // an empty mysql expectation is the sqlite one with backticks for double quotes.
  std::string sqlite;
  // Written out where PostgreSQL's functions or syntax differ: JSON paths, dates and a skip
  // without a limit. Its JSON paths yield text, so the values beside them are bound as text too:
  // 12.5 becomes '12.5' and true becomes 'true'.
  std::string postgres;
  // Written out where swapping the quotes is not enough: date functions, a skip without a limit,
  // and names that hold quote characters themselves.
  std::string mysql;
};

// Joins the statement and its parameters into one string, so that a single comparison also catches
// a value bound in the wrong place. Two parameters read "... | 1, 'a'"; without parameters the
// text still ends in " | ", as the expectations do. Texts appear in single quotes, which keeps the
// number 12.5 apart from the text '12.5'.
std::string Render(Dialect d, const char* query) {
  QueryOption q = QueryOption::FromJson(json::Parse(query));
  // BuildRead takes the table as finished SQL, so the name is quoted here, and for the same
  // dialect.
  Sql s = RenderSelect(d, BuildRead(d, QuoteIdent(d, "t"), q, {}));
  std::string params;
  for (const auto& p : s.params) params += (params.empty() ? "" : ", ") + ParamText(p);
  return s.text + " | " + params;
}

// A plain swap of characters over the whole string, parameters included. It cannot serve a row
// whose names hold quotes: the name a"b is "a""b" on SQLite, which would turn into `a``b`, while
// MySQL writes `a"b`. Such a row must state its mysql text.
std::string Backticks(std::string s) {
  for (auto& c : s) {
    if (c == '"') c = '`';
  }
  return s;
}

// Some rows pin results that an operator's name does not suggest. In "^both$" the caret anchors
// the start and the dollar stays in the pattern, giving 'both$%'; "$" alone gives '%', and an
// empty pattern adds no condition. An empty list becomes in (NULL), which is true for no row, and
// by SQL's rules for null neither is not in (NULL). A skip without a limit needs a LIMIT on SQLite
// and MySQL, since neither takes OFFSET alone, so SQLite gets -1 and MySQL the largest unsigned
// 64-bit number.
const std::vector<Golden> kGolden = {
    // Plain values, lists and null.
    {"plain value", R"({"filter":{"status":1}})", R"(SELECT * FROM "t" WHERE "status" = ? | 1)", "", ""},
    {"plain text and null", R"({"filter":{"name":"a","gone":null}})",
     R"(SELECT * FROM "t" WHERE "name" = ? AND "gone" IS NULL | 'a')", "", ""},
    {"plain list without repeats", R"({"filter":{"id":[1,1,2]}})", R"(SELECT * FROM "t" WHERE "id" in (?,?) | 1, 2)",
     "", ""},
    {"empty plain list", R"({"filter":{"id":[]}})", R"(SELECT * FROM "t" WHERE "id" in (NULL) | )", "", ""},
    // Comparison operators.
    {"eq ne gt gte lt lte",
     R"({"filter":{"a":{"$eq":1},"b":{"$ne":2},"c":{"$gt":3},"d":{"$gte":4},"e":{"$lt":5},"f":{"$lte":6}}})",
     R"(SELECT * FROM "t" WHERE "a" = ? AND "b" != ? AND "c" > ? AND "d" >= ? AND "e" < ? AND "f" <= ? | 1, 2, 3, 4, 5, 6)",
     "", ""},
    {"eq and ne with null", R"({"filter":{"a":{"$eq":null},"b":{"$ne":null}}})",
     R"(SELECT * FROM "t" WHERE "a" is null AND "b" is not NULL | )", "", ""},
    {"range on one field", R"({"filter":{"n":{"$gt":10,"$lt":20}}})",
     R"(SELECT * FROM "t" WHERE "n" > ? AND "n" < ? | 10, 20)", "", ""},
    // Membership.
    {"in and nin", R"({"filter":{"a":{"$in":[1,1,2]},"b":{"$nin":["x"]}}})",
     R"(SELECT * FROM "t" WHERE "a" in (?,?) AND "b" not in (?) | 1, 2, 'x')", "", ""},
    {"empty in and nin", R"({"filter":{"a":{"$in":[]},"b":{"$nin":[]}}})",
     R"(SELECT * FROM "t" WHERE "a" in (NULL) AND "b" not in (NULL) | )", "", ""},
    {"in with a single value adds nothing", R"({"filter":{"a":{"$in":"x"},"b":{"$nin":null}}})",
     R"(SELECT * FROM "t" | )", "", ""},
    // LIKE patterns.
    {"regex contains, anchored start and end",
     R"({"filter":{"a":{"$regex":"mid"},"b":{"$regex":"^pre"},"c":{"$regex":"suf$"},"d":{"$regex":"^both$"}}})",
     R"(SELECT * FROM "t" WHERE "a" like ? AND "b" like ? AND "c" like ? AND "d" like ? | '%mid%', 'pre%', '%suf', 'both$%')",
     "", ""},
    {"regex caret alone, dollar alone, empty", R"({"filter":{"a":{"$regex":"^"},"b":{"$regex":"$"},"c":{"$regex":""}}})",
     R"(SELECT * FROM "t" WHERE "a" like ? AND "b" like ? | '^%', '%')", "", ""},
    {"regex with a number", R"({"filter":{"a":{"$regex":12}}})", R"(SELECT * FROM "t" WHERE "a" like ? | '%12%')", "",
     ""},
    {"status beside a caret regex", R"({"filter":{"status":1,"name":{"$regex":"^ab"}}})",
     R"(SELECT * FROM "t" WHERE "status" = ? AND "name" like ? | 1, 'ab%')", "", ""},
    // Existence.
    {"exists", R"({"filter":{"a":{"$exists":true},"b":{"$exists":false},"c":{"$exists":"yes"}}})",
     R"(SELECT * FROM "t" WHERE "a" is not null AND "b" is null | )", "", ""},
    // Groups.
    {"or beside a key", R"({"filter":{"$or":[{"a":1},{"b":2,"c":3}],"d":4}})",
     R"(SELECT * FROM "t" WHERE ("a" = ? OR ("b" = ? AND "c" = ?)) AND "d" = ? | 1, 2, 3, 4)", "", ""},
    {"or with an empty first element", R"({"filter":{"$or":[{},{"a":1},{"b":{"$gt":2}}]}})",
     R"(SELECT * FROM "t" WHERE ("a" = ? OR "b" > ?) | 1, 2)", "", ""},
    {"empty or and and", R"({"filter":{"$or":[],"$and":[]}})", R"(SELECT * FROM "t" | )", "", ""},
    {"and of documents", R"({"filter":{"$and":[{"a":{"$gte":1}},{"a":{"$lt":5}}]}})",
     R"(SELECT * FROM "t" WHERE ("a" >= ? AND "a" < ?) | 1, 5)", "", ""},
    {"or of one document is plain equality", R"({"filter":{"$or":{"a":1,"b":[2,3],"c":null}}})",
     R"(SELECT * FROM "t" WHERE ("a" = ? AND "b" IN (?,?) AND "c" IS NULL) | 1, 2, 3)", "", ""},
    // Negation.
    {"not of a range is one OR group", R"({"filter":{"status":1,"createTime":{"$not":{"$gte":"a","$lt":"b"}}}})",
     R"(SELECT * FROM "t" WHERE "status" = ? AND ("createTime" < ? OR "createTime" >= ?) | 1, 'a', 'b')", "", ""},
    {"not of gt and lte", R"({"filter":{"n":{"$not":{"$gt":1,"$lte":9}}}})",
     R"(SELECT * FROM "t" WHERE ("n" <= ? OR "n" > ?) | 1, 9)", "", ""},
    {"not of regex and in", R"({"filter":{"a":{"$not":{"$regex":"^x"}},"b":{"$not":{"$in":[1,2]}},"c":{"$not":{"$in":3}}}})",
     R"(SELECT * FROM "t" WHERE "a" not like ? AND "b" not in (?,?) AND "c" != ? | 'x%', 1, 2, 3)", "", ""},
    {"not of a plain value and a list", R"({"filter":{"a":{"$not":5},"b":{"$not":[1,2]}}})",
     R"(SELECT * FROM "t" WHERE "a" != ? AND "b" not in (?,?) | 5, 1, 2)", "", ""},
    {"not with an unknown operator adds nothing", R"({"filter":{"a":{"$not":{"$eq":1}}}})",
     R"(SELECT * FROM "t" | )", "", ""},
    // Documents without operators and unsupported forms.
    {"inner key that is no operator compares the outer field", R"({"filter":{"a":{"b":1}}})",
     R"(SELECT * FROM "t" WHERE "a" = ? | 1)", "", ""},
    {"unknown operator", R"({"filter":{"a":{"$size":1}}})", R"(SELECT * FROM "t" WHERE "a" = ? | 1)", "", ""},
    // JSON paths.
    {"dotted equality", R"({"filter":{"setting.ip":"10.0.0.1"}})",
     R"(SELECT * FROM "t" WHERE JSON_EXTRACT("setting",?) = ? | '$.ip', '10.0.0.1')",
     R"(SELECT * FROM "t" WHERE json_extract_path_text("setting"::json,?) = ? | 'ip', '10.0.0.1')", ""},
    {"dotted number and boolean", R"({"filter":{"s.a.b":12.5,"s.on":true}})",
     R"(SELECT * FROM "t" WHERE JSON_EXTRACT("s",?) = ? AND JSON_EXTRACT("s",?) = true | '$.a.b', 12.5, '$.on')",
     R"(SELECT * FROM "t" WHERE json_extract_path_text("s"::json,?,?) = ? AND json_extract_path_text("s"::json,?) = ? | 'a', 'b', '12.5', 'on', 'true')",
     ""},
    {"dotted list and eq", R"({"filter":{"s.k":["x","y"],"s.m":{"$eq":1}}})",
     R"(SELECT * FROM "t" WHERE (JSON_EXTRACT("s",?) = ? OR JSON_EXTRACT("s",?) = ?) AND JSON_EXTRACT("s",?) = ? | '$.k', 'x', '$.k', 'y', '$.m', 1)",
     R"(SELECT * FROM "t" WHERE (json_extract_path_text("s"::json,?) = ? OR json_extract_path_text("s"::json,?) = ?) AND json_extract_path_text("s"::json,?) = ? | 'k', 'x', 'k', 'y', 'm', '1')",
     ""},
    {"dotted name under another operator is one column", R"({"filter":{"s.k":{"$gt":1}}})",
     R"(SELECT * FROM "t" WHERE "s.k" > ? | 1)", "", ""},
    // Time values: the service's time text under a time column.
    {"time range", R"({"filter":{"createTime":{"$gte":"2024-01-01 00:00:00","$lt":"2024-01-02 00:00:00"}}})",
     R"(SELECT * FROM "t" WHERE strftime('%Y-%m-%d %H:%M:%S',"createTime") >= ? AND strftime('%Y-%m-%d %H:%M:%S',"createTime") < ? | '2024-01-01 00:00:00', '2024-01-02 00:00:00')",
     R"(SELECT * FROM "t" WHERE "createTime" >= ? AND "createTime" < ? | '2024-01-01 00:00:00', '2024-01-02 00:00:00')",
     R"(SELECT * FROM `t` WHERE DATE_FORMAT(`createTime`,'%Y-%m-%d %H:%i:%s') >= ? AND DATE_FORMAT(`createTime`,'%Y-%m-%d %H:%i:%s') < ? | '2024-01-01 00:00:00', '2024-01-02 00:00:00')"},
    {"time text under another column is a text", R"({"filter":{"name":{"$gte":"2024-01-01 00:00:00"}}})",
     R"(SELECT * FROM "t" WHERE "name" >= ? | '2024-01-01 00:00:00')", "", ""},
    // Quoting of names that hold quote characters.
    {"quotes inside names", R"({"filter":{"a\"b":1,"c`d":2}})",
     R"(SELECT * FROM "t" WHERE "a""b" = ? AND "c`d" = ? | 1, 2)", "",
     R"(SELECT * FROM `t` WHERE `a"b` = ? AND `c``d` = ? | 1, 2)"},
    // Projection, distinct, sorting and paging.
    {"projection keeps keys mapped to 0, drops the empty key", R"({"project":{"a":1,"b":0,"":1}})",
     R"(SELECT "a","b" FROM "t" | )", "", ""},
    {"distinct", R"({"distinct":{"a":1,"b":1}})", R"(SELECT DISTINCT "a","b" FROM "t" | )", "", ""},
    {"projection replaces the distinct list", R"({"distinct":{"a":1},"project":{"b":1}})",
     R"(SELECT DISTINCT "b" FROM "t" | )", "", ""},
    {"sort and sorts in order", R"({"sort":{"a":1,"b":-1,"c":0},"sorts":[{"d":-1},{"e":1}]})",
     R"(SELECT * FROM "t" ORDER BY "a" asc,"b" desc,"d" desc,"e" asc | )", "", ""},
    {"skip and limit", R"({"skip":20,"limit":10})", R"(SELECT * FROM "t" LIMIT 10 OFFSET 20 | )", "", ""},
    {"limit alone, zero", R"({"limit":0})", R"(SELECT * FROM "t" LIMIT 0 | )", "", ""},
    {"skip alone is applied", R"({"skip":20})", R"(SELECT * FROM "t" LIMIT -1 OFFSET 20 | )",
     R"(SELECT * FROM "t" OFFSET 20 | )", R"(SELECT * FROM `t` LIMIT 18446744073709551615 OFFSET 20 | )"},
    {"negative limit and skip zero", R"({"limit":-1,"skip":0})", R"(SELECT * FROM "t" | )", "", ""},
    // Aggregates and groups.
    {"count of rows", R"({"groupFields":{"n":{"$count":1}},"project":{"x":1}})",
     R"(SELECT count(1) AS "n" FROM "t" | )", "", ""},
    {"every aggregate",
     R"({"groupFields":{"a":{"$avg":"$v"},"s":{"$sum":"$v"},"mx":{"$max":"$v"},"l":{"$last":"$v"},"mn":{"$min":"$v"},"f":{"$first":"$v"},"inner":{"$sum":{"$max":"$v"}},"bad":{"$push":"$v"},"skip":1}})",
     R"(SELECT avg("v") AS "a",sum("v") AS "s",max("v") AS "mx",max("v") AS "l",min("v") AS "mn",min("v") AS "f",max("$v") AS "inner" FROM "t" | )",
     "", ""},
    {"group by a column", R"({"groupBy":{"g":"$kind","h":""},"groupFields":{"n":{"$count":1}}})",
     R"(SELECT count(1) AS "n","kind" AS "g","h" FROM "t" GROUP BY "kind","h" | )", "", ""},
    {"group by text is quoted", R"({"groupBy":{"g":"a;drop"},"project":{"x y":1}})",
     R"(SELECT "x y","a;drop" AS "g" FROM "t" GROUP BY "a;drop" | )", "", ""},
    {"date parts",
     R"({"groupBy":{"h":{"$hour":"$ts"},"w":{"$week":"$ts"},"m":{"$month":"$ts"},"i":{"$minute":"$ts"},"dw":{"$dayOfWeek":"$ts"},"dy":{"$dayOfYear":"$ts"},"dm":{"$dayOfMonth":"$ts"},"no":{"$year":"$ts"}}})",
     R"(SELECT strftime('%H',"ts") AS "h",strftime('%W',"ts") AS "w",strftime('%m',"ts") AS "m",strftime('%M',"ts") AS "i",strftime('%w',"ts") AS "dw",strftime('%m-%d',"ts") AS "dy",strftime('%d',"ts") AS "dm" FROM "t" GROUP BY "h","w","m","i","dw","dy","dm" ORDER BY "h" asc | )",
     R"(SELECT to_char("ts",'HH24') AS "h",to_char("ts",'WW') AS "w",to_char("ts",'MM') AS "m",to_char("ts",'MI') AS "i",to_char("ts",'D') AS "dw",to_char("ts",'MM-DD') AS "dy",to_char("ts",'DD') AS "dm" FROM "t" GROUP BY "h","w","m","i","dw","dy","dm" ORDER BY "h" asc | )",
     R"(SELECT DATE_FORMAT(`ts`,'%H') AS `h`,DATE_FORMAT(`ts`,'%U') AS `w`,DATE_FORMAT(`ts`,'%m') AS `m`,DATE_FORMAT(`ts`,'%i') AS `i`,DATE_FORMAT(`ts`,'%w') AS `dw`,DATE_FORMAT(`ts`,'%m-%d') AS `dy`,DATE_FORMAT(`ts`,'%d') AS `dm` FROM `t` GROUP BY `h`,`w`,`m`,`i`,`dw`,`dy`,`dm` ORDER BY `h` asc | )"},
    {"every dateToString format",
     R"({"groupBy":{"y":{"$dateToString":{"format":"%Y","date":"$ts"}},"yw":{"$dateToString":{"format":"%Y-%V","date":"$ts"}},"ym":{"$dateToString":{"format":"%Y-%m","date":"$ts"}},"d":{"$dateToString":{"format":"%Y-%m-%d","date":"$ts"}},"mi":{"$dateToString":{"format":"%Y-%m-%dT%H:%M:00","date":"$ts"}},"hr":{"$dateToString":{"format":"%Y-%m-%dT%H:00:00","date":"$ts"}},"bad":{"$dateToString":{"format":"%s","date":"$ts"}}},"sort":{"d":-1}})",
     R"(SELECT strftime('%Y',"ts") AS "y",strftime('%Y-%W',"ts") AS "yw",strftime('%Y-%m',"ts") AS "ym",strftime('%Y-%m-%d',"ts") AS "d",strftime('%Y-%m-%d %H:%M:00',"ts") AS "mi",strftime('%Y-%m-%d %H:00:00',"ts") AS "hr" FROM "t" GROUP BY "y","yw","ym","d","mi","hr" ORDER BY "d" desc | )",
     R"(SELECT to_char("ts",'YYYY') AS "y",to_char("ts",'YYYY-WW') AS "yw",to_char("ts",'YYYY-MM') AS "ym",to_char("ts",'YYYY-MM-DD') AS "d",to_char("ts",'YYYY-MM-DD HH24:MI:00') AS "mi",to_char("ts",'YYYY-MM-DD HH24:00:00') AS "hr" FROM "t" GROUP BY "y","yw","ym","d","mi","hr" ORDER BY "d" desc | )",
     R"(SELECT DATE_FORMAT(`ts`,'%Y') AS `y`,DATE_FORMAT(`ts`,'%Y-%U') AS `yw`,DATE_FORMAT(`ts`,'%Y-%m') AS `ym`,DATE_FORMAT(`ts`,'%Y-%m-%d') AS `d`,DATE_FORMAT(`ts`,'%Y-%m-%d %H:%i:00') AS `mi`,DATE_FORMAT(`ts`,'%Y-%m-%d %H:00:00') AS `hr` FROM `t` GROUP BY `y`,`yw`,`ym`,`d`,`mi`,`hr` ORDER BY `d` desc | )"},
    {"default group order comes before caller sorts", R"({"groupBy":{"d":{"$dateToString":{"format":"%Y","date":"$ts"}}},"sorts":[{"x":-1}]})",
     R"(SELECT strftime('%Y',"ts") AS "d" FROM "t" GROUP BY "d" ORDER BY "d" asc,"x" desc | )",
     R"(SELECT to_char("ts",'YYYY') AS "d" FROM "t" GROUP BY "d" ORDER BY "d" asc,"x" desc | )",
     R"(SELECT DATE_FORMAT(`ts`,'%Y') AS `d` FROM `t` GROUP BY `d` ORDER BY `d` asc,`x` desc | )"},
};

// Each row runs in all three dialects, even where only sqlite is written out, so a change meant
// for one dialect shows when it reaches another. EXPECT rather than ASSERT lets the loop go on,
// and one run names every row that fails.
TEST(TranslateGolden, EveryRuleInEveryDialect) {
  for (const auto& g : kGolden) {
    const std::string pg = g.postgres.empty() ? g.sqlite : g.postgres;
    const std::string my = g.mysql.empty() ? Backticks(g.sqlite) : g.mysql;
    EXPECT_EQ(Render(Dialect::kSQLite, g.query), g.sqlite) << g.name;
    EXPECT_EQ(Render(Dialect::kPostgres, g.query), pg) << g.name;
    EXPECT_EQ(Render(Dialect::kMySQL, g.query), my) << g.name;
  }
}

// The read of a model's table: only "$dateToString" groups, a date cast on PostgreSQL,
// "%Y-%u" weeks on MySQL, no default order, no DISTINCT, and its own time columns.
TEST(TranslateGolden, DescribedTableRead) {
  // The map takes the place of the rule by column name: in the golden rows createTime is wrapped
  // in a date function, while here its empty format leaves it bare, and "at" is wrapped because it
  // has a format.
  const util::timeword::ColumnFormats columns = {{"at", "yyyy-MM-dd HH:mm:ss"}, {"createTime", ""}};
  auto render = [&](Dialect d, const char* query) {
    QueryOption q = QueryOption::FromJson(json::Parse(query));
    ReadOptions opts;
    opts.described = true;
    // Only a pointer is handed over, so the map has to live until the plan is built.
    opts.columns = &columns;
    Sql s = RenderSelect(d, BuildRead(d, QuoteIdent(d, "t"), q, opts));
    std::string params;
    for (const auto& p : s.params) params += (params.empty() ? "" : ", ") + ParamText(p);
    return s.text + " | " + params;
  };
  // One query mixes what a described read keeps with what it drops. The group "w" is a
  // $dateToString and stays, "h" with its $hour vanishes from both the columns and the GROUP BY,
  // "k" is a plain column and stays, and the distinct list leaves no trace. The golden rows would
  // also add ORDER BY on the first date group; here none follows.
  const char* group = R"({"groupBy":{"w":{"$dateToString":{"format":"%Y-%V","date":"$at"}},"h":{"$hour":"$at"},"k":"$kind"},"distinct":{"x":1}})";
  // The format "%Y-%V" gives '%Y-%u' here but '%Y-%U' in the golden rows. On MySQL %u starts the
  // week on Monday and %U on Sunday, so a Sunday closes a week in one read and opens one in the
  // other.
  EXPECT_EQ(render(Dialect::kMySQL, group),
            "SELECT DATE_FORMAT(`at`,'%Y-%u') AS `w`,`kind` AS `k` FROM `t` GROUP BY `w`,`kind` | ");
  EXPECT_EQ(render(Dialect::kPostgres, group),
            R"(SELECT to_char("at"::DATE,'YYYY-WW') AS "w","kind" AS "k" FROM "t" GROUP BY "w","kind" | )");
  EXPECT_EQ(render(Dialect::kSQLite, group),
            R"(SELECT strftime('%Y-%W',"at") AS "w","kind" AS "k" FROM "t" GROUP BY "w","kind" | )");
  // A described time column compares as a time; a described column without a format not.
  const char* times = R"({"filter":{"at":{"$gt":"2024-01-01 00:00:00"},"createTime":{"$gt":"2024-01-01 00:00:00"}}})";
  // The same time text is bound for both columns and only the left side differs: DATE_FORMAT turns
  // "at" into a text of the same layout as the bound value, so the two compare as texts.
  EXPECT_EQ(render(Dialect::kMySQL, times),
            "SELECT * FROM `t` WHERE DATE_FORMAT(`at`,'%Y-%m-%d %H:%i:%s') > ? AND `createTime` > ? | "
            "'2024-01-01 00:00:00', '2024-01-01 00:00:00'");
}

// A column whose index leaves out the rows without a value (SQLite's partial index): an
// equality with texts that hold one also states the index's condition, which the planner
// needs to take the index; any other condition, and the other engines, are left as they are.
TEST(TranslateGolden, EqualitiesStateTheConditionOfAnIndexSkippingEmptyValues) {
  // The index on "board" skips empty values and the one on "kind" does not, so the cases show that
  // the extra condition follows the index and not the mere fact of being indexed.
  entity::TableDesc table;
  table.columns = {{.name = "id"}, {.name = "board"}, {.name = "kind"}};
  table.indexes = {{.name = "ix_board", .columns = {{.name = "board"}}, .skips_empty = true},
                   {.name = "ix_kind", .columns = {{.name = "kind"}}}};
  // Takes the filter alone and wraps it: {"board":"b1"} becomes {"filter":{"board":"b1"}}. Only
  // the text is returned, since the extra condition is a constant and binds no parameter.
  auto render = [&](Dialect d, const char* filter) {
    QueryOption q = QueryOption::FromJson(json::Parse(std::string(R"({"filter":)") + filter + "}"));
    ReadOptions opts;
    // The translator learns of the index from this description; the golden rows pass none and get
    // no extra condition.
    opts.record_type = &table;
    return RenderSelect(d, BuildConditions(d, QuoteIdent(d, "t"), q, opts)).text;
  };
  // SQLite takes a partial index only when the query's WHERE implies the index's own, and "board"
  // = ? does not tell the planner that the bound value is not empty. Stating it removes no row,
  // because a column equal to 'b1' is not empty anyway. With ["b1",""] it would lose the rows
  // holding the empty text, which is why such a list must stay without it.
  const std::string hint = R"( AND "board" <> '')";
  // In the $or case the extra condition stands right beside its own equality. AND binds tighter
  // than OR, so it narrows the "board" branch alone and rows found by "kind" keep an empty board.
  // The negated forms go without it for a like reason: a row with an empty board satisfies $ne
  // "b1" and must still be found.
  struct Case {
    const char* filter;
    std::string where;  // after "SELECT * FROM "t" WHERE "
  } cases[] = {
      {R"({"board":"b1"})", R"("board" = ?)" + hint},
      {R"({"board":{"$eq":"b1"}})", R"("board" = ?)" + hint},
      {R"({"board":["b1","b2"]})", R"("board" in (?,?))" + hint},
      {R"({"board":{"$in":["b1"]}})", R"("board" in (?))" + hint},
      {R"({"$or":[{"kind":"k"},{"board":"b1"}]})", R"(("kind" = ? OR "board" = ?)" + hint + ")"},
      {R"({"$and":{"board":"b1","kind":"k"}})", R"(("board" = ?)" + hint + R"( AND "kind" = ?))"},
      // The empty text, lists holding it, other values and other operators keep their form.
      {R"({"board":""})", R"("board" = ?)"},
      {R"({"board":["b1",""]})", R"("board" in (?,?))"},
      {R"({"board":[]})", R"("board" in (NULL))"},
      {R"({"board":null})", R"("board" IS NULL)"},
      {R"({"board":7})", R"("board" = ?)"},
      {R"({"board":{"$ne":"b1"}})", R"("board" != ?)"},
      {R"({"board":{"$nin":["b1"]}})", R"("board" not in (?))"},
      {R"({"board":{"$not":{"$in":["b1"]}}})", R"("board" not in (?))"},
      {R"({"board":{"$regex":"b"}})", R"("board" like ?)"},
      {R"({"kind":"k"})", R"("kind" = ?)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(render(Dialect::kSQLite, c.filter), R"(SELECT * FROM "t" WHERE )" + c.where) << c.filter;
  }
  // These two engines index every row whatever skips_empty says, so there is no index condition
  // for a planner to match.
  EXPECT_EQ(render(Dialect::kPostgres, R"({"board":"b1"})"), R"(SELECT * FROM "t" WHERE "board" = ?)");
  EXPECT_EQ(render(Dialect::kMySQL, R"({"board":"b1"})"), "SELECT * FROM `t` WHERE `board` = ?");
}

// The word means "today" and becomes a half-open range, from midnight up to an excluded end. The
// bounds depend on the clock, so the test pins the text, the order of the bounds and the midnight
// start, but no date.
TEST(TranslateGolden, TimeWordsBecomeARange) {
  QueryOption q = QueryOption::FromJson(json::Parse(R"({"filter":{"createTime":"今天"}})"));
  Sql s = RenderSelect(Dialect::kMySQL, BuildRead(Dialect::kMySQL, "`t`", q, {}));
  EXPECT_EQ(s.text,
            "SELECT * FROM `t` WHERE DATE_FORMAT(`createTime`,'%Y-%m-%d %H:%i:%s') >= ? AND "
            "DATE_FORMAT(`createTime`,'%Y-%m-%d %H:%i:%s') < ?");
  // ASSERT, because the lines below index both parameters.
  ASSERT_EQ(s.params.size(), 2u);
  // Time texts that run from year to second sort like the times they name, so comparing the
  // strings compares the times.
  EXPECT_LT(std::get<std::string>(s.params[0]), std::get<std::string>(s.params[1]));
  // Position 11 lies just past the date and the space: "2024-01-01 " has eleven characters.
  EXPECT_EQ(std::get<std::string>(s.params[0]).substr(11), "00:00:00");
}

// Builds the same plan as a read and hands it to RenderCount, so a count starts from the
// conditions, groups and distinct keys of the rows it counts.
std::string CountText(Dialect d, const char* query) {
  QueryOption q = QueryOption::FromJson(json::Parse(query));
  SelectPlan plan = BuildRead(d, QuoteIdent(d, "t"), q, {});
  return RenderCount(d, plan).text;
}

// The plan decides the form. Without groups or distinct keys the rows are counted directly, and
// the limit and sort play no part: with a limit of 5 the answer is still the full number of
// matches. Groups go through a subquery, since count(*) beside GROUP BY would answer once per
// group. Two distinct keys do as well: the rows (1,1), (1,2), (1,1) count as 2. The subquery
// carries a name because MySQL refuses a derived table without one.
TEST(TranslateGolden, CountsOfRowsGroupsAndDistinctTuples) {
  struct Case {
    const char* query;
    const char* count;
  } cases[] = {
      {R"({"filter":{"a":1},"limit":5,"sort":{"a":1}})", R"(SELECT count(*) FROM "t" WHERE "a" = ?)"},
      {R"({"groupBy":{"g":"$k"}})", R"(SELECT count(*) FROM (SELECT 1 FROM "t" GROUP BY "k") AS count_rows)"},
      {R"({"distinct":{"a":1}})", R"(SELECT count(DISTINCT "a") FROM "t")"},
      // Several distinct keys count the distinct tuples, not the rows.
      {R"({"distinct":{"a":1,"b":1}})", R"(SELECT count(*) FROM (SELECT DISTINCT "a","b" FROM "t") AS count_rows)"},
  };
  for (const auto& c : cases) EXPECT_EQ(CountText(Dialect::kSQLite, c.query), c.count) << c.query;
}

// A name counts as quoted already only if the quotes inside its outer pair are doubled. `a``b`
// therefore passes unchanged, while "a"b" has a lone quote inside: its outer quotes are taken as
// part of the name, all three are doubled and a new pair goes around, giving """a""b""". Otherwise
// the lone quote would end the identifier early. A dot or a space does not split a name.
TEST(TranslateNames, QuotingIsIdempotentAndDoublesQuotes) {
  struct Case {
    Dialect d;
    const char* in;
    const char* out;
  } cases[] = {
      {Dialect::kMySQL, "a`b", "`a``b`"},     {Dialect::kMySQL, "`a``b`", "`a``b`"},
      {Dialect::kPostgres, "a\"b", "\"a\"\"b\""}, {Dialect::kPostgres, "\"ab\"", "\"ab\""},
      {Dialect::kSQLite, "a.b c", "\"a.b c\""},  {Dialect::kPostgres, "\"a\"b\"", "\"\"\"a\"\"b\"\"\""},
  };
  for (const auto& c : cases) EXPECT_EQ(GetField(c.d, c.in), c.out) << c.in;
}

// Here the path is written into the statement as literals, where the golden rows bind it to
// placeholders, so the escaping has to be right for each engine. On PostgreSQL each step of the
// path is an SQL string of its own, and the quote in b'c is doubled.
TEST(TranslateNames, JsonFilterPerDialect) {
  EXPECT_EQ(ConditionTranslator(Dialect::kPostgres).JsonFilter("s.a.b'c"),
            R"(json_extract_path_text("s"::json,'a','b''c'))");
  // On MySQL the steps form one JSON path inside an SQL string, so a quote is escaped twice: b"c
  // becomes b\"c for the path, and the backslash is doubled for the string, giving b\\"c.
  EXPECT_EQ(ConditionTranslator(Dialect::kMySQL).JsonFilter("s.a.b\"c"), R"(JSON_EXTRACT(`s`,'$."a"."b\\"c"'))");
  // Control characters escaped, "<" and "&" as they are: the engines read only those forms.
  EXPECT_EQ(ConditionTranslator(Dialect::kMySQL).JsonFilter("s.a\nb.c<&d"), R"(JSON_EXTRACT(`s`,'$."a\\nb"."c<&d"'))");
  // A name without a dot has no path and comes back as it went in, not even quoted.
  EXPECT_EQ(ConditionTranslator(Dialect::kSQLite).JsonFilter("plain"), "plain");
}

// Five question marks go in and two are numbered: those inside a double-quoted name, a backticked
// name and a string literal are no placeholders. Numbering one of them would push e past $2 and
// break the match with the bound values.
TEST(TranslateNames, DriverPlaceholdersSkipQuotedText) {
  EXPECT_EQ(DriverText(R"(SELECT "a?" FROM `b?` WHERE c = ? AND d = '?' AND e = ?)"),
            R"(SELECT "a?" FROM `b?` WHERE c = $1 AND d = '?' AND e = $2)");
}

}  // namespace
}  // namespace db

namespace db {
namespace {

// Strict mode: each form that adds no condition is reported, the translation itself is
// the default one; documents whose every form translates report nothing.
TEST(TranslateStrict, ReportsEveryDroppedForm) {
  // Reports run from the inside out. For {"$or":[{"a":{"$in":5}}]} the $in that is no list comes
  // first, then the element left without a condition, then the $or left without elements. The
  // lists are compared whole, so a change in the order of reports fails as a change in wording
  // does.
  const struct {
    const char* filter;
    // Empty when nothing is reported. An empty list on a plain column belongs there, since it
    // still writes in (NULL); on a dotted path such as s.a the list becomes one comparison per
    // value, so an empty one writes nothing and the group around it is reported.
    std::vector<std::string> dropped;
  } cases[] = {
      {R"({"a":1,"b":{"$in":[1]},"$or":[{"c":2},{"d":{"$gt":1}}],"e":[],"f":{"$regex":""}})", {}},
      {R"({"$and":{"a":1}})", {}},
      {R"({"$or":"x"})", {"$or: neither a list nor a document"}},
      {R"({"$and":7})", {"$and: neither a list nor a document"}},
      {R"({"$or":[]})", {"$or: no condition"}},
      {R"({"$or":[{}]})", {"$or: an element that adds no condition", "$or: no condition"}},
      {R"({"$or":[{"a":1},5]})", {"$or: an element that is not a document"}},
      {R"({"$or":{}})", {"$or: an empty document"}},
      {R"({"a":{"$in":"x"}})", {"a: $in is not a list"}},
      {R"({"a":{"$nin":3}})", {"a: $nin is not a list"}},
      {R"({"a":{"$exists":1}})", {"a: $exists is not a boolean"}},
      {R"({"a":{}})", {"a: an empty document"}},
      {R"({"a":{"$not":{"$eq":1}}})", {"a: $not with $eq", "a: $not that adds no condition"}},
      {R"({"a":{"$not":{"$regex":""}}})", {"a: $not with an empty $regex", "a: $not that adds no condition"}},
      {R"({"$or":[{"a":{"$in":5}}]})",
       {"a: $in is not a list", "$or: an element that adds no condition", "$or: no condition"}},
      // Conditions that "$not" adds beside its alternatives, and dotted paths, count as
      // conditions of the group around them.
      {R"({"$or":[{"a":{"$not":{"$in":[1]}}},{"b":{"$not":{"$regex":"x","$eq":1}}}]})", {"b: $not with $eq"}},
      {R"({"$and":[{"s.a":[1,2]},{"s.b":3}]})", {}},
      {R"({"$or":[{"s.a":[]}]})", {"$or: an element that adds no condition", "$or: no condition"}},
  };
  for (const auto& tc : cases) {
    const json::object filter = json::Parse(tc.filter).as_object();
    // The report does not depend on the dialect: it is asked for SQLite here and for PostgreSQL
    // below, and both must equal the same list.
    EXPECT_EQ(DroppedForms(Dialect::kSQLite, filter), tc.dropped) << tc.filter;
    // The report changes nothing of what is written, and the writing walk reports what
    // the walk that only checks does.
    std::vector<std::string> reported;
    // The second translator has no list to report to and supplies the text to compare with. The
    // first fills the vector while it translates, so the vector is checked only afterwards.
    EXPECT_EQ(ConditionTranslator(Dialect::kPostgres).ReportDropped(&reported).Translate(filter).text,
              ConditionTranslator(Dialect::kPostgres).Translate(filter).text)
        << tc.filter;
    EXPECT_EQ(reported, tc.dropped) << tc.filter;
  }
}

// Elements are equal only if both kind and value agree, so "1", 1 and 1.0 all stay, while arrays
// and objects are compared by content. The first occurrence keeps its place, which fixes the order
// of the bound values.
TEST(TranslateLists, DistinctKeepsFirstOccurrencesInOrder) {
  struct Case {
    const char* list;
    const char* want;
  } cases[] = {
      {R"(["b", "a", "b", "c", "a"])", R"(["b", "a", "c"])"},
      // A text never equals a number of the same digits, nor null the text "null".
      {R"(["1", 1, 1.0, "1", null, "null", null, 2])", R"(["1", 1, 1.0, null, "null", 2])"},
      {R"([[1], {"a": 1}, [1], {"a": 1}, ""])", R"([[1], {"a": 1}, ""])"},
      {R"([])", R"([])"},
      // Past eight elements texts are looked up in a set, the other kinds still compared.
      {R"(["a", 1, "b", "1", 1, "a", null, "c", "d", [1], "e", "b", null, [1], 2.5, "f", 1])",
       R"(["a", 1, "b", "1", null, "c", "d", [1], "e", 2.5, "f"])"},
  };
  for (const auto& c : cases) {
    const auto got = Distinct(json::Parse(c.list).as_array());
    // Comparing whole arrays checks order and length as well as membership.
    EXPECT_EQ(json::value(json::array(got.begin(), got.end())), json::Parse(c.want)) << c.list;
  }
  // A list longer than what the set keeps on the stack: each id once, in first order, and
  // the statement binds exactly those.
  json::array ids, want;
  // The 3000 entries run through the 1200 ids twice and then once more up to id-599, so each id
  // occurs at least twice and its repeats lie 1200 places apart.
  for (int i = 0; i < 3000; ++i) ids.push_back(json::string("id-" + std::to_string(i % 1200)));
  for (int i = 0; i < 1200; ++i) want.push_back(json::string("id-" + std::to_string(i)));
  const auto got = Distinct(ids);
  EXPECT_EQ(json::value(json::array(got.begin(), got.end())), json::value(want));
  // The same list under $in shows that the translator removes repeats before it writes: otherwise
  // 3000 values would be bound.
  const Sql sql = ConditionTranslator(Dialect::kSQLite).Translate(json::object{{"id", json::object{{"$in", ids}}}});
  // ASSERT, because front and back must not be called on an empty list.
  ASSERT_EQ(sql.params.size(), 1200u);
  EXPECT_EQ(std::get<std::string>(sql.params.front()), "id-0");
  EXPECT_EQ(std::get<std::string>(sql.params.back()), "id-1199");
  // The column name holds no question mark, so each one in the text is a placeholder, and their
  // number must equal that of the bound values.
  EXPECT_EQ(std::count(sql.text.begin(), sql.text.end(), '?'), 1200);
}

}  // namespace
}  // namespace db
