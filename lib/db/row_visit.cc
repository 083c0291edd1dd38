#include "lib/db/row_visit.h"

#include "lib/db/values.h"

namespace db {

entity::Value ColumnView::ToValue() const {
  switch (kind) {
    case Kind::kNull:
      return std::monostate{};
    case Kind::kInt:
      return integer;
    case Kind::kDouble:
      return values::StoredDouble(real);
    case Kind::kText:
    case Kind::kBytes:
      return std::string(text);
    case Kind::kValue:
      return *value;
  }
  return std::monostate{};
}

void VisitRows(const std::vector<entity::Row>& rows, RowVisitor& visitor) {
  if (rows.empty()) return;
  std::vector<std::string_view> names;
  for (const auto& [name, _] : rows.front().values) names.emplace_back(name);
  visitor.Columns(names);
  std::vector<ColumnView> views(names.size());
  for (const entity::Row& row : rows) {
    for (size_t i = 0; i < names.size(); ++i) {
      const auto found = row.values.find(names[i]);
      views[i] = ColumnView{};
      if (found == row.values.end()) continue;
      views[i].kind = ColumnView::Kind::kValue;
      views[i].value = &found->second;
    }
    visitor.Row(views);
  }
}

}  // namespace db
