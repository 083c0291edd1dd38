// Backups in and out of an installation as zip packages: "log.json" (the record) first,
// then every file of the backup folder depth first in name order, optionally WinZip AES
// encrypted; an upload unpacked into a staging folder of its own, recorded, then renamed
// into place.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/backup/logic_impl.h"
#include "core/backup/module_file.h"
#include "lib/crypto/random_id.h"
#include "lib/errors/errors.h"
#include "lib/format/sprintf.h"
#include "lib/json/fields.h"
#include "lib/log/logger.h"
#include "lib/zip/reader.h"
#include "lib/zip/parallel_deflate.h"
#include "lib/zip/unpack.h"
#include "lib/zip/writer.h"

namespace backup::logic {

namespace fs = std::filesystem;

namespace {

constexpr unsigned kDeflateThreads = 4;

struct PackedFile {
  std::string name;  // inside the package
  std::string path;  // on disk
  uint64_t size = 0;
};

// The folder's files depth first in name order; a link or any other kind of entry is
// refused, so nothing outside the folder is read through one.
void Collect(const fs::path& folder, const std::string& prefix, std::vector<PackedFile>& out) {
  std::vector<fs::directory_entry> entries;
  for (const auto& entry : fs::directory_iterator(folder)) entries.push_back(entry);
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.path().filename().string() < b.path().filename().string(); });
  for (const auto& entry : entries) {
    const std::string name = prefix + entry.path().filename().string();
    const fs::file_status st = entry.symlink_status();
    if (fs::is_directory(st)) {
      Collect(entry.path(), name + "/", out);
    } else if (fs::is_regular_file(st)) {
      // The record goes first from the row; a copy an earlier upload left is not sent twice.
      if (name == "log.json") continue;
      out.push_back({name, entry.path().string(), entry.file_size()});
    } else {
      throw errors::New("备份文件夹含有不能打包的文件: " + name);
    }
  }
}

}  // namespace

Backup::UnpackBound Backup::BoundOfUpload(uint64_t size) const {
  UnpackBound bound{settings_.limits.unpacked_bytes, "解压上限"};
  const uint64_t ratio = settings_.unpack_ratio;
  const uint64_t by_ratio = ratio != 0 && size > UINT64_MAX / ratio ? UINT64_MAX : size * ratio;
  if (ratio != 0 && by_ratio < bound.bytes) {
    bound = {by_ratio, format::Sprintf("备份包大小的%d倍", ratio)};
  }
  const uint64_t room = RoomAboveReserve();
  if (room < bound.bytes) {
    bound = {room, format::Sprintf("备份目录的剩余空间(保留%dGB之外)", settings_.min_free_gib == 0 ? 10 : settings_.min_free_gib)};
  }
  return bound;
}

Backup::PackageWriter Backup::Download(const ctx::Context& c, const std::string& project, const Caller& caller,
                                       const std::string& id, const std::string& password) const {
  const std::string folder = FolderOf(project, id);
  CheckWhole(c, project, id);
  auto record = deps_.backups->Get(c, project, id);
  if (!record) throw errors::New("备份[" + id + "]不存在");
  std::vector<PackedFile> files;
  Collect(folder, "", files);
  const std::string log = json::Marshal(*record);
  uint64_t content = log.size(), names = 8;
  for (const auto& f : files) {
    content += f.size;
    names += f.name.size();
  }
  if (!zipio::FitsPlainZip(files.size() + 1, content, names)) {
    throw errors::New("备份超过zip包的上限(4GiB, 65535个文件)，不能下载");
  }
  return [this, project, caller, id, password, files = std::move(files), log](const zipio::StreamWriter::Sink& sink) {
    // Deflated on the cores the process may use (a few at most): the package is the
    // download's one pass over the backup's bytes.
    zipio::StreamWriter zip(sink, std::min(zipio::AllowedCores(), kDeflateThreads));
    zip.Begin("log.json", password);
    zip.Write(log);
    std::vector<char> buf(1 << 16);
    for (const auto& f : files) {
      zip.Begin(f.name, password);
      std::ifstream in(f.path, std::ios::binary);
      if (!in) throw errors::New("读取备份文件失败: " + f.name);
      while (in) {
        in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
        if (in.gcount() > 0) zip.Write(std::string_view(buf.data(), static_cast<size_t>(in.gcount())));
      }
      if (in.bad()) throw errors::New("读取备份文件失败: " + f.name);
    }
    zip.Close();
    WriteLog(project, caller, "下载备份", format::Sprintf("下载备份[%s]成功！", id));
  };
}

void Backup::Upload(const ctx::Context& c, const std::string& project, const Caller& caller, uint64_t size,
                    const std::function<std::unique_ptr<zipio::Package>(const zipio::Limits&)>& open) const {
  MakePrivateFolder(ProjectFolder(project));
  const std::string name = crypto::NewUUID();
  const std::string staging = (fs::path(ProjectFolder(project)) / name).string();
  const auto hold = HoldUpload(project, name);
  try {
    const UnpackBound bound = BoundOfUpload(size);
    zipio::Limits limits = settings_.limits;
    // The reader counts the bytes it inflates against the bound as it writes them.
    limits.unpacked_bytes = bound.bytes;
    std::unique_ptr<zipio::Package> package;
    try {
      package = open(limits);
    } catch (const std::exception& e) {
      throw errors::New(std::string("存储压缩包文件到磁盘错误, ") + e.what());
    }
    uint64_t declared = 0;
    for (const auto& e : package->entries()) declared += e.folder ? 0 : std::min(e.size, UINT64_MAX - declared);
    if (declared > bound.bytes) {
      throw errors::New(format::Sprintf("备份包解压后共%d字节，超过%s[%d字节]（备份包%d字节），不能上传", declared,
                                        bound.what, bound.bytes, size));
    }
    const zipio::Entry* entry = package->Find("log.json");
    if (!entry) throw errors::New("读取log.json文件错误, 压缩包里没有log.json");
    try {
      // A backup holds every user's password hash: the service's user alone reads it.
      zipio::UnpackInto(*package, staging, {}, zipio::Modes{0700, 0600});
    } catch (const std::exception& e) {
      throw errors::New(std::string("存储压缩包文件到磁盘错误, ") + e.what());
    }
    std::ifstream in(staging + "/log.json", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    json::object doc;
    try {
      doc = json::Parse(text.str()).as_object();
    } catch (const std::exception& e) {
      throw errors::New(std::string("读取log.json文件错误, ") + e.what());
    }
    const std::string id = json::TextAt(doc, "id");
    if (id.empty()) throw errors::New("log.json文件的id字段不存在或者为空");
    const std::string folder = FolderOf(project, id);
    doc["path"] = folder;
    try {
      // The record keeps the times of the backup it stands for.
      deps_.backups->CreateWithTimes(c, project, doc);
    } catch (const std::exception& e) {
      throw errors::New(std::string("将日志存入mongo错误, ") + e.what());
    }
    std::error_code ec;
    fs::rename(staging, folder, ec);
    if (ec) {
      // The row stays, as the upload's record; the staging goes.
      throw errors::New("移动备份文件夹失败: " + ec.message());
    }
    WriteLog(project, caller, "上传备份", format::Sprintf("上传备份[%s]成功！", id));
  } catch (...) {
    std::error_code ec;
    fs::remove_all(staging, ec);
    throw;
  }
}

}  // namespace backup::logic
