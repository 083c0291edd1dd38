/*
 * Keeps one settings record for the process, filled by MustLoad and handed out by reference
 * through C. Until MustLoad has run, C gives the defaults.
 */
#include "core/app/config/config.h"

#include <iostream>
#include <mutex>

#include "lib/config/print.h"
#include "lib/config/scan.h"
#include "lib/log/logger.h"

namespace app::config {

Config& C() {
  static Config config;
  return config;
}

void MustLoad(const std::string& path) {
  static std::once_flag once;
  // Later calls return without loading, whatever their path: after MustLoad("a"), MustLoad("b")
  // leaves the values of "a".
  std::call_once(once, [&path] {
    Config& c = C();
    try {
      ::config::ScanFile(path, c);
    } catch (const std::exception& e) {
      logger::StdFatalf("%s", e.what());
    }
    if (c.app.print_config) logger::StdPrintf("文件配置: %+v", ::config::FieldsText(c));
    try {
      ::config::Scan(path, c.app.etcd_config, c, c.app.etcd);
    } catch (const std::exception& e) {
      logger::StdFatalf("%s", e.what());
    }
    if (c.app.print_config) logger::StdPrintf("合并配置: %+v", ::config::FieldsText(c));
  });
}

void PrintWithJSON() {
  if (!C().app.print_config) return;
  std::cout << ::config::IndentedJson(::config::FieldsJson(C())) << '\n' << std::flush;
}

}  // namespace app::config
