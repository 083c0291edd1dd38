/*
 * Assembles the backup domain from the process graph and exposes it as one module. NewModule
 * creates the job slot first, then the task manager, the backup logic and the periodic plans that
 * share it, and offers the logic and the plans back to the graph. The returned Module registers
 * the gRPC provider and the HTTP routes over those same objects, and shuts the background work
 * down in a fixed order.
 */
#include "core/backup/module.h"

#include "core/backup/cycle_logic.h"
#include "core/backup/manifest.h"
#include "core/backup/module_file.h"
#include "core/backup/provider.h"
#include "core/backup/remote_parts.h"
#include "core/backup/sweep.h"
#include "core/frame/backup/part.h"
#include "core/router/grpc_router.h"
#include "core/model/reads.h"
#include "core/frame/module/projects.h"
#include "core/setting/reads.h"
#include "core/oplog/face/audit.h"
#include "lib/auth/token_authority.h"
#include "lib/crypto/random_id.h"
#include "lib/entity/kinds.h"
#include "platform/client/client.h"
#include "platform/ops/held.h"

namespace backup {

namespace {

// Holds shared ownership of the handlers and of the workers behind them, so that Close can still
// reach the plans, the sweep and the slot.
class Module : public frame::Module {
 public:
  Module(std::shared_ptr<const handler::Backup> backups, std::shared_ptr<const handler::TaskManager> tasks,
         std::shared_ptr<provider::BackupProvider> provider, std::shared_ptr<logic::Slot> slot,
         std::shared_ptr<cycle::BackupCycle> plans, std::shared_ptr<const handler::BackupCycle> cycles,
         std::shared_ptr<cron::Scheduler> own_scheduler, std::shared_ptr<logic::Sweep> sweep)
      : backups_(std::move(backups)), tasks_(std::move(tasks)), provider_(std::move(provider)), slot_(std::move(slot)),
        plans_(std::move(plans)), cycles_(std::move(cycles)), own_scheduler_(std::move(own_scheduler)),
        sweep_(std::move(sweep)) {}
  void AddProviders(router::GrpcRouter& services) override { services.Serve(core::Bind(provider_), Methods()); }
  void AddRoutes(http::RouterGroup& core) override {
    frame::AddRouteTable<handler::Backup>(core, backups_, Routes());
    frame::AddRouteTable<handler::BackupCycle>(core, cycles_, CycleRoutes());
    frame::AddRouteTable<handler::TaskManager>(core, tasks_, TaskRoutes());
    frame::AddRouteTable<handler::ConfigDb>(core, std::make_shared<const handler::ConfigDb>(), ConfigDbRoutes());
  }
  void Close() override {
    // The plans first: no firing starts a backup once the slot closes.
    plans_->Close();
    sweep_->Close();
    // Every project's running job cancelled and joined.
    slot_->Close();
    // Set only when NewModule had to create a scheduler. One supplied by the graph is shared with
    // the rest of the process, so it is not stopped here.
    if (own_scheduler_) own_scheduler_->Stop();
  }

 private:
  std::shared_ptr<const handler::Backup> backups_;
  std::shared_ptr<const handler::TaskManager> tasks_;
  std::shared_ptr<provider::BackupProvider> provider_;
  std::shared_ptr<logic::Slot> slot_;
  std::shared_ptr<cycle::BackupCycle> plans_;
  std::shared_ptr<const handler::BackupCycle> cycles_;
  std::shared_ptr<cron::Scheduler> own_scheduler_;
  std::shared_ptr<logic::Sweep> sweep_;
};

}  // namespace

std::shared_ptr<frame::Module> NewModule(frame::Graph& graph) {
  // One instance id for the leases of its jobs and uploads.
  const std::string instance = crypto::NewUUID();
  logic::Slot::Options slots;
  slots.redis = graph.redis;
  slots.instance = instance;
  auto slot = std::make_shared<logic::Slot>(std::move(slots));
  auto task_store = std::make_shared<const store::Records>(graph.db, entity::TaskManagerSchema());
  // The callback captures its own share of the slot, so a pause requested through the task manager
  // reaches the slot that the backup logic and the plans use.
  auto tasks = std::make_shared<const task::TaskManager>(
      task_store, graph.mq, [slot](const std::string& project, const std::string& id) { slot->Pause(project, id); });

  logic::Settings s;
  const auto& folder = graph.Section<std::string>("Backup");
  // The fallback is a relative path, so it resolves against the working directory of the process.
  s.root = folder.empty() ? "backup" : folder;
  // Despite the setting's name, the value acts as a minimum: the GiB to keep free on the backup
  // disk. The upload limit's message shows 0 as 10.
  s.min_free_gib = graph.Section<uint64_t>("MaxFreeDiskSpaceForBackup");
  // Caps an upload's unpacked size at this multiple of the package size: with 100, a 5 MB package
  // may unpack to 500 MB unless another limit is lower. 0 turns this cap off.
  s.unpack_ratio = graph.Section<uint64_t>("MaxBackupUnpackRatio");
  s.version = "core";
  s.trees.file_server = graph.Section<std::string>("FileServer");
  s.trees.media_library_path = graph.Section<std::string>("MediaLibraryPath");
  s.trees.system_default = graph.Section<std::string>("SystemDefaultMediaLibrary");
  s.trees.svg = graph.Section<std::string>("SVG");
  // When this is empty, CheckTrust grants nobody a foreign restore, so unsigned first-format
  // backups are refused for every caller.
  s.root_user = graph.root_user();
  logic::Deps d;
  d.backups = std::make_shared<const store::Records>(graph.db, entity::BackupSchema());
  d.tasks = tasks;
  d.tables = std::make_shared<const store::Tables>(graph.db);
  // The parts the domains before offered, in start order, and last the periodic plans, whose
  // restore replaces the project's jobs by those of the plans restored (the plans are made
  // below, from the backups).
  if (auto offered = graph.Find<Parts>()) d.parts = *offered;
  // The part needs the plans, but the plans are built from the backups that hold this part. The
  // shared holder is filled once the plans exist, and its weak pointer keeps plans, backups and
  // part from owning each other in a loop that would never be freed.
  auto restored_plans = std::make_shared<std::weak_ptr<const cycle::BackupCycle>>();
  d.parts.push_back(std::make_shared<KindPart>(
      "backupCycle", std::vector<const entity::Schema*>{&entity::BackupCycleSchema()},
      [restored_plans](const ctx::Context& c, const std::string& project) {
        // Before the holder is filled, or after the plans are gone, the lock yields null and no
        // rescheduling happens.
        if (auto plans = restored_plans->lock()) plans->Reschedule(c, project);
      }));
  d.slot = slot;
  d.uploads = std::make_shared<logic::LiveUploads>(graph.redis, instance);
  d.mq = graph.mq;
  d.platform = platform::ops::HeldOperations(graph.Find<platform::client::Client>());
  d.remote = PlatformParts(d.platform, graph.Find<setting::store::Dependency>());
  d.audit = graph.Find<oplog::logic::AuditLog>();
  // CheckTrust compares this value with the manifest's "credentialCheck" even for a foreign
  // restore, so a backup made under another CredentialKey is refused either way.
  d.credential_check = logic::CredentialCheck(graph.Section<std::string>("CredentialKey"));
  d.manifest_key = logic::ManifestKey(graph.Section<std::string>("CredentialKey"));
  // Both structs are moved from here, so every setting and dependency has to be filled in above;
  // code below uses the locals or asks the graph again.
  auto backups = std::make_shared<const logic::Backup>(std::move(s), std::move(d));

  // The plans' jobs go on the process scheduler; a graph without one gets its own.
  std::shared_ptr<cron::Scheduler> own_scheduler;
  cycle::Deps cd;
  cd.plans = std::make_shared<const store::Records>(graph.db, entity::BackupCycleSchema());
  cd.backups = backups;
  cd.slot = slot;
  if (!graph.scheduler) own_scheduler = cron::InitCron();
  cd.jobs = std::make_shared<cycle::Jobs>(graph.scheduler ? graph.scheduler : own_scheduler);
  cd.projects = graph.Find<frame::Projects>();
  // The sweep takes its projects from this field too, so the fallback has to be in place before
  // the sweep is built, and the sweep before cd is moved into the plans.
  if (!cd.projects) cd.projects = frame::SingleProject();
  auto sweep = std::make_shared<logic::Sweep>(backups, cd.projects);
  cd.redis = graph.redis;
  cd.clock = graph.Find<cron::Clock>();
  if (!cd.clock) cd.clock = cron::SystemClock();
  cd.root_user = graph.root_user();
  auto plans = std::make_shared<cycle::BackupCycle>(std::move(cd));
  *restored_plans = plans;
  // Start-up schedules the stored plans once both servers serve (core/app/timed_work.cc).
  graph.Offer<cycle::BackupCycle>(plans);
  // The sweep of dead jobs, for the instance's own tests and tools.
  graph.Offer<const logic::Backup>(backups);
  // The HTTP handler and the gRPC provider receive the same backups object, so both entry points
  // work with one set of settings and one slot.
  return std::make_shared<Module>(std::make_shared<const handler::Backup>(backups, graph.token_authority),
                                  std::make_shared<const handler::TaskManager>(tasks, entity::TaskManagerSchema()),
                                  std::make_shared<provider::BackupProvider>(backups, graph.token_authority), slot,
                                  plans, std::make_shared<const handler::BackupCycle>(plans, graph.token_authority),
                                  std::move(own_scheduler), std::move(sweep));
}

}  // namespace backup
