/*
 * Checks two kinds end to end: how the component kind carries a document to a row and back, and
 * how the file chunk kind lays out its columns. The first test follows one row through ToEntity,
 * edits by hand and FromEntity, so its steps depend on their order. The second reads the table
 * description and converts nothing.
 */
#include "lib/entity/kinds.h"
#include "lib/entity/kind_test_support.h"

namespace entity {
namespace {

using kind_test::Doc;
using kind_test::ErrorOf;

class ComponentTest : public kind_test::KindTest {};

TEST_F(ComponentTest, ComponentRules) {
  Row row = ComponentSchema().ToEntity(Doc(R"({"id":"c","name":"n","params":{},"cells":{}})"));
  // Min1 drops an empty object, so params keeps the NULL it started with; cells has no such rule
  // and stores "{}".
  EXPECT_TRUE(row.IsNull("params"));
  EXPECT_EQ(row.Text("cells"), "{}");
  EXPECT_EQ(row.Get("user"), Value(std::string()));
  row.Set("user", std::string("u1"));
  // The row has a user id but no related user row, and this relation gives no document from an id
  // alone.
  EXPECT_FALSE(ComponentSchema().FromEntity(row).contains("user"));
  row.Set("initLayout", std::string("["));
  EXPECT_TRUE(kind_test::StartsWith(ErrorOf([&] { ComponentSchema().FromEntity(row); }), "component field initLayout err, "));
  EXPECT_EQ(ErrorOf([] { ComponentSchema().FromEntity(nullptr); }), "component is nil");
}

TEST_F(ComponentTest, FileChunkColumns) {
  const TableDesc& t = MediaLibraryFileChunk().Table();
  EXPECT_EQ(t.name, "media_library_file_chunk");
  struct Case {
    const char* column;
    ColumnType type;
    int size;
    bool not_null;
    const char* json_key;
  };
  // chunk_num and index pin the narrowed 32-bit type; total shows that an integer column otherwise
  // stays at 64 bits.
  const Case cases[] = {
      {"file_hash", ColumnType::kText, 64, true, "fileHash"},  {"chunk_name", ColumnType::kText, 256, false, "chunkName"},
      {"status", ColumnType::kText, 16, false, "status"},      {"chunk_num", ColumnType::kInt32, 0, true, "chunkNum"},
      {"index", ColumnType::kInt32, 0, true, "index"},         {"total", ColumnType::kInt64, 0, true, "total"},
  };
  for (const auto& c : cases) {
    const Column* col = t.FindColumn(c.column);
    ASSERT_NE(col, nullptr) << c.column;
    EXPECT_EQ(col->type, c.type) << c.column;
    EXPECT_EQ(col->size, c.size) << c.column;
    EXPECT_EQ(col->not_null, c.not_null) << c.column;
    EXPECT_EQ(col->json_key, c.json_key) << c.column;
  }
}

}  // namespace
}  // namespace entity
