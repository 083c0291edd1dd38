/*
 * Turns HTTP requests into calls on the library's logic and on the chunk uploads, and writes what
 * they return as JSON or a plain OK. The listing handlers need just a user id, while those that
 * change the library, chunk uploads and UploadLoading aside, pass a Caller built by CallerOf,
 * which also carries the address and the administrator flag. Errors travel as exceptions: most
 * handlers let them through, and the two chunk handlers turn some of them into 400 answers of
 * their own. The handlers are const and keep no state between requests.
 */
#include "core/media_library/handler.h"

#include <cctype>

#include "core/media_library/errors.h"
#include "core/media_library/face/upload_source.h"
#include "core/role/logic.h"
#include "core/router/request_kit.h"
#include "lib/errors/response_error.h"
#include "lib/http/helpers.h"
#include "lib/http/multipart.h"
#include "lib/http/query_escape.h"
#include "lib/http/request.h"
#include "lib/log/logger.h"

namespace media_library::handler {

namespace request = router::request;

namespace {


// A missing key and a value that is not a string both give "", so {"catalog": 5} reads the same as
// an empty body. Handlers built on this cannot tell absent from empty and leave that check to the
// library.
std::string Text(const json::object& body, std::string_view key) {
  const json::value* v = body.if_contains(key);
  return v && v->is_string() ? std::string(v->get_string()) : std::string();
}

}  // namespace

// The match is exact, with no trimming or case folding: "True" is true, "tRUE" and " 1" throw. The
// throw keeps a mistyped value from being taken silently for either choice.
bool ParseCompleteDelete(std::string_view text) {
  if (text.empty()) return false;
  for (std::string_view yes : {"1", "t", "T", "true", "TRUE", "True"}) {
    if (text == yes) return true;
  }
  for (std::string_view no : {"0", "f", "F", "false", "FALSE", "False"}) {
    if (text == no) return false;
  }
  throw errors::NewResponse(400, 400, nullptr, "彻底删除字段转布尔值失败");
}

// `roles` may be null, which leaves CallerOf without administrators. `library`, `uploads` and
// `tokens` are dereferenced without a check and must be set.
MediaLibrary::MediaLibrary(std::shared_ptr<const logic::Library> library, std::shared_ptr<const chunks::Uploads> uploads,
                           std::shared_ptr<const auth::Auther> tokens, std::shared_ptr<const role::logic::Role> roles,
                           std::string root_user)
    : library_(std::move(library)),
      uploads_(std::move(uploads)),
      tokens_(std::move(tokens)),
      roles_(std::move(roles)),
      root_user_(std::move(root_user)) {}

// `fronts` holds the library paths the request touches. The first one in the built-in library
// triggers the role lookup and ends the loop, since the answer does not depend on which path it
// was. With an empty list, or none in that library, `admin` keeps its default.
logic::Caller MediaLibrary::CallerOf(const http::Context& c, const std::string& project,
                                     std::initializer_list<std::string_view> fronts) const {
  logic::Caller caller;
  // Must be filled before the loop, because the role lookup takes the user id from here.
  caller.user_id = request::CallerId(c, *tokens_);
  caller.remote_addr = request::ClientIP(c);
  for (std::string_view front : fronts) {
    if (paths::BranchOf(front) != paths::Branch::kBuiltIn) continue;
    // The null test comes first, so without roles the flag is false and nothing is dereferenced.
    caller.admin = roles_ && role::logic::RootOrAdministrator(*roles_, request::Values(c), project, caller.user_id, root_user_);
    break;
  }
  return caller;
}

// The catalog is passed on as sent; an empty one or "/" asks for the root entries.
void MediaLibrary::Query(http::Context& c) const {
  const std::string project = request::Project(c);
  const std::string user = request::CallerId(c, *tokens_);
  http::ResJSON(c, 200, logic::ToJson(library_->Query(project, user, request::Query(c, "catalog"))));
}

// An empty name matches every entry, because the library tests for a substring.
void MediaLibrary::Find(http::Context& c) const {
  const std::string project = request::Project(c);
  const std::string user = request::CallerId(c, *tokens_);
  http::ResJSON(c, 200, logic::ToJson(library_->FindByName(project, user, request::Query(c, "name"))));
}

// Without a category all files come back; folders are left out either way.
void MediaLibrary::AllFile(http::Context& c) const {
  const std::string project = request::Project(c);
  const std::string user = request::CallerId(c, *tokens_);
  http::ResJSON(c, 200, logic::ToJson(library_->QueryAllFile(project, user, request::Query(c, "category"))));
}

void MediaLibrary::AllDir(http::Context& c) const {
  const std::string project = request::Project(c);
  const std::string user = request::CallerId(c, *tokens_);
  http::ResJSON(c, 200, logic::ToJson(library_->QueryAllDir(project, user)));
}

void MediaLibrary::Upload(http::Context& c) const {
  // Trimmed before CallerOf, so that the administrator lookup and the library judge the same text.
  const std::string catalog = paths::Trim(request::Query(c, "catalog"));
  const std::string action = paths::Trim(request::Query(c, "action"));
  const std::string project = request::Project(c);
  const logic::Caller caller = CallerOf(c, project, {catalog});
  const UploadedFile up = UploadOf(c);
  json::object answer;
  answer["url"] = library_->Upload(request::Values(c), project, caller, catalog, action, up.name, up.Source());
  http::ResJSON(c, 200, answer);
}

void MediaLibrary::UploadLoading(http::Context& c) const {
  const std::string project = request::Project(c);
  // The id is not used, but the call may throw, and then the request ends before the upload is
  // read.
  request::CallerId(c, *tokens_);
  const UploadedFile up = UploadOf(c);
  json::object answer;
  answer["url"] = library_->UploadLoading(project, up.Source());
  http::ResJSON(c, 200, answer);
}

void MediaLibrary::MkDir(http::Context& c) const {
  const json::object body = request::RawBodyDoc(c);
  const std::string project = request::Project(c);
  const std::string catalog = Text(body, "catalog");
  const logic::Caller caller = CallerOf(c, project, {paths::Trim(catalog)});
  // A body without dirName arrives here as "", so the library decides what an empty name means.
  library_->MkDir(request::Values(c), project, caller, catalog, Text(body, "dirName"));
  request::AnswerStatusOK(c);
}

void MediaLibrary::Move(http::Context& c) const {
  const json::object body = request::RawBodyDoc(c);
  const std::string project = request::Project(c);
  const std::string from = Text(body, "oldPath"), to = Text(body, "newPath");
  // Both ends count for the role lookup: moving a project file into the built-in library needs the
  // flag just as moving one out of it does.
  library_->MoveFile(request::Values(c), project, CallerOf(c, project, {from, to}), from, to);
  request::AnswerStatusOK(c);
}

void MediaLibrary::Rename(http::Context& c) const {
  const json::object body = request::RawBodyDoc(c);
  const std::string project = request::Project(c);
  const std::string from = Text(body, "oldPath"), to = Text(body, "newPath");
  library_->RenameFile(request::Values(c), project, CallerOf(c, project, {from, to}), from, to);
  request::AnswerStatusOK(c);
}

void MediaLibrary::Copy(http::Context& c) const {
  const json::object body = request::RawBodyDoc(c);
  const std::string project = request::Project(c);
  const std::string from = Text(body, "oldPath"), to = Text(body, "newPath");
  library_->CopyFile(request::Values(c), project, CallerOf(c, project, {from, to}), from, to);
  request::AnswerStatusOK(c);
}

void MediaLibrary::Delete(http::Context& c) const {
  const std::string path = request::Query(c, "path");
  // Parsed before the library is called, so a malformed flag answers 400 with nothing removed.
  const bool complete = ParseCompleteDelete(request::Query(c, "completeDelete"));
  const std::string project = request::Project(c);
  library_->Remove(request::Values(c), project, CallerOf(c, project, {path}), path, complete);
  request::AnswerStatusOK(c);
}

void MediaLibrary::UploadCompress(http::Context& c) const {
  const std::string catalog = paths::Trim(request::Query(c, "catalog"));
  const std::string project = request::Project(c);
  // No fronts are given, so no role lookup takes place: the library places this catalog in the
  // project's own folder.
  const logic::Caller caller = CallerOf(c, project, {});
  const UploadedFile up = UploadOf(c);
  library_->UploadCompressFile(request::Values(c), project, caller, catalog, up.name, up.Source());
  request::AnswerStatusOK(c);
}

void MediaLibrary::Decompress(http::Context& c) const {
  const std::string path = paths::Trim(request::Query(c, "path"));
  const std::string project = request::Project(c);
  // CompressFile unpacks the stored archive; it is resolved in the project's folder, hence the
  // empty list of fronts.
  library_->CompressFile(request::Values(c), project, CallerOf(c, project, {}), path);
  request::AnswerStatusOK(c);
}

// The form fields of a multipart or URL-encoded body.
std::multimap<std::string, std::string, std::less<>> FormValues(http::Context& c) {
  http::Request& req = request::RawRequest(c);
  // A boundary in the Content-Type marks a multipart body. Whatever else arrives is read as
  // URL-encoded pairs.
  if (!http::MultipartBoundary(req.Header("Content-Type")).empty()) return req.Form().values;
  std::multimap<std::string, std::string, std::less<>> out;
  const std::string body = req.body.ReadAll();
  size_t start = 0;
  // The bound is inclusive so that the last pair also ends the loop: "a=1&b=2" has size 7, the
  // second pair ends at 7, start becomes 8 and the loop stops. An empty body makes one pass with
  // an empty pair.
  while (start <= body.size()) {
    size_t end = body.find('&', start);
    if (end == std::string::npos) end = body.size();
    const std::string_view pair = std::string_view(body).substr(start, end - start);
    // Advanced before the empty-pair test; otherwise "a=1&&b=2" would loop forever on the gap.
    start = end + 1;
    if (pair.empty()) continue;
    const size_t eq = pair.find('=');
    // Without "=", `eq` is npos and the whole pair becomes the key with an empty value; "a=b=c"
    // splits at the first sign into "a" and "b=c". A pair that fails to unescape on either side is
    // dropped and the others stay.
    std::optional<std::string> key = http::QueryUnescape(pair.substr(0, eq));
    std::optional<std::string> value = http::QueryUnescape(eq == std::string_view::npos ? "" : pair.substr(eq + 1));
    if (key && value) out.emplace(std::move(*key), std::move(*value));
  }
  return out;
}

void MediaLibrary::Prepare(http::Context& c) const {
  std::string user;
  try {
    user = request::CallerId(c, *tokens_);
  } catch (const std::exception& e) {
    // The message goes in as an argument, not as the format, so a percent sign in it is not read
    // as a conversion.
    throw errors::NewResponse(400, 400, nullptr, "%s", std::string(e.what()));
  }
  const std::string project = request::Project(c);
  // If the body cannot be read, this map stays empty and each lookup below gives "".
  std::multimap<std::string, std::string, std::less<>> values;
  try {
    values = FormValues(c);
  } catch (const std::exception&) {
  }
  auto first = [&](std::string_view key) {
    auto it = values.find(key);
    return it == values.end() ? std::string() : it->second;
  };
  const int64_t size = chunks::ParseBased(first("fileSize"));
  const std::string hash = first("contentHash");
  logger::Infof("准备切片上传: 文件大小 %d, 文件hash %s", size, hash);
  http::ResJSON(c, 200, uploads_->Prepare(request::Values(c), project, user, first("catalog"), hash, size));
}

void MediaLibrary::UploadChunk(http::Context& c) const {
  const std::string user = request::CallerId(c, *tokens_);
  const std::string project = request::Project(c);
  // A pointer, because the form belongs to the request and is needed beyond the try block that
  // parses it.
  http::MultipartForm* form = nullptr;
  try {
    form = &request::RawRequest(c).Form();
  } catch (const std::exception& e) {
    logger::Errorf("解析切片错误: %s", e.what());
    throw errors::New400Response(codes::kBadChunk, "解析切片错误");
  }
  std::optional<chunks::Chunk> chunk = chunks::ChunkFromValues(form->values);
  try {
    // Thrown inside the try on purpose of the shared handler: bad chunk fields are logged and
    // answered with kChunkWriteFailed, while kBadChunk stands for a form that does not parse.
    if (!chunk) throw std::runtime_error("FileChunk 无效");
    const http::FormFile* part = form->File("chunk");
    std::optional<::files::Source> source;
    if (part != nullptr) {
      // A part on disk is handed over as descriptor, offset and size; one held in memory as
      // descriptor -1 with its bytes. Without a "chunk" part the source stays empty and WriteChunk
      // gets a null pointer.
      const http::FormFile::Stretch disk = part->OnDisk();
      if (disk.fd >= 0) {
        source = ::files::Source{disk.fd, static_cast<int64_t>(disk.offset), static_cast<int64_t>(part->size()), {}};
      } else {
        source = ::files::Source{-1, 0, static_cast<int64_t>(part->size()), part->InMemory()};
      }
    }
    uploads_->WriteChunk(request::Values(c), project, user, *chunk, source ? &*source : nullptr);
  } catch (const std::exception& e) {
    logger::Errorf("写入切片数据错误: %s", e.what());
    throw errors::New400Response(codes::kChunkWriteFailed, "写入切片数据错误");
  }
  request::AnswerData(c, 200, "application/json; charset=utf-8", "true");
}

}  // namespace media_library::handler
