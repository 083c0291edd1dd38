/*
 * Picks the message and detail an answer shows, replacing hidden causes with generic texts; a
 * non-empty message is kept.
 */
#include "lib/errors/public_text.h"

namespace errors {

PublicText PublicTexts(const ResponseError& e, int status, bool debug) {
  const std::string cause = e.err() ? Text(e.err()) : std::string();
  // An empty message with cause "disk full" differs, so outside debug a 400 shows ErrBadRequest's
  // message.
  const bool foreign_cause = e.err() && cause != e.message();
  PublicText out;
  out.cause_hidden = !debug && (status >= 500 || foreign_cause);
  const ResponseError& generic = status >= 500 ? ErrInternalServer : ErrBadRequest;
  out.message = e.message();
  if (out.message.empty() && e.err()) out.message = out.cause_hidden ? generic.message() : cause;
  out.detail = e.Text();
  if (out.cause_hidden) out.detail = status >= 500 ? ErrInternalServer.Text() : out.message;
  if (out.message.empty()) out.message = out.cause_hidden ? generic.message() : e.Text();
  return out;
}

}  // namespace errors
