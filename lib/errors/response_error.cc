/*
 * Builds the errors that answers are made from: a status, a code, a message, a data value and a
 * cause. The Make functions prepare the cause and the constructor freezes everything into shared
 * data, so copies remain the same error. The constants are the common answers, and AsResponseError
 * turns whatever was thrown into one of these errors.
 */
#include "lib/errors/response_error.h"

#include "lib/errors/codes.h"

namespace errors {

ResponseError::ResponseError(Fields fields) {
  // The cause's text wins over the message. It must be taken before the next line moves the fields
  // away.
  std::string text = fields.err ? errors::Text(fields.err) : fields.message;
  data_ = std::make_shared<const Shared>(Shared{std::move(fields), std::move(text)});
}

namespace detail {

ResponseError MakeWrapped(std::exception_ptr cause, int64_t status, std::string field, int64_t code,
                          boost::json::value data, std::string message) {
  return ResponseError(ResponseError::Fields{code, std::move(message), status, WithStack(std::move(cause)),
                                             std::move(field), std::move(data)});
}

ResponseError MakeNew(int64_t status, std::string field, int64_t code, boost::json::value data,
                      std::string message) {
  // The message is copied into the cause before it is moved. Equal texts keep PublicTexts from
  // treating the cause as foreign, and Plain adds no stack to print.
  auto cause = std::make_exception_ptr(Plain(message));
  return ResponseError(
      ResponseError::Fields{code, std::move(message), status, std::move(cause), std::move(field), std::move(data)});
}

}  // namespace detail

ResponseError Wrap400Err(std::exception_ptr cause, int64_t code) {
  return detail::MakeWrapped(std::move(cause), 400, "", code, nullptr, "");
}

ResponseError Wrap400ErrWithField(std::exception_ptr cause, std::string field, int64_t code) {
  return detail::MakeWrapped(std::move(cause), 400, std::move(field), code, nullptr, "");
}

// These are built during static initialisation, so static initialisers in other files cannot rely
// on them being ready.
const ResponseError ErrBadRequest = New400ErrResponse(400, boost::json::object(), "请求发生错误");
const ResponseError ErrInvalidParent = New400ErrResponse(400, boost::json::object(), "无效的父级节点");
const ResponseError ErrNotAllowDeleteWithChild =
    New400ErrResponse(400, boost::json::object(), "含有子级，不能删除");
const ResponseError ErrNotAllowDelete = New400ErrResponse(400, boost::json::object(), "资源不允许删除");
const ResponseError ErrInvalidUserName = New400ErrResponse(400, boost::json::object(), "无效的用户名");
const ResponseError ErrInvalidPassword = New400ErrResponse(400, boost::json::object(), "无效的密码");
const ResponseError ErrInvalidUser = New400ErrResponse(400, boost::json::object(), "无效的用户");
const ResponseError ErrUserDisable =
    New400ErrResponse(400, boost::json::object(), "用户被禁用，请联系管理员");
const ResponseError ErrNoPerm = NewResponse(401, 401, nullptr, "无访问权限");
const ResponseError ErrInvalidToken = NewResponse(401, 401, nullptr, "令牌失效");
const ResponseError ErrNotToken = NewResponse(401, 401, nullptr, "未找到令牌");
const ResponseError ErrNotFound =
    Wrap400ErrResponse(std::make_exception_ptr(New("资源不存在")), errors::codes::kNotFound, nullptr, "资源不存在");
const ResponseError ErrMethodNotAllow = NewResponse(405, 405, nullptr, "方法不被允许");
const ResponseError ErrTooManyRequests = NewResponse(429, 429, nullptr, "请求过于频繁");
const ResponseError ErrInternalServer = NewResponse(500, 500, nullptr, "服务器发生错误");

// Only the outermost error is examined: a ResponseError inside a WithStack annotation takes the
// second branch and becomes a 400 with that annotation as its cause.
ResponseError AsResponseError(const std::exception_ptr& err) {
  try {
    std::rethrow_exception(err);
  } catch (const ResponseError& e) {
    return e;
  } catch (...) {
    // Its text is the cause's, which an answer shows only in debug mode.
    ResponseError::Fields f = ErrBadRequest.fields();
    f.err = err;
    // With the message left empty, PublicTexts chooses between the cause's text and the generic
    // one.
    f.message.clear();
    return ResponseError(std::move(f));
  }
}

}  // namespace errors
