// The four built-in expression kinds, registered in this order before any Parse.
#pragma once

#include <memory>

#include "lib/expr/expr.h"

namespace expr {

std::shared_ptr<const Visitor> NewSystemTimeVisitor();
std::shared_ptr<const Visitor> NewSystemVariableVisitor();
std::shared_ptr<const Visitor> NewPrevNodeVariableVisitor();
std::shared_ptr<const Visitor> NewScriptVisitor();

// Parse over the given visitors instead of the registered ones.
ExprPtr ParseWith(std::string_view templ, const std::vector<std::shared_ptr<const Visitor>>& visitors);

}  // namespace expr
