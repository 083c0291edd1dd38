// The HTTP side of system variables: the reads take no token; the writes take an
// administrator's token (or the service's own identity).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/system_variable/logic_impl.h"
#include "core/system_variable/workbook/workbook.h"
#include "lib/http/handlers.h"

namespace auth {
class Auther;
}

namespace system_variable::handler {

// Whether the user may write variables of the project: the root user, an administrator
// or an application user. Read failures throw.
using WriteCheck = std::function<bool(const ctx::Context&, const std::string& project, const std::string& user_id)>;

class SystemVariable {
 public:
  SystemVariable(std::shared_ptr<const logic::Variables> variables, std::shared_ptr<const auth::Auther> tokens,
                 WriteCheck may_write, std::shared_ptr<const logic::WorkbookDeps> workbooks = nullptr);

  // The list; with the query parameter "format" "xls" the list as a workbook.
  void Query(http::Context& c) const;
  void Get(http::Context& c) const;
  void Create(http::Context& c) const;
  void Update(http::Context& c) const;
  void Replace(http::Context& c) const;
  void Delete(http::Context& c) const;
  // The workbook import ("import/excel/:notSkip") and update ("update/excel") of an
  // administrator; the upload is staged privately and removed.
  void ImportExcel(http::Context& c) const;
  void UpdateExcel(http::Context& c) const;
  // The two template workbooks, for anyone.
  void ImportTemplate(http::Context& c) const;
  void UpdateTemplate(http::Context& c) const;

 private:
  // The writer: a missing or refused token is 401, a caller who may not write 401.
  logic::Caller Writer(const http::Context& c, const std::string& project) const;
  std::string StagingFolder() const;

  std::shared_ptr<const logic::Variables> variables_;
  std::shared_ptr<const auth::Auther> tokens_;
  WriteCheck may_write_;
  std::shared_ptr<const logic::WorkbookDeps> workbooks_;
};

}  // namespace system_variable::handler
