/*
 * Classifies a thrown value by rethrowing it and catching it by type, which yields the status to
 * answer with, the decision whether it is a fault, and the log entry for one.
 */
#include "lib/grpc/status.h"

#include "lib/errors/errors.h"
#include "lib/errors/response_error.h"
#include "lib/grpc/call.h"
#include "lib/log/logger.h"

namespace rpc {

FailureStatus StatusOf(const std::exception_ptr& err) {
  try {
    std::rethrow_exception(err);
  } catch (const StatusError& e) {
    return {e.code(), e.message()};
  } catch (...) {
    // A ResponseError lands here too: being expected keeps it out of the fault log but gives it no
    // code of its own.
    return {kStatusUnknown, errors::Text(err)};
  }
}

bool IsExpected(const std::exception_ptr& err) {
  try {
    std::rethrow_exception(err);
  } catch (const StatusError&) {
    return true;
  } catch (const errors::ResponseError&) {
    return true;
  } catch (...) {
    return false;
  }
}

void LogFault(const ctx::Context& c, const std::exception_ptr& err) {
  logger::WithContext(c).WithField("stack", boost::json::string(errors::Detail(err))).Errorf("[panic]: %s", errors::Text(err));
}

}  // namespace rpc
