// The flow triggers' errors: new errors made with a format (a wrapped cause contributes
// its text), and the fixed reasons for which the record-change trigger skips a flow
// without fault, recognised by identity.
#pragma once

#include <exception>
#include <string_view>

#include "lib/errors/errors.h"
#include "lib/format/sprintf.h"

namespace flow::logic {

template <class... A>
[[noreturn]] void Fail(std::string_view format, const A&... args) {
  throw errors::New(format::Sprintf(format, args...));
}

// Made once; a skipped flow's data step throws one of them unchanged.
const errors::Error& ErrExtModifyNotID();           // "数据中无id"
const errors::Error& ErrExtModifyNotRecord();       // "未找到匹配记录"
const errors::Error& ErrExtModifyNotUpdateField();  // "无更新记录字段"
const errors::Error& ErrExtModifyDeleteTrigger();   // "删除记录包含_deleteTrigger"
const errors::Error& ErrExtModifyNotRun();          // "未匹配不执行"

// Whether the error is one of the five reasons above.
bool IsSkipReason(const std::exception& e);

}  // namespace flow::logic
