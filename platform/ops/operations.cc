// The table-driven members: one op and one definition per row of operations.inc.
#include "platform/ops/operations.h"

#include "platform/ops/forms.h"

namespace platform::ops {

namespace {

using forms::Gives;
using forms::Request;
using forms::Operation;

#define PLATFORM_OP(shape, name, service, method, request, steps, failure, gives)                           \
  constexpr Operation k##name{#name,           &client::Services::service, method,         Request::request, \
                         forms::steps,    Failure::failure,           Gives::gives, PLATFORM_OPS_HEADER_##shape};
#include "platform/ops/operations.inc"
#undef PLATFORM_OP

}  // namespace

#define PLATFORM_OP(shape, name, ...) PLATFORM_OPS_DEFINE_##shape(name)
#include "platform/ops/operations.inc"
#undef PLATFORM_OP

}  // namespace platform::ops
