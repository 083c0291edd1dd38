// The JSON text of documents made from columns, written from the values as they lie:
// the text ::json::Marshal gives of FromColumns (or of FromEntity on a row of the same
// columns) without the document built first. The rows of one read share one plan: the
// members in byte order of their keys, each a column written as it stands, a member every
// such row has, or a hook's.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "lib/entity/row.h"
#include "lib/json/json.h"

namespace entity {

class Schema;
struct Field;

class ColumnsText {
 public:
  // The plan for rows of the kind read with the columns `names`.
  ColumnsText(const Schema& kind, std::vector<std::string> names);

  // Whether the plan writes those rows: not where a read column's field needs its document
  // (JSON, times, credentials, relations written as their id) or two members share a key.
  bool Writes() const { return writes_; }
  const std::vector<std::string>& names() const { return names_; }

  // Appends ::json::AppendMarshalWith(FromColumns(positions, values), written) for the row
  // whose columns are `values`, in the order of names(). Throws where that conversion or
  // writing would, or where a hook writes a key beside its own; the text appended so far
  // is then the caller's to drop. Only where Writes().
  void Append(std::string& out, const Value* values, std::span<const ::json::WrittenMember> written = {}) const;
  // Whether the row holds exactly the columns names() and nothing related or carried, as
  // the rows of one read by those names do.
  bool Fits(const Row& row) const;
  // ::json::Marshal(kind.FromEntity(row)) appended, for a row that Fits; throws as Append.
  void Append(std::string& out, const Row& row) const;

 private:
  enum class Way {
    kColumn,    // the column's value as it stands, nothing where it is NULL
    kFlag,      // the column's flag, false where it holds none
    kConstant,  // the same text in every row
    kHook,      // what the field's hook writes
  };
  struct Member {
    std::string key;
    std::string quoted;  // the key as written: quoted, with its colon
    Way way;
    size_t column;       // the position among names() (kColumn, kFlag; kHook where read)
    const Field* field;  // kHook
    std::string text;    // kConstant
  };

  template <class Source>
  void AppendWith(std::string& out, const Source& source, std::span<const ::json::WrittenMember> written) const;
  // Writes the member's key and value after a comma where one is due; nothing where the
  // row gives it no value.
  template <class Source>
  void AppendMember(std::string& out, bool& first, const Member& m, const Source& source) const;

  const Schema* kind_;
  std::vector<std::string> names_;
  std::vector<Member> members_;  // in byte order of their keys
  bool writes_ = true;
};

}  // namespace entity
