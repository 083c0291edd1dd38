// The core service's settings record: the service settings under `App`, the core's own
// keys and the domains' sections (each declared beside its domain). Loaded and checked once
// at start-up (MustLoad); only the composition root and tests see the whole record: the
// modules read their keys through the object graph by path (core/frame/module/sections.h).
// The queue of device-setting updates, ImportTableRecordChannel(), lives beside it in the
// frame (core/frame/config/import_channel.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/frame/config/import_channel.h"
#include "core/frame/config/service_settings.h"
#include "lib/flux/settings.h"
#include "lib/crypto/settings.h"
#include "lib/script/engine.h"
#include "lib/settings/boxed.h"
#include "lib/xlsx/limits.h"
#include "lib/zip/limits.h"

// The domains' sections, each declared beside its domain and read by its module through the
// graph; the record holds them boxed, so only config.cc and the files that fill one in
// include its header.
namespace settings {
struct Crypto;     // core/crypto/settings.h
struct Dashboard;  // core/dashboard/package/fetch_settings.h
struct LoginLock;  // core/login/lock_settings.h
struct Messaging;  // core/messaging/settings.h
}  // namespace settings
namespace realtime {
struct Settings;  // core/realtime/settings.h
}  // namespace realtime

namespace frame {
class Sections;
}

namespace app::config {

struct Config {
  settings::App app;
  std::string forbidden;
  std::string file_server_type;              // kind of file store of the media recycle bin
  std::string file_server;                   // root folder of the file store on disk
  std::string media_library_path;            // media library folder below file_server
  std::string system_default_media_library;  // folder of the built-in default media
  bool system_default_media_library_mod = false;  // built-in media may be changed
  std::string user_files_path;               // folder of users' own files
  std::string backup;                        // folder of backups
  uint64_t max_free_disk_space_for_backup = 0;  // GiB a backup export needs free; 0 counts as 10
  // An uploaded backup unpacks to at most this many times its package's size.
  uint64_t max_backup_unpack_ratio = 200;
  std::string html;                          // front-end pages copied with backups
  std::string svg;                           // folder of the SVG library
  std::string chunk_staging;                 // staged chunked uploads; empty: beside file_server
  int64_t max_chunked_upload = int64_t{64} << 30;  // the largest file a chunked upload makes
  // What an archive brought into the media library may hold and inflate to.
  zipio::Limits media_archive{uint64_t{4} << 30, 100000, uint64_t{4} << 30, 1024};
  std::string warningkind;                   // JSON list replacing the built-in warning kinds
  bool multi_project = false;                // projects managed by the tenant and project service
  settings::PasswordHash password_hash;      // argon2id cost of newly stored passwords
  settings::Boxed<settings::LoginLock> login_lock;            // failed-login limits where a project sets none
  // The key with which stored records encrypt the credentials of outside services
  // (mail password, app secrets, OAuth client secrets); handed to the record layer at
  // start-up. A secret: masked wherever the settings are printed.
  std::string credential_key;
  // The script engine: "TimeLimit", the milliseconds one call of a user script may run.
  script::Settings script;
  // What an imported dashboard or component package may hold, and the seconds an online
  // import's download may take.
  zipio::Limits dashboard_package;
  int64_t dashboard_package_fetch_timeout = 60;
  // The hosts an online import may fetch from on this machine or a private network.
  settings::Boxed<settings::Dashboard> dashboard;
  // What an uploaded workbook may hold and inflate to.
  xlsx::Limits workbook;
  // The SM2 key pair of the values the front end protects ("SM2PrivateKey" a secret).
  settings::Boxed<settings::Crypto> crypto;
  // The outside services of the messaging accounts ("WeChatToken" a secret).
  settings::Boxed<settings::Messaging> messaging;
  // The websocket push: message and queue bounds, pings, the per-second flush.
  settings::Boxed<realtime::Settings> realtime;
  // The Flux server of geo history queries ("password" a secret).
  settings::Flux influx;

  // True exactly when App.RunMode is "debug" (letter case counts).
  bool IsDebugMode() const { return app.IsDebugMode(); }

  template <class V> void Fields(V& v) {
    v("App", app);
    v("Forbidden", forbidden);
    v("FileServerType", file_server_type);
    v("FileServer", file_server);
    v("MediaLibraryPath", media_library_path);
    v("SystemDefaultMediaLibrary", system_default_media_library);
    v("SystemDefaultMediaLibraryMod", system_default_media_library_mod);
    v("UserFilesPath", user_files_path);
    v("Backup", backup);
    v("MaxFreeDiskSpaceForBackup", max_free_disk_space_for_backup);
    v("MaxBackupUnpackRatio", max_backup_unpack_ratio);
    v("Html", html);
    v("SVG", svg);
    v("ChunkStaging", chunk_staging);
    v("MaxChunkedUpload", max_chunked_upload);
    v("MediaArchive", media_archive);
    v("Warningkind", warningkind);
    v("MultiProject", multi_project);
    v("PasswordHash", password_hash);
    v("LoginLock", login_lock);
    v("Script", script);
    v("Package", dashboard_package);
    v("PackageFetchTimeout", dashboard_package_fetch_timeout);
    v("Dashboard", dashboard);
    v("Crypto", crypto);
    v("Workbook", workbook);
    v("Messaging", messaging);
    v("Realtime", realtime);
    v("influx", influx);
    v.Secret("CredentialKey", credential_key);
  }
};

// Loads the record: the file or folder at `path` with the environment, then the etcd keys
// under App.EtcdConfig when App.Etcd names endpoints. With App.PrintConfig on, each step
// writes its line with every field (secrets masked): "文件配置: ..." and "合并配置: ...".
// A load that fails writes the error and ends the process with status 1. The Version overwrite is
// the caller's.
Config MustLoad(const std::string& path);

// The record's keys for the modules (frame::Sections::Of finds it beside the record): walked
// here, where the boxed sections are whole.
std::shared_ptr<const frame::Sections> IndexSections(std::shared_ptr<Config> record);

// When App.PrintConfig is set, writes the record to standard output as JSON indented by
// one space per level, secrets masked, followed by a line break.
void PrintWithJSON(const Config& config);

}  // namespace app::config
