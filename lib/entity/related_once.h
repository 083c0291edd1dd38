// The documents of a page of rows that name few related rows: each related row is
// converted once for the page and its document copied into every row naming it, instead
// of being converted again under each row.
#pragma once

#include <boost/json/object.hpp>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/entity/columns_text.h"
#include "lib/entity/row.h"
#include "lib/json/json.h"

namespace entity {

class ColumnPositions;
class Schema;

// The related rows of a page read apart from its rows, each once: by relation ("user"),
// then by id. A row names one by the relation's column.
using PageRelated = std::map<std::string, std::map<std::string, Row, std::less<>>, std::less<>>;

class RelatedOnce {
 public:
  // Related rows of one relation and one id must be alike across the page (they come from
  // one read of their kind).
  explicit RelatedOnce(const Schema& kind) : kind_(kind) {}

  // kind.FromEntity(row), with the related documents converted once per relation and id.
  // A row whose related rows are not plain relations of the kind, or whose conversion
  // fails, takes the whole conversion (which words the failure as it does for one row).
  // The row is left as it was.
  boost::json::object Document(Row& row);
  // The same of a row without related rows of its own, with those of `related` that its
  // relation columns name put on it.
  boost::json::object Document(Row& row, const PageRelated& related);
  // That document's text as json::Marshal writes it, appended to `out`; each related
  // document's text is written once per page.
  void AppendText(std::string& out, Row& row, const PageRelated& related);
  // AppendText of a row read positionally: its column `names` and `values`, whose kind's
  // fields `at` finds (the kind of this object); the row's document made from the columns
  // where they lie.
  void AppendText(std::string& out, const ColumnPositions& at, const std::vector<std::string>& names,
                  const Value* values, const PageRelated& related);

 private:
  // A related row of `related` that a row names.
  struct Named {
    std::string_view relation;
    std::string_view id;
    const Row* row;
  };
  // Each form made when first asked for.
  struct Converted {
    std::optional<boost::json::object> doc;
    std::string text;
  };

  // The rows of `related` that a row names, its relation columns read by value_of(relation).
  template <class ValueOf>
  static std::vector<Named> NamedBy(const PageRelated& related, const ValueOf& value_of);
  bool PlainKind();
  // Whether the kind has no hooks and each named row is a plain relation of it.
  bool PlainRelations(const std::vector<Named>& named);
  // Whether the row holds no related rows of its own and each named one is a plain
  // relation of a kind without hooks: its document then goes under the relation's key.
  bool PlainNamed(const Row& row, const std::vector<Named>& named);
  // The members the named rows' document texts write in place of their relations.
  std::vector<::json::WrittenMember> WrittenOf(const std::vector<Named>& named);
  // The converted form of the related row, its text where `text` and else its document;
  // throws where its conversion fails, keeping nothing of it.
  const Converted& ConvertedOf(std::string_view relation, std::string_view id, const Row& related, bool text);
  // json::Marshal of the related row's document, written from its columns where the rows
  // of its relation let the plan of their columns write them.
  std::string TextOfRelated(std::string_view relation, const Row& related);
  // kind.FromEntity of the row with the named rows put on it, the row left as it was.
  boost::json::object Whole(Row& row, const std::vector<Named>& named) const;

  const Schema& kind_;
  bool checked_ = false, plain_kind_ = false;
  std::map<std::string, std::map<std::string, Converted, std::less<>>, std::less<>> done_;
  // The plans of the texts of the page's rows read flat and of each relation's rows.
  std::optional<ColumnsText> page_text_;
  std::map<std::string, ColumnsText, std::less<>> related_text_;
};

}  // namespace entity
