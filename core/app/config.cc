/*
 * Loads the settings record in two passes over one Config, indexes its sections for the modules
 * and prints it on request. The explicit instantiations come first because the code below needs
 * the boxed sections' members. Exceptions of a load pass do not leave MustLoad: they become a
 * fatal log line.
 */
#include "core/app/config.h"

#include <iostream>

#include "core/crypto/settings.h"
#include "core/dashboard/package/fetch_settings.h"
#include "core/frame/module/sections.h"
#include "core/login/lock_settings.h"
#include "core/messaging/settings.h"
#include "core/realtime/settings.h"
#include "lib/config/print.h"
#include "lib/config/scan.h"
#include "lib/db/settings.h"
#include "lib/log/logger.h"
#include "lib/settings/boxed_impl.h"

// The domains' sections are whole here: the record decodes, prints and indexes them.
template class settings::Boxed<settings::Crypto>;
template class settings::Boxed<settings::Dashboard>;
template class settings::Boxed<settings::LoginLock>;
template class settings::Boxed<settings::Messaging>;
template class settings::Boxed<realtime::Settings>;

namespace app::config {

Config MustLoad(const std::string& path) {
  Config c;
  try {
    ::config::ScanFile(path, c);
  } catch (const std::exception& e) {
    logger::StdFatalf("%s", e.what());
  }
  if (c.app.print_config) logger::StdPrintf("文件配置: %+v", ::config::FieldsText(c));
  // Must follow the file pass, which fills the two etcd arguments given here. The same record is
  // passed again, so this pass works on top of the values already read.
  try {
    ::config::Scan(path, c.app.etcd_config, c, c.app.etcd);
  } catch (const std::exception& e) {
    logger::StdFatalf("%s", e.what());
  }
  if (c.app.print_config) logger::StdPrintf("合并配置: %+v", ::config::FieldsText(c));
  return c;
}

std::shared_ptr<const frame::Sections> IndexSections(std::shared_ptr<Config> record) {
  return frame::Sections::Walk(std::move(record));
}

void PrintWithJSON(const Config& config) {
  if (!config.app.print_config) return;
  std::cout << ::config::IndentedJson(::config::FieldsJson(config)) << '\n' << std::flush;
}

}  // namespace app::config
