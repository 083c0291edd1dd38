#include "core/acquisition/unavailable.h"

#include "core/acquisition/convention.h"

namespace acquisition::logic {

namespace {

class NoDepartments : public Departments {
 public:
  json::object Get(const ctx::Context&, std::string_view, std::string_view, std::string_view) const override {
    NotAnswered("部门读取");
  }
};

class NoRoles : public Roles {
 public:
  json::object Get(const ctx::Context&, std::string_view, std::string_view, std::string_view) const override {
    NotAnswered("角色读取");
  }
};

class NoCatalogs : public Catalogs {
 public:
  entity::Row Get(const ctx::Context&, std::string_view, std::string_view) const override {
    NotAnswered("目录读取");
  }
};

class NoTableData : public TableData {
 public:
  json::object Get(const ctx::Context&, std::string_view, std::string_view, std::string_view, const json::object&,
                   const FieldMap&) const override {
    NotAnswered("记录读取");
  }
  std::vector<json::object> Query(const ctx::Context&, std::string_view, std::string_view, const FieldMap&,
                                  const json::object&, db::QueryOption) const override {
    NotAnswered("记录查询");
  }
  std::vector<json::object> QueryGroup(const ctx::Context&, std::string_view, std::string_view,
                                       const json::object&, db::QueryOption) const override {
    NotAnswered("记录分组查询");
  }
  // The three field-map reads give the same text as Get, so the message tells that a record read
  // failed but not which method was called.
  FieldMap GetParentRecordFieldMap(const json::object&) const override { NotAnswered("记录读取"); }
  FieldMap GetNewTableDeptFieldMap(const std::set<std::string, std::less<>>&, const json::object&) const override {
    NotAnswered("记录读取");
  }
  FieldMap GetNewDeptIDTableDeptFieldMap(const std::set<std::string, std::less<>>&,
                                         const json::object&) const override {
    NotAnswered("记录读取");
  }
};

class NoTableRecords : public TableRecords {
 public:
  std::vector<json::object> Query(const ctx::Context&, std::string_view, std::string_view, const json::object&,
                                  db::QueryOption) const override {
    NotAnswered("资产记录查询");
  }
};

// Stand is named by the caller and T follows from the slot; Stand must derive from T for the
// assignment to compile.
template <class Stand, class T>
void Fill(std::shared_ptr<T>& slot) {
  if (!slot) slot = std::make_shared<Stand>();
}

}  // namespace

// Touches these five slots only: model_logic and platform_writes stay null when unset, so Post,
// Update and Delete test them before use.
void FillUnavailable(Collaborators& x) {
  Fill<NoDepartments>(x.departments);
  Fill<NoRoles>(x.roles);
  Fill<NoCatalogs>(x.catalogs);
  Fill<NoTableData>(x.table_data);
  Fill<NoTableRecords>(x.table_records);
}

}  // namespace acquisition::logic
