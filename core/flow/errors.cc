/*
 * Holds the fixed skip reasons as function-local statics, each built on its first call and
 * returned by reference from then on, and tests whether a caught error is one of them.
 */
#include "core/flow/errors.h"

namespace flow::logic {

const errors::Error& ErrExtModifyNotID() {
  static const errors::Error e = errors::Plain("数据中无id");
  return e;
}
const errors::Error& ErrExtModifyNotRecord() {
  static const errors::Error e = errors::Plain("未找到匹配记录");
  return e;
}
const errors::Error& ErrExtModifyNotUpdateField() {
  static const errors::Error e = errors::Plain("无更新记录字段");
  return e;
}
const errors::Error& ErrExtModifyDeleteTrigger() {
  static const errors::Error e = errors::Plain("删除记录包含_deleteTrigger");
  return e;
}
const errors::Error& ErrExtModifyNotRun() {
  static const errors::Error e = errors::Plain("未匹配不执行");
  return e;
}

bool IsSkipReason(const std::exception& e) {
  // The accessors return the same objects on every call, which is what lets a match go by
  // identity. A new reason has to join this list to be recognised.
  for (const errors::Error* reason : {&ErrExtModifyNotID(), &ErrExtModifyNotRecord(), &ErrExtModifyNotUpdateField(),
                                      &ErrExtModifyDeleteTrigger(), &ErrExtModifyNotRun()}) {
    if (errors::Is(e, *reason)) return true;
  }
  return false;
}

}  // namespace flow::logic
