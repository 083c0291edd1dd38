// The command-line entry of the core service.
#include <CLI/CLI.hpp>

#include <exception>

#include "core/app/allocator.h"
#include "core/app/init.h"
#include "lib/app/run.h"
#include "lib/app/start_trace.h"
#include "lib/log/logger.h"

int main(int argc, char** argv) {
  // Before any thread exists, so that only the runner's wait receives the stop signals.
  app::BlockStopSignals();
  app::TuneAllocator();
  app::StartTrace::Step("进入main");
  const ctx::Context root = logger::NewTagContext(ctx::Background(), "__main__");

  CLI::App cli("Dovrin平台核心服务", "core");
  cli.set_version_flag("-v,--version", CORE_BUILD_VERSION);
  std::string conf = "./configs/config.yaml";
  cli.add_option("-c,--conf", conf, "配置文件(.json,.yaml,.toml)");
  try {
    cli.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    int status = cli.exit(e);
    if (status != 0) logger::WithContext(root).Errorf("%s", e.what());
    return status;
  }

  try {
    app::Run(root, [&] {
      return [&] { return app::Init(root, {app::SetConfigFile(conf), app::SetVersion(CORE_BUILD_VERSION)}); };
    });
  } catch (const std::exception& e) {
    // A start-up that fails is a failure: report it with a non-zero status.
    logger::WithContext(root).Errorf("%v", e);
    return 1;
  }
}
