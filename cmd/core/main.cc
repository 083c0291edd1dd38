#include <CLI/CLI.hpp>

#include "lib/log/logger.h"

int main(int argc, char** argv) {
  CLI::App app("Dovrin平台核心服务", "core");
  app.set_version_flag("-v,--version", CORE_BUILD_VERSION);
  std::string conf = "./configs/config.yaml";
  app.add_option("-c,--conf", conf, "配置文件(.json,.yaml,.toml)");
  CLI11_PARSE(app, argc, argv);
  logger::Infof("config %s", conf);
  return 0;
}
