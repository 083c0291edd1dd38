#include "lib/entity/columns_text.h"

#include <boost/json/object.hpp>

#include <algorithm>
#include <stdexcept>
#include <utility>
#include <variant>
#include <vector>

#include "lib/entity/from_columns.h"
#include "lib/entity/schema.h"

namespace entity {

namespace {

// The row of a flat read as the plan reads it: a hook is given a row holding its own
// column only, as FromColumns gives it.
struct FlatSource {
  const Value* values;
  const std::vector<std::string>& names;
  const Value& Get(size_t column) const { return values[column]; }
  void Hook(const Schema& kind, const Field& f, size_t column, boost::json::object& doc) const {
    Row own;
    if (column != ColumnPositions::kNone && !IsNull(values[column])) own.values.emplace(names[column], values[column]);
    f.from_hook(kind, f, own, doc);
  }
};

// A row with a map whose columns are the plan's, found by position once; a hook is given
// the whole row, as FromEntity gives it.
struct MapSource {
  const Row& row;
  const Value* const* by_position;
  const Value& Get(size_t column) const { return *by_position[column]; }
  void Hook(const Schema& kind, const Field& f, size_t, boost::json::object& doc) const {
    f.from_hook(kind, f, row, doc);
  }
};

void AppendKey(std::string& out, bool& first, std::string_view key) {
  if (!first) out.push_back(',');
  first = false;
  ::json::AppendQuoted(out, key);
  out.push_back(':');
}

// Room for n pointers, on the stack for up to N of them: a row's few are not worth an
// allocation.
template <class T, size_t N>
class PointerRoom {
 public:
  explicit PointerRoom(size_t n) {
    if (n > N) {
      heap_.resize(n);
      data_ = heap_.data();
    }
  }
  PointerRoom(const PointerRoom&) = delete;
  PointerRoom& operator=(const PointerRoom&) = delete;
  const T** data() { return data_; }

 private:
  const T* inline_[N];
  std::vector<const T*> heap_;
  const T** data_ = inline_;
};

// A member's key as the plan wrote it beforehand, after a comma where one is due.
void AppendQuotedKey(std::string& out, bool& first, const std::string& quoted) {
  if (!first) out.push_back(',');
  first = false;
  out += quoted;
}

}  // namespace

ColumnsText::ColumnsText(const Schema& kind, std::vector<std::string> names) : kind_(&kind), names_(std::move(names)) {
  const ColumnPositions at(kind, names_);
  const std::vector<Field>& fields = kind.fields();
  const auto add = [&](std::string_view key, Way way, size_t column, const Field* field, std::string text) {
    std::string quoted;
    ::json::AppendQuoted(quoted, key);
    quoted.push_back(':');
    members_.push_back({std::string(key), std::move(quoted), way, column, field, std::move(text)});
  };
  try {
    for (size_t i = 0; i < fields.size() && writes_; ++i) {
      const Field& f = fields[i];
      if (f.no_from) continue;
      const size_t column = at.At(i);
      const bool read = column != ColumnPositions::kNone;
      switch (f.rule) {
        case FieldRule::kKeyText:
        case FieldRule::kOptText:
        case FieldRule::kTextAsIs:
        case FieldRule::kScalar:
          if (read && !f.key.empty()) add(f.key, Way::kColumn, column, nullptr, {});
          continue;
        case FieldRule::kBoolAlways:
          if (read) {
            add(f.key, Way::kFlag, column, nullptr, {});
            continue;
          }
          break;
        case FieldRule::kCustom:
          if (f.from_hook != nullptr) add(f.key, Way::kHook, column, &f, {});
          continue;
        case FieldRule::kRelation:
          // Without its related row a relation writes nothing, or its id in a document.
          if (read && (f.always_id_doc || f.id_only)) writes_ = false;
          break;
        case FieldRule::kDocOnly:
        case FieldRule::kLinkId:
        case FieldRule::kRelationAny:
        case FieldRule::kCarried:
          break;  // nothing from the column
        default:  // JSON, times, tree parents, related lists, credentials: made from the value
          if (read) writes_ = false;
          break;
      }
      if (!writes_) break;
      // The field writes the same members in every row.
      for (const auto& kv : FromNullColumn(kind, f)) add(kv.key(), Way::kConstant, 0, nullptr, ::json::Marshal(kv.value()));
    }
  } catch (const std::exception&) {
    writes_ = false;  // a field that fails without its column: each row takes the whole conversion
  }
  std::sort(members_.begin(), members_.end(), [](const Member& a, const Member& b) { return a.key < b.key; });
  for (size_t i = 1; i < members_.size(); ++i) {
    if (members_[i - 1].key == members_[i].key) writes_ = false;  // which one wins is the document's business
  }
}

template <class Source>
void ColumnsText::AppendMember(std::string& out, bool& first, const Member& m, const Source& source) const {
  switch (m.way) {
    case Way::kColumn: {
      const Value& v = source.Get(m.column);
      if (IsNull(v)) return;
      AppendQuotedKey(out, first, m.quoted);
      if (const auto* text = std::get_if<std::string>(&v)) {
        ::json::AppendQuoted(out, *text);
      } else {
        ::json::AppendMarshal(out, ScalarJson(v));
      }
      return;
    }
    case Way::kFlag: {
      const auto* flag = std::get_if<bool>(&source.Get(m.column));
      AppendQuotedKey(out, first, m.quoted);
      out += flag != nullptr && *flag ? "true" : "false";
      return;
    }
    case Way::kConstant:
      AppendQuotedKey(out, first, m.quoted);
      out += m.text;
      return;
    case Way::kHook: {
      boost::json::object doc;
      source.Hook(*kind_, *m.field, m.column, doc);
      if (doc.empty()) return;
      if (doc.size() != 1 || doc.begin()->key() != m.key) throw std::logic_error("a hook wrote beside its key");
      AppendQuotedKey(out, first, m.quoted);
      ::json::AppendMarshal(out, doc.begin()->value());
      return;
    }
  }
}

template <class Source>
void ColumnsText::AppendWith(std::string& out, const Source& source, std::span<const ::json::WrittenMember> written) const {
  // The members written beforehand in key order: few (a page's relations), sorted in place.
  const size_t n = written.size();
  PointerRoom<::json::WrittenMember, 8> room(n);
  const ::json::WrittenMember** order = room.data();
  for (size_t i = 0; i < n; ++i) order[i] = &written[i];
  std::sort(order, order + n, [](const auto* a, const auto* b) { return a->key < b->key; });
  const auto append_written = [&](const ::json::WrittenMember& w, bool& first) {
    AppendKey(out, first, w.key);
    out += *w.text;
  };
  out.push_back('{');
  bool first = true;
  size_t w = 0;
  for (const Member& m : members_) {
    for (; w < n && order[w]->key < m.key; ++w) append_written(*order[w], first);
    if (w < n && order[w]->key == m.key) {
      append_written(*order[w++], first);  // in place of the row's own
      continue;
    }
    AppendMember(out, first, m, source);
  }
  for (; w < n; ++w) append_written(*order[w], first);
  out.push_back('}');
}

void ColumnsText::Append(std::string& out, const Value* values, std::span<const ::json::WrittenMember> written) const {
  AppendWith(out, FlatSource{values, names_}, written);
}

bool ColumnsText::Fits(const Row& row) const {
  if (!row.related.empty() || !row.carried.empty() || row.values.size() != names_.size()) return false;
  size_t i = 0;
  for (const auto& column : row.values) {
    if (column.first != names_[i++]) return false;
  }
  return true;
}

void ColumnsText::Append(std::string& out, const Row& row) const {
  PointerRoom<Value, 32> room(row.values.size());
  const Value** by_position = room.data();
  size_t i = 0;
  for (const auto& column : row.values) by_position[i++] = &column.second;
  AppendWith(out, MapSource{row, by_position}, {});
}

}  // namespace entity
