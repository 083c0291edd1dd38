/*
 * Turns exceptions thrown by unary calls into ordinary replies that carry a code and a text in the
 * caller's language. Both middleware factories load the message files once, when they are built,
 * and share the result read-only between calls. At run time a caught exception goes to Answer,
 * which logs it, picks the language from the call's metadata and fills the api::Response.
 * StatusError passes through untouched, and so does a failure whose reply is of another type.
 */
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "api/api.pb.h"
#include "lib/errors/errors.h"
#include "lib/errors/public_text.h"
#include "lib/errors/response_error.h"
#include "lib/grpc/middleware.h"
#include "lib/http/helpers.h"
#include "lib/i18n/bundle.h"
#include "lib/log/logger.h"
#include "lib/grpc/metadata.h"

namespace rpc {

namespace unary_error_detail {

// One localiser per message file, under the canonical text of the file's tag, holding
// that file's messages only: a language without a file has no localiser at all.
using Localizers = std::map<std::string, std::shared_ptr<const i18n::Bundle>, std::less<>>;

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("i18n: cannot read " + path.string());
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs while a middleware is being built, so an unreadable folder or file throws there and not
// during a call.
Localizers Load(const std::string& dir) {
  namespace fs = std::filesystem;
  std::vector<fs::path> files;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) throw std::runtime_error("i18n: cannot list " + dir + ": " + ec.message());
  for (const auto& entry : it) {
    if (!entry.is_directory()) files.push_back(entry.path());
  }
  // Directory order is unspecified. Sorting fixes which file wins when two names give the same
  // tag: "en" sorts before "en.yaml", so the messages of "en.yaml" replace the others.
  std::sort(files.begin(), files.end());
  Localizers out;
  for (const auto& path : files) {
    std::string name = path.filename().string();
    // "zh.yaml" becomes "zh". A file called just ".yaml" has five characters and keeps its name.
    if (name.size() > 5 && name.compare(name.size() - 5, 5, ".yaml") == 0) name.resize(name.size() - 5);
    // Every file of the folder is a message file: a name that is not a tag stops start-up.
    i18n::LanguageTag tag = i18n::LanguageTag::Parse(name);
    auto bundle = std::make_shared<i18n::Bundle>();
    bundle->AddMessages(tag.String(), ReadFile(path), path.string());
    out[tag.String()] = std::move(bundle);
  }
  return out;
}

// Gives the metadata value as sent. The lookup in Answer is an exact match against canonical tags,
// so another spelling finds no localiser.
std::string Language(const ctx::Context& c) {
  if (const auto* md = c.Get(rpc::metadata::kIncomingKey)) {
    std::string lang = rpc::metadata::First(*md, "lang").value_or("");
    if (!lang.empty()) return lang;
  }
  return "zh";
}

// The stored form of an apostrophe, as the HTTP answer writer restores it too.
void RestoreApostrophes(std::string& text) {
  const std::string_view escaped = http::kApostrophePlaceholder;
  std::string out;
  out.reserve(text.size());
  size_t from = 0;
  // Copies the text between placeholders and continues behind each one, so restored text is not
  // scanned again.
  for (size_t at = text.find(escaped); at != std::string::npos; at = text.find(escaped, from)) {
    out.append(text, from, at - from);
    out += '\'';
    from = at + escaped.size();
  }
  out.append(text, from, std::string::npos);
  text = std::move(out);
}

void Answer(UnaryCall& call, const Localizers& localizers, bool debug, const std::exception_ptr& failure) {
  errors::ResponseError e = errors::AsResponseError(failure);
  if (e.err()) {
    const std::string cause = errors::Text(e.err());
    // Caller errors are logged plainly and server errors with a stack context; a status below 400,
    // such as an unset one, leaves no record here.
    if (e.status_code() >= 400 && e.status_code() < 500) {
      logger::WithContext(call.context).Errorf("%s", cause);
    } else if (e.status_code() >= 500) {
      logger::WithContext(logger::NewStackContext(call.context, e.err())).Errorf("%s", cause);
    }
  }
  // An error naming no status (a remote operation's step failure) counts as a server error.
  const int64_t status = e.status_code() >= 100 && e.status_code() <= 599 ? e.status_code() : 500;
  errors::PublicText shown = errors::PublicTexts(e, static_cast<int>(status), debug);
  // Without a message file for the language, the reply carries 400 and the public text. With one,
  // it carries the error's own code, even if the file has no message for it and the public text
  // stays.
  int64_t code = 400;
  std::string info = std::move(shown.message);
  auto it = localizers.find(Language(call.context));
  if (it != localizers.end()) {
    code = e.code();
    std::string localized = i18n::Localizer(it->second.get(), it->first).OwnMessage(std::to_string(e.code()), e.data());
    if (!localized.empty()) info = std::move(localized);
  }
  auto* reply = dynamic_cast<api::Response*>(call.reply);
  // The failure has been logged by now; the rethrow leaves the answer to the caller of the
  // middleware.
  if (reply == nullptr) std::rethrow_exception(failure);  // no envelope to answer in
  // Drops whatever the handler wrote before it failed.
  reply->Clear();
  reply->set_status(false);
  reply->set_code(static_cast<int32_t>(code));
  reply->set_info(info);
  reply->set_detail(shown.detail);
}

}  // namespace unary_error_detail

// Runs the check with an empty continuation, so that only the check's own failures are answered
// here. A check refuses a call by throwing: if it returns, the call goes on, whether or not it
// invoked its continuation.
UnaryMiddleware CheckAnsweringErrors(UnaryMiddleware check, const std::string& locale_dir, bool debug) {
  auto localizers = std::make_shared<const unary_error_detail::Localizers>(unary_error_detail::Load(locale_dir));
  return [check = std::move(check), localizers, debug](UnaryCall& call, const UnaryHandler& next) {
    try {
      check(call, [](UnaryCall&) {});
    } catch (const StatusError&) {
      throw;
    } catch (...) {
      unary_error_detail::Answer(call, *localizers, debug, std::current_exception());
      return;
    }
    // Outside the try: exceptions of the handler go on to the enclosing middleware.
    next(call);
  };
}

UnaryMiddleware UnaryError(const std::string& locale_dir, bool debug) {
  auto localizers = std::make_shared<const unary_error_detail::Localizers>(unary_error_detail::Load(locale_dir));
  return [localizers, debug](UnaryCall& call, const UnaryHandler& next) {
    try {
      next(call);
    } catch (const StatusError&) {
      throw;  // the frame's own answers, "method X not implemented"
    } catch (...) {
      unary_error_detail::Answer(call, *localizers, debug, std::current_exception());
      return;
    }
    // Reached only when the handler returned normally; replies written by Answer are left as they
    // are.
    if (auto* reply = dynamic_cast<api::Response*>(call.reply); reply != nullptr && !reply->result().empty()) {
      unary_error_detail::RestoreApostrophes(*reply->mutable_result());
    }
  };
}

}  // namespace rpc
