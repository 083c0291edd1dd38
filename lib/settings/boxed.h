// A section held on the heap, so that a record holding it names only the section's type: a
// change of the section's keys rebuilds whoever fills or reads them (they include the
// section's header), not every reader of the record. It reads, copies and walks its Fields
// list as if it were held in place; the section's library instantiates it once, beside its
// header (lib/settings/boxed_impl.h).
#pragma once

#include <memory>

namespace settings {

template <class T>
class Boxed {
 public:
  // The section's own type: the modules ask for it by that (core/frame/module/sections.h).
  using boxed_type = T;

  Boxed();
  Boxed(const Boxed& other);
  Boxed& operator=(const Boxed& other);
  ~Boxed();

  T& operator*() { return *value_; }
  const T& operator*() const { return *value_; }
  T* operator->() { return value_.get(); }
  const T* operator->() const { return value_.get(); }

  // The section's keys; a caller that walks them includes the section's header.
  template <class V> void Fields(V& v) { value_->Fields(v); }

 private:
  std::unique_ptr<T> value_;
};

}  // namespace settings
