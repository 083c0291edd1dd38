/*
 * Makes the documents or JSON texts of a page's rows while sharing the converted form of the
 * related rows they name. A row whose relations are plain is converted bare, and the shared
 * document or text is put under each relation's key; other rows, and those whose short path
 * throws, are converted whole with their related rows attached. ConvertedOf keeps the shared forms
 * by relation and id, and the column plans are kept between rows too, so one object serves one
 * kind and one page.
 */
#include "lib/entity/related_once.h"

#include <algorithm>
#include <utility>
#include <variant>
#include <vector>

#include "lib/entity/columns_text.h"
#include "lib/entity/from_columns.h"
#include "lib/entity/schema.h"
#include "lib/json/json.h"

namespace entity {

namespace {

// Whether no field of the kind but its relations reads the related rows: hooks might.
bool HooksFree(const Schema& kind) {
  for (const Field& f : kind.fields()) {
    if (f.rule == FieldRule::kCustom && f.from_hook != nullptr) return false;
  }
  return true;
}

// The relation field that converts the related row into its own document, or null.
const Field* PlainRelation(const Schema& kind, std::string_view relation) {
  const Field* f = kind.FindField(relation);
  if (f == nullptr || f->rule != FieldRule::kRelation || f->no_from || f->schema == nullptr) return nullptr;
  return f;
}

// Puts the related rows taken off a row back when the conversion ends, thrown or not.
struct PutBack {
  Row& row;
  std::map<std::string, std::vector<Row>, std::less<>> related;
  // Runs as the try block is left, before its handler, so the whole conversion that follows a
  // failure already sees the related rows again.
  ~PutBack() { row.related = std::move(related); }
};

}  // namespace

bool RelatedOnce::PlainKind() {
  // The answer is kept for the object's life, so the kind's fields must not change meanwhile.
  if (!checked_) {
    plain_kind_ = HooksFree(kind_);
    checked_ = true;
  }
  return plain_kind_;
}

std::string RelatedOnce::TextOfRelated(std::string_view relation, const Row& related) {
  // The result is used without a null check: the relation must already have passed PlainRelation.
  const Schema& kind = PlainRelation(kind_, relation)->schema();
  auto plan = related_text_.find(relation);
  if (plan == related_text_.end()) {
    std::vector<std::string> names;
    names.reserve(related.values.size());
    for (const auto& column : related.values) names.push_back(column.first);
    // The plan comes from the columns of the first row seen for this relation; a later row that
    // does not fit it is converted through its document.
    plan = related_text_.try_emplace(std::string(relation), kind, std::move(names)).first;
  }
  if (plan->second.Writes() && plan->second.Fits(related)) {
    std::string text;
    try {
      plan->second.Append(text, related);
      return text;
    } catch (const std::exception&) {
    }  // the whole conversion words what failed
  }
  return ::json::Marshal(kind.FromEntity(related));
}

// The reference stays valid while other entries are added, since map nodes do not move; WrittenOf
// relies on this when it collects pointers to the texts. Empty text can mean "not made yet"
// because even an empty document is written as {}.
const RelatedOnce::Converted& RelatedOnce::ConvertedOf(std::string_view relation, std::string_view id,
                                                       const Row& related, bool text) {
  auto of = done_.find(relation);
  if (of == done_.end()) of = done_.try_emplace(std::string(relation)).first;
  // The form asked for, made where it is missing.
  const auto fill = [&](Converted& c) {
    if (!text) {
      if (!c.doc) c.doc = PlainRelation(kind_, relation)->schema().FromEntity(related);
    } else if (c.text.empty()) {
      c.text = c.doc ? ::json::Marshal(*c.doc) : TextOfRelated(relation, related);
    }
  };
  auto it = of->second.find(id);
  if (it == of->second.end()) {
    Converted c;
    fill(c);  // before the entry: a conversion that throws leaves none
    return of->second.emplace(std::string(id), std::move(c)).first->second;
  }
  fill(it->second);
  return it->second;
}

boost::json::object RelatedOnce::Document(Row& row) {
  bool plain = PlainKind();
  for (const auto& [relation, rows] : row.related) {
    if (!plain) break;
    // A relation with no rows does not count against the row, whatever its field is; the loop
    // below skips it for the same reason.
    plain = rows.empty() || PlainRelation(kind_, relation) != nullptr;
  }
  if (plain && !row.related.empty()) {
    try {
      PutBack taken{row, std::move(row.related)};
      // A moved-from map has no promised content, so it is emptied before the bare conversion
      // reads the row.
      row.related.clear();
      boost::json::object doc = kind_.FromEntity(row);
      for (const auto& [relation, rows] : taken.related) {
        if (rows.empty()) continue;
        const Row& related = rows.front();
        doc[relation] = *ConvertedOf(relation, related.Text("id"), related, false).doc;
      }
      return doc;
    } catch (const std::exception&) {
    }
  }
  // Outside any try, so an error met here reaches the caller.
  return kind_.FromEntity(row);
}

boost::json::object RelatedOnce::Whole(Row& row, const std::vector<Named>& named) const {
  // A copy, unlike the move in Document: the row keeps its own related rows during the conversion,
  // with the named ones set on top.
  PutBack kept{row, row.related};
  for (const Named& n : named) row.SetRelated(n.relation, *n.row);
  return kind_.FromEntity(row);
}

template <class ValueOf>
std::vector<RelatedOnce::Named> RelatedOnce::NamedBy(const PageRelated& related, const ValueOf& value_of) {
  std::vector<Named> out;
  for (const auto& [relation, rows] : related) {
    const auto* id = std::get_if<std::string>(&value_of(relation));
    // Null, non-text and empty columns name nothing, and neither does an id the page did not read.
    // With "user" holding "u1", the result is the row under "user", then "u1". Its views and
    // pointers go into `related`, which must outlive them.
    if (id == nullptr || id->empty()) continue;
    if (auto it = rows.find(*id); it != rows.end()) out.push_back({relation, it->first, &it->second});
  }
  return out;
}

bool RelatedOnce::PlainRelations(const std::vector<Named>& named) {
  return PlainKind() && std::all_of(named.begin(), named.end(), [&](const Named& n) {
           return PlainRelation(kind_, n.relation) != nullptr;
         });
}

bool RelatedOnce::PlainNamed(const Row& row, const std::vector<Named>& named) {
  return row.related.empty() && PlainRelations(named);
}

boost::json::object RelatedOnce::Document(Row& row, const PageRelated& related) {
  const std::vector<Named> named = NamedBy(related, [&](std::string_view c) -> const Value& { return row.Get(c); });
  if (named.empty()) return kind_.FromEntity(row);
  if (PlainNamed(row, named)) {
    try {
      boost::json::object doc = kind_.FromEntity(row);
      // Replaces what the bare conversion wrote for the relation with a copy of the shared
      // document.
      for (const Named& n : named) doc[n.relation] = *ConvertedOf(n.relation, n.id, *n.row, false).doc;
      return doc;
    } catch (const std::exception&) {
    }
  }
  return Whole(row, named);
}

std::vector<::json::WrittenMember> RelatedOnce::WrittenOf(const std::vector<Named>& named) {
  std::vector<::json::WrittenMember> written;
  written.reserve(named.size());
  for (const Named& n : named) written.push_back({n.relation, &ConvertedOf(n.relation, n.id, *n.row, true).text});
  return written;
}

void RelatedOnce::AppendText(std::string& out, Row& row, const PageRelated& related) {
  const std::vector<Named> named = NamedBy(related, [&](std::string_view c) -> const Value& { return row.Get(c); });
  if (PlainNamed(row, named)) {
    const size_t start = out.size();
    try {
      ::json::AppendMarshalWith(out, kind_.FromEntity(row), WrittenOf(named));
      return;
    } catch (const std::exception&) {
      // Cuts off what the failed attempt appended and keeps the caller's earlier text, so the
      // whole conversion starts from the same place.
      out.resize(start);
    }
  }
  ::json::AppendMarshal(out, Whole(row, named));
}

void RelatedOnce::AppendText(std::string& out, const ColumnPositions& at, const std::vector<std::string>& names,
                             const Value* values, const PageRelated& related) {
  const std::vector<Named> named = NamedBy(related, [&](std::string_view c) -> const Value& {
    // Static because the lambda returns a reference: a relation whose column was not read counts
    // as null. The values run parallel to the names, so values[2] belongs to names[2].
    static const Value kNull;
    const auto column = std::find(names.begin(), names.end(), c);
    return column == names.end() ? kNull : values[column - names.begin()];
  });
  if (PlainRelations(named)) {
    const size_t start = out.size();
    try {
      const std::vector<::json::WrittenMember> written = WrittenOf(named);
      // The plan is rebuilt only when the column names differ from the last row's, so rows of one
      // read share it.
      if (!page_text_ || page_text_->names() != names) page_text_.emplace(at.kind(), names);
      if (page_text_->Writes()) {
        page_text_->Append(out, values, written);
      } else {
        ::json::AppendMarshalWith(out, FromColumns(at, values), written);
      }
      return;
    } catch (const std::exception&) {
      out.resize(start);
    }
  }
  // The whole conversion needs a real row to hang the related rows on, so one is built only here.
  Row row = RowOfColumns(names, values);
  ::json::AppendMarshal(out, Whole(row, named));
}

}  // namespace entity
