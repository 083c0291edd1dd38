/*
 * Answers the HTTP calls on backups and on the configuration collections. A backup action reads
 * the request, makes one call on the shared logic object under the action's own business code, and
 * answers with JSON, a status or a stream. The caller's identity and the query document are read
 * before that call, outside its code. The codes are written as numbers that equal the constants in
 * errors.h, so the two must be changed together. The ConfigDb actions check their input and hold
 * no state.
 */
#include "core/backup/handler.h"

#include "core/kit/record_group_impl.h"
#include "core/router/request_kit.h"
#include "lib/errors/errors.h"
#include "lib/errors/response_error.h"
#include "lib/errors/steps.h"
#include "lib/http/helpers.h"
#include "lib/http/multipart.h"
#include "lib/http/request.h"
#include "lib/http/stream.h"
#include "lib/util/loose_values.h"
#include "lib/zip/reader.h"

// Generates the members of the TaskManager handler here, where the implementation header is
// included, so users of handler.h need only the alias.
template class kit::RecordGroup<backup::task::TaskManager>;

namespace backup::handler {

namespace {

// The JSON text of the query parameter "query" as a document; 100020001 when it is
// missing or no object.
json::object QueryDoc(const http::Context& c) {
  const std::string text = router::request::Query(c, "query");
  try {
    json::value v = json::Parse(text);
    // Text that does not parse and JSON that is no object, such as a list, both end at the 400
    // below.
    if (v.is_object()) return std::move(v.as_object());
  } catch (const std::exception&) {
  }
  throw errors::New400Response(100020001, "参数query无法读取");
}

}  // namespace

// Keeps only the user id and the remote address, which is what the logic takes as the caller.
logic::Caller Backup::CallerOf(const http::Context& c) const {
  auto caller = router::request::CallerOf(c, *tokens_);
  return logic::Caller{std::move(caller.user_id), std::move(caller.remote_addr)};
}

void Backup::Export(http::Context& c) const {
  const logic::Caller caller = CallerOf(c);
  const json::object para = QueryDoc(c);
  // "Request-Token" is accepted and never used: every part reads its own rows.
  const std::string id = errors::WithCode(120240001, [&] {
    return backups_->Export(router::request::Values(c), router::request::Project(c), caller, para);
  });
  http::ResJSON(c, 200, json::object{{"id", id}});
}

void Backup::Import(http::Context& c) const {
  const logic::Caller caller = CallerOf(c);
  const json::object para = QueryDoc(c);
  const std::string id = errors::WithCode(120240002, [&] {
    return backups_->Import(router::request::Values(c), router::request::Project(c), caller, para);
  });
  http::ResJSON(c, 200, json::object{{"id", id}});
}

void Backup::Query(http::Context& c) const {
  // Read outside the code below, then moved into the call, so it must not be used afterwards.
  db::QueryOption option = router::request::QueryOptionOf(c);
  auto page = errors::WithCode(120240008, [&] {
    return backups_->Query(router::request::Values(c), router::request::Project(c), std::move(option));
  });
  router::request::AnswerList(c, page.count, std::move(page.docs));
}

void Backup::Get(http::Context& c) const {
  auto doc = errors::WithCode(120240006, [&] {
    return backups_->Get(router::request::Values(c), router::request::Project(c), router::request::Param(c));
  });
  http::ResJSON(c, 200, std::move(doc));
}

void Backup::Update(http::Context& c) const {
  json::object doc = router::request::BodyDoc(c);
  // Reworks the body in place, so it has to run before the document is handed to the logic.
  util::loose::NestingUpdateMerge(&doc);
  errors::WithCode(120240009, [&] {
    backups_->Update(router::request::Values(c), router::request::Project(c), router::request::Param(c), doc);
  });
  router::request::AnswerStatusOK(c);
}

void Backup::Delete(http::Context& c) const {
  const logic::Caller caller = CallerOf(c);
  errors::WithCode(120240007, [&] {
    backups_->Delete(router::request::Values(c), router::request::Project(c), caller, router::request::Param(c));
  });
  router::request::AnswerStatusOK(c);
}

void Backup::Upload(http::Context& c) const {
  const http::FormFile* file = router::request::RawRequest(c).Form().File("file");
  // Checked first, since the lines below use the file without asking again.
  if (file == nullptr) throw errors::New400Response(100020001, "缺少上传文件file");
  const logic::Caller caller = CallerOf(c);
  const std::string password = router::request::Query(c, "password");
  const http::FormFile::Stretch disk = file->OnDisk();
  errors::WithCode(120240004, [&] {
    // The callback opens the package once it is given the limits. It refers to this method's
    // locals, so it may only be called before this method returns.
    backups_->Upload(router::request::Values(c), router::request::Project(c), caller, file->size(),
                     [&](const zipio::Limits& limits) {
                       // Compared before anything is read, so an upload over the limit never gets
                       // as far as ReadAll; one of exactly package_bytes passes.
                       if (file->size() > limits.package_bytes) throw zipio::Refused("备份包超过上限");
                       // A package is read where the upload lies on disk.
                       if (disk.fd >= 0) {
                         return std::make_unique<zipio::Package>(zipio::FileStretch{disk.fd, disk.offset, file->size()},
                                                                 password, limits);
                       }
                       // Without a descriptor the upload has no place on disk, so its bytes are
                       // read into memory.
                       return std::make_unique<zipio::Package>(file->ReadAll(), password, limits);
                     });
  });
  router::request::AnswerStatusOK(c);
}

void Backup::Download(http::Context& c) const {
  const logic::Caller caller = CallerOf(c);
  const std::string id = router::request::Param(c);
  // Yields a function that writes the package, not its bytes. What fails in this call is thrown
  // before the download headers are set.
  auto package = errors::WithCode(120240005, [&] {
    return backups_->Download(router::request::Values(c), router::request::Project(c), caller, id,
                              router::request::Query(c, "password"));
  });
  router::request::SetHeader(c, "Content-Disposition", "attachment; filename=" + id + ".zip");
  router::request::SetHeader(c, "Content-Transfer-Encoding", "binary");
  router::request::SetHeader(c, "Cache-Control", "no-cache");
  // Sent as it is made: a failure after the first bytes cuts the connection short of the
  // last chunk, so the client never takes a broken package for a whole one.
  http::AnswerStream(c, "application/octet-stream", [package = std::move(package)](http::StreamOut& out) {
    package([&](std::string_view bytes) { out.Write(bytes); });
  });
}

namespace {

// Only checks: returns nothing, lets a parse failure through and accepts an empty list.
void CollectionsOf(const std::string& text) {
  json::value v = json::Parse(text);
  if (!v.is_array()) throw errors::New("collections必须是文本列表");
  for (const auto& name : v.get_array()) {
    if (!name.is_string()) throw errors::New("collections必须是文本列表");
  }
}

}  // namespace

void ConfigDb::CollectionNames(http::Context& c) const { http::ResJSON(c, 200, json::array()); }

void ConfigDb::Download(http::Context& c) const {
  // Runs first, so a malformed list is answered with its own failure and not with ErrNotFound.
  CollectionsOf(router::request::Query(c, "collections"));
  // No collection is kept, so no file is made.
  throw errors::ErrNotFound;
}

void ConfigDb::Upload(http::Context& c) const {
  auto& form = router::request::RawRequest(c).Form();
  // The file is asked for before the list, so a form lacking both reports the file. Its content is
  // not read.
  if (!form.File("file")) throw errors::New("缺少上传文件file");
  CollectionsOf(form.Value("collections"));
  router::request::AnswerStatusOK(c);
}

}  // namespace backup::handler
