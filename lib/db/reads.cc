// Reads of the data-access client, and the healing reads that answer a missing database
// or table as empty and widen a table that lacks a column of the record type.
#include "lib/db/client_impl.h"
#include "lib/db/condition.h"
#include "lib/db/error_class.h"
#include "lib/db/sql_error.h"

namespace db::detail {

namespace reads_detail {

Sql IdCondition(const Rules& r, const Param& id) { return Sql{r.Field("id") + " = ?", {id}}; }

}  // namespace reads_detail

using reads_detail::IdCondition;

bool ClientImpl::Find(const ctx::Context&, std::string_view project, std::string_view table, const Param& id,
                      entity::Row* out, const entity::TableDesc* type) {
  Sql sql{"SELECT * FROM " + Table(project, table) + " WHERE ", {}};
  sql += IdCondition(rules_, id);
  sql.text += " LIMIT 1";
  auto rows = Query(sql, type);
  if (rows.empty()) return false;
  *out = std::move(rows.front());
  return true;
}

int64_t ClientImpl::FindCount(const ctx::Context&, std::string_view project, std::string_view table,
                              QueryOption filter, const entity::TableDesc* type) {
  ReadOptions opts;
  opts.record_type = type;
  SelectPlan plan = BuildConditions(dialect(), Table(project, table), filter, opts);
  return QueryInt(RenderCount(dialect(), plan));
}

int64_t ClientImpl::ReadPlan(const SelectPlan& plan, const QueryOption& q, Holder* holder) {
  if (q.without_body.value_or(false)) {
    SelectPlan count = plan;
    count.distinct = false;
    count.columns.clear();
    return QueryInt(RenderCount(dialect(), count));
  }
  int64_t total = 0;
  if (q.with_count.value_or(false)) {
    SelectPlan count = plan;
    if (!count.distinct) count.columns.clear();
    total = QueryInt(RenderCount(dialect(), count));
  }
  auto rows = Query(RenderSelect(dialect(), plan), holder->type);
  holder->rows.insert(holder->rows.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
  return total;
}

int64_t ClientImpl::FindMany(const ctx::Context&, std::string_view project, std::string_view table,
                             QueryOption query, Holder* holder) {
  ReadOptions opts;
  opts.record_type = holder->type;
  SelectPlan plan = BuildRead(dialect(), Table(project, table), query, opts);
  return ReadPlan(plan, query, holder);
}

void ClientImpl::FindManyVisit(const ctx::Context&, std::string_view project, std::string_view table,
                               QueryOption query, const entity::TableDesc* type, RowVisitor& visitor) {
  ReadOptions opts;
  opts.record_type = type;
  const SelectPlan plan = BuildRead(dialect(), Table(project, table), query, opts);
  AsDatabaseError([&] {
    exec().Visit(RenderSelect(dialect(), plan), type, visitor);
    return 0;
  });
}

int64_t ClientImpl::FindManyTable(const ctx::Context&, std::string_view project, std::string_view table,
                                  QueryOption query, Holder* holder, const util::timeword::ColumnFormats& columns) {
  ReadOptions opts;
  opts.record_type = holder->type;
  opts.described = true;
  opts.columns = &columns;
  SelectPlan plan = BuildRead(dialect(), Table(project, table), query, opts);
  return ReadPlan(plan, query, holder);
}

// Healing reads.

bool ClientImpl::FindByID(const ctx::Context& c, std::string_view project, std::string_view table, const Param& id,
                          entity::Row* out, const entity::TableDesc* type) {
  return Healed(c, project, table, type, OnMissing::kNotFound, [&] { return Find(c, project, table, id, out, type); });
}

int64_t ClientImpl::Count(const ctx::Context& c, std::string_view project, std::string_view table,
                          QueryOption filter, const entity::TableDesc* type) {
  return Healed(c, project, table, type, OnMissing::kEmpty, [&] { return FindCount(c, project, table, filter, type); });
}

int64_t ClientImpl::FindFilter(const ctx::Context& c, std::string_view project, std::string_view table,
                               QueryOption query, Holder* holder) {
  return Healed(c, project, table, holder->type, OnMissing::kEmpty,
                [&] { return FindMany(c, project, table, query, holder); });
}

int64_t ClientImpl::FindFilterFlat(const ctx::Context& c, std::string_view project, std::string_view table,
                                   QueryOption query, const entity::TableDesc* type, FlatRows* out) {
  return Healed(c, project, table, type, OnMissing::kEmpty, [&]() -> int64_t {
    out->names.clear();
    out->values.clear();
    if (query.without_body.value_or(false)) return 0;
    ReadOptions opts;
    opts.record_type = type;
    const SelectPlan plan = BuildRead(dialect(), Table(project, table), query, opts);
    int64_t total = 0;
    if (query.with_count.value_or(false)) {
      SelectPlan count = plan;
      if (!count.distinct) count.columns.clear();
      total = QueryInt(RenderCount(dialect(), count));
    }
    AsDatabaseError([&] {
      *out = exec().QueryFlat(RenderSelect(dialect(), plan), type);
      return 0;
    });
    return total;
  });
}

int64_t ClientImpl::FindFilterTable(const ctx::Context& c, std::string_view project, std::string_view table,
                                    QueryOption query, Holder* holder, const util::timeword::ColumnFormats& columns) {
  return Healed(c, project, table, holder->type, OnMissing::kEmpty,
                [&] { return FindManyTable(c, project, table, query, holder, columns); });
}

int64_t ClientImpl::FindManyWithType(const ctx::Context& c, std::string_view project, std::string_view table,
                                     QueryOption query, const entity::TableDesc& type, Holder* holder) {
  // FindFilter heals with the holder's type first; what is left is healed with `type`.
  return Healed(c, project, table, &type, OnMissing::kEmpty,
                [&] { return FindFilter(c, project, table, query, holder); });
}

int64_t ClientImpl::FindFilterAnd(const ctx::Context& c, std::string_view project, std::string_view table,
                                  QueryOption query, Holder* holder, const Sql& also) {
  return Healed(c, project, table, holder->type, OnMissing::kEmpty, [&] {
    ReadOptions opts;
    opts.record_type = holder->type;
    SelectPlan plan = BuildRead(dialect(), Table(project, table), query, opts);
    if (plan.where.empty()) {
      plan.where = also;
    } else {
      Sql both = Parenthesised(std::move(plan.where));
      both.text += " AND ";
      both += Parenthesised(also);
      plan.where = std::move(both);
    }
    return ReadPlan(plan, query, holder);
  });
}

void ClientImpl::FindWhere(const ctx::Context&, std::string_view project, std::string_view table, Holder* holder,
                           const Sql& condition) {
  Sql sql{"SELECT * FROM " + Table(project, table), {}};
  if (!condition.empty()) {
    sql.text += " WHERE ";
    sql += condition;
  }
  auto rows = exec().Query(sql, holder->type);
  holder->rows.insert(holder->rows.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
}

int64_t ClientImpl::CountWhere(const ctx::Context&, std::string_view project, std::string_view table,
                               const Sql& condition) {
  Sql sql{"SELECT count(*) FROM " + Table(project, table), {}};
  if (!condition.empty()) {
    sql.text += " WHERE ";
    sql += condition;
  }
  return exec().QueryInt(sql);
}

}  // namespace db::detail

namespace db {

void SimpleClient::FindManyVisit(const ctx::Context& c, std::string_view project, std::string_view table,
                                 QueryOption query, const entity::TableDesc* type, RowVisitor& visitor) {
  Holder holder;
  holder.type = type;
  query.with_count = false;
  FindMany(c, project, table, std::move(query), &holder);
  VisitRows(holder.rows, visitor);
}

}  // namespace db
