#include "lib/expr/context.h"

#include "lib/errors/errors.h"

namespace expr {

namespace {
// Only this file knows the key, so nothing else can store or replace the context.
const ctx::Key<Context*> kContextKey{"expr.context"};
}  // namespace

ctx::Context StoreContext(const ctx::Context& c, Context* e) {
  ctx::Context child = c.With(kContextKey, e);
  e->context = child;
  return child;
}

Context* GetContext(const ctx::Context& c) {
  Context* const* e = c.Get(kContextKey);
  return e != nullptr ? *e : nullptr;
}

Context& MustGetContext(const ctx::Context& c) {
  Context* e = GetContext(c);
  if (e == nullptr) throw errors::Plain("表达式上下文未设置");
  return *e;
}

}  // namespace expr
