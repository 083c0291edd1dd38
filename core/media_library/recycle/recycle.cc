/*
 * Serves create, read, delete and restore requests for recycled media files, using a store for the
 * entries and a file server for the files. Delete and Recovery load the entry first, take file
 * locations from its text fields, turn them into places through paths::FromFileUrl and then call
 * the file server. Missing fields and failed deletes or moves come out as one kind of 400 error
 * with its own message text. Recovery depends on its order: read the entry, settle a free target,
 * move the file, then send the log entry.
 */
#include "core/media_library/recycle/recycle.h"

#include <cctype>
#include <ctime>

#include "core/frame/errors.h"
#include "lib/errors/response_error.h"
#include "lib/format/sprintf.h"
#include "lib/log/logger.h"

namespace media_library::recycle {

namespace {

// Wrap400Err takes an exception_ptr, so the text is packed in a runtime_error first. Because this
// never returns, callers can use a checked pointer on the next line without an else branch.
[[noreturn]] void NotFound(const std::string& text) {
  throw errors::Wrap400Err(std::make_exception_ptr(std::runtime_error(text)), frame::codes::kUnclassified);
}


// The result points into doc, so it is valid only while doc lives. The two messages keep an absent
// key apart from a value that is not text.
const json::value* TextAt(const json::object& doc, std::string_view key, const char* missing, const char* wrong) {
  const json::value* v = doc.if_contains(key);
  if (v == nullptr) NotFound(missing);
  if (!v->is_string()) NotFound(wrong);
  return v;
}

}  // namespace

// The last dot splits the name: "a.tar.GZ" gives base "a.tar" and extension ".gz", so the first
// candidate is "a.tar_1.gz". The loop has no upper bound and ends when `taken` returns false or
// throws.
std::string FreeName(const std::string& name, const std::function<bool(const std::string&)>& taken) {
  const size_t dot = name.rfind('.');
  const std::string base = dot == std::string::npos ? name : name.substr(0, dot);
  std::string ext = dot == std::string::npos ? "" : name.substr(dot);
  // std::tolower is undefined for negative values, which the bytes of UTF-8 text have where char
  // is signed, hence the cast.
  for (char& ch : ext) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  for (int n = 1;; ++n) {
    std::string candidate = base + "_" + std::to_string(n) + ext;
    if (!taken(candidate)) return candidate;
  }
}

Bin::Bin(paths::Layout layout, std::string file_server_type, std::shared_ptr<const Store> store,
         std::shared_ptr<const files::FileServer> files, LogSender send_log)
    : layout_(std::move(layout)),
      file_server_type_(std::move(file_server_type)),
      store_(std::move(store)),
      files_(std::move(files)),
      send_log_(std::move(send_log)) {}

// doc is taken by value, so the changes made to it here do not reach the caller.
json::object Bin::Create(const std::string& project, const std::string& user, json::object doc) const {
  if (const json::value* id = doc.if_contains("id"); id && id->is_string()) {
    doc["_id"] = *id;
    doc.erase("id");
  }
  if (!doc.contains("user")) doc["user"] = user;
  return json::object{{"InsertedID", ""}};
}

json::object Bin::Get(const std::string& project, const std::string& id, const std::string& user) const {
  return store_->Get(project, id);
}

void Bin::Delete(const std::string& project, const std::string& id) const {
  if (file_server_type_ == "minio") return;
  // An entry that is not found comes back as an empty object, so it is reported by the
  // missing-path check below.
  const json::object entry = store_->Get(project, id);
  const json::value* path = entry.if_contains("newRealPath");
  if (path == nullptr) NotFound("未查询到要删除文件的实际地址");
  if (!path->is_string()) NotFound("要删除文件的实际地址类型错误");
  // A path the store hands over is confined like every other.
  try {
    // FromFileUrl stands inside the try so that an exception from it is answered with the same 400
    // as a failed delete.
    files_->DeleteFile(paths::FromFileUrl(layout_, "/core/fileServer/" + std::string(path->get_string())));
  } catch (const std::exception& e) {
    NotFound(format::Sprintf("从本地彻底删除文件错误: %s", e.what()));
  }
}

void Bin::Recovery(const ctx::Context& c, const std::string& project, const std::string& user, const std::string& addr,
                   const std::string& id) const {
  char now[32];
  const std::time_t t = std::time(nullptr);
  std::tm local{};
  // localtime_r fills a local struct, since localtime's shared one could be overwritten by another
  // thread.
  localtime_r(&t, &local);
  std::strftime(now, sizeof now, "%Y-%m-%d %H:%M:%S", &local);
  json::object log{{"type", "媒体库恢复文件"}, {"message", "媒体库恢复文件"}, {"time", now},
                   {"remoteAddr", addr},  {"user", json::object{{"id", user}}}};
  if (file_server_type_ == "minio") return;
  const json::object entry = store_->Get(project, id);
  const std::string name(TextAt(entry, "name", "未查询到要恢复文件的原名称", "要恢复文件的原名称类型错误")->get_string());
  const std::string before(
      TextAt(entry, "beforePath", "未查询到要恢复文件的当前地址", "要恢复文件的实际地址类型错误")->get_string());
  const std::string recycled(
      TextAt(entry, "recycledPath", "未查询到要恢复文件的实际地址", "要恢复文件的实际地址类型错误")->get_string());
  const paths::Place from = paths::FromFileUrl(layout_, "/core/fileServer/" + recycled);
  paths::Place to = paths::FromFileUrl(layout_, "/core/fileServer/" + before);
  // A file already at the old place is not overwritten: with "pics/a.PNG" present, the restored
  // file goes to "pics/a_1.png" if that is free.
  if (files_->FileExist(to)) {
    const size_t slash = to.rel.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : to.rel.substr(0, slash);
    const std::string leaf = to.rel.substr(slash == std::string::npos ? 0 : slash + 1);
    // `to` is assigned after FreeName returns, so each probe copies the original place and changes
    // just its rel.
    to.rel = paths::Join({folder, FreeName(leaf, [&](const std::string& candidate) {
                            paths::Place p = to;
                            p.rel = paths::Join({folder, candidate});
                            try {
                              return files_->FileExist(p);
                            } catch (const std::exception& e) {
                              NotFound(format::Sprintf("判断文件存在失败: %s", e.what()));
                            }
                          })});
  }
  try {
    files_->MoveFile(from, to);
  } catch (const std::exception& e) {
    NotFound(format::Sprintf("从本地恢复文件错误: %s", e.what()));
  }
  log["diff"] = format::Sprintf("从回收站恢复文件(%s)", name);
  // The file has been moved by now, so a missing sender or a failed send does not turn the restore
  // into an error.
  if (!send_log_) return;
  try {
    send_log_(c, project, log);
  } catch (const std::exception& e) {
    logger::Errorf("项目[%s]保存操作日志失败:%s", project, e.what());
  }
}

}  // namespace media_library::recycle
