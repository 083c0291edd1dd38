// The store face shared by the kinds whose records have users as members in a link table
// (roles with "user_role", departments with "user_dept"): the name and condition checks
// and the three writes of a record with its links. A domain's store face derives from it;
// core/kit/member_group_store.h implements it over db::MemberWrites.
#pragma once

#include <string_view>
#include <vector>

#include "lib/context/context.h"
#include "lib/entity/row.h"
#include "lib/json/json.h"

namespace kit {

class MemberGroupWrites {
 public:
  virtual ~MemberGroupWrites() = default;

  // 400/120010002 for a name blank after trimming; 400/120010003 "名称[%s]已被占用" when a
  // record other than `id` has it.
  virtual void CheckName(const ctx::Context& c, std::string_view project, std::string_view id,
                         std::string_view name) const = 0;
  // 400 when the translator would drop a form of the condition: a scope that must hold.
  virtual void CheckCondition(const json::object& condition) const = 0;

  // Each write is one transaction: a failure changes nothing and answers 400/120020016
  // wrapping the cause. A missing project database, table or column is repaired once and
  // the transaction run again.
  // Inserts the record and the links.
  virtual void CreateWrap(const ctx::Context& c, std::string_view project, const entity::Row& row,
                          const std::vector<entity::Row>& links) const = 0;
  // Writes the set fields of `row` on record `id`; when `users` holds a list the links
  // become exactly those users (400/120060001 "用户id为空" inside 120020016 for one without
  // id).
  virtual void UpdateWrap(const ctx::Context& c, std::string_view project, std::string_view id,
                          const entity::Row& row, const json::value* users) const = 0;
  // Writes every column of `row` on record `id`; links as for UpdateWrap.
  virtual void ReplaceWrap(const ctx::Context& c, std::string_view project, std::string_view id,
                           const entity::Row& row, const json::value* users) const = 0;
};

}  // namespace kit
