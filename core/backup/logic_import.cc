// The restore: every check on the backup folder before the first write, then the local
// parts in one transaction, what the domains keep beside their tables made to agree after
// the commit.
#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "core/backup/logic_impl.h"
#include "core/backup/manifest.h"
#include "core/backup/module_file.h"
#include "core/backup/restore_rights.h"
#include "lib/crypto/random_id.h"
#include "lib/entity/kinds.h"
#include "lib/entity/model_id.h"
#include "lib/entity/table.h"
#include "lib/json/fields.h"
#include "lib/errors/errors.h"
#include "lib/format/sprintf.h"
#include "lib/log/logger.h"
#include "lib/util/time_text.h"

namespace backup::logic {

namespace {

[[noreturn]] void Refuse(const std::string& why) { throw std::runtime_error(why); }

// A table the backup names: a table of the service, or a model's (or its archive copy's),
// whose names take the characters of a model id.
bool PlainTableName(const std::string& name) {
  return !name.empty() && name.size() <= 64 && entity::ModelIdCharacters(name);
}

// Writes a page of the part's table; a unique value left in conflict, or any failure of
// the engine, fails the restore in the service's words (the engine's text to the log).
void WriteRows(store::RestoreWriter& w, const std::string& part, const Table& table, store::Rule rule,
               std::vector<entity::Row> rows) {
  try {
    w.Write(table, rule, std::move(rows));
  } catch (const store::KeyConflict& e) {
    throw std::runtime_error(format::Sprintf("还原模块[%s]的表[%s]失败：备份中有多条记录的[%s]相同", part, table.name, e.key));
  } catch (const std::exception& e) {
    logger::Errorf("还原模块[%s]的表[%s]写入失败:%s", part, table.name, e.what());
    throw std::runtime_error(format::Sprintf("还原模块[%s]的表[%s]失败：记录与已有数据冲突或无法写入", part, table.name));
  }
}

struct PlannedTable {
  Table table;
  int64_t rows = 0;
};

struct PlannedPart {
  const Part* part = nullptr;
  std::string file;
  store::Rule rule = store::Rule::kReplace;
  std::vector<PlannedTable> tables;
};

// A remote part's file, checked with the others and written after the commit.
struct PlannedRemote {
  const RemotePart* part = nullptr;
  std::string file;
  int rule = 2;
};

const PlannedTable* Find(const PlannedPart& part, const std::string& table) {
  for (const auto& t : part.tables) {
    if (t.table.name == table) return &t;
  }
  return nullptr;
}

// The hash of a part's module file: as the folder's check found it, else read now.
std::string ModuleSha256(const std::string& folder, const std::string& part, const FileHashes& hashed) {
  const std::string file = "mongo/" + part + ".json";
  const auto found = hashed.find(file);
  return found != hashed.end() ? found->second : FileSha256(folder + "/" + file);
}

// Checks a remote part's entry and file (the hash, each page of the part's documents, the
// count) before anything is written.
template <class CheckStop>
PlannedRemote PlanRemote(const std::map<std::string, const RemotePart*>& known, const json::object& entry,
                         const std::string& folder, const FileHashes& hashed, const std::map<std::string, int>& rules,
                         CheckStop& check_stop) {
  const std::string name = json::TextAt(entry, "name");
  const auto found = known.find(name);
  if (found == known.end()) Refuse("备份中的远程模块[" + name + "]本服务不认识");
  // A part that could not be written after the commit is refused before it.
  if (!found->second->Deployed()) Refuse("备份中的远程模块[" + name + "]的服务未部署，无法还原");
  PlannedRemote p;
  p.part = found->second;
  p.file = folder + "/mongo/" + name + ".json";
  if (const auto r = rules.find(name); r != rules.end()) p.rule = r->second;
  const json::value* rows = entry.if_contains("rows");
  if (!rows || !rows->is_int64()) Refuse("备份清单的模块[" + name + "]缺少记录数");
  if (ModuleSha256(folder, name, hashed) != json::TextAt(entry, "sha256")) Refuse("备份模块文件[" + name + "]已被修改");
  int64_t counted = 0;
  ModuleFileReader reader(p.file);
  FilePage page;
  while (reader.Next(page)) {
    if (page.table != name) Refuse("备份模块文件[" + name + "]含有清单外的表[" + page.table + "]");
    for (const auto& doc : page.rows) {
      if (!doc.is_object()) Refuse("备份模块文件[" + name + "]的记录有误");
    }
    counted += static_cast<int64_t>(page.rows.size());
    check_stop();
  }
  if (counted != rows->get_int64()) Refuse("备份模块文件[" + name + "]的记录数与清单不符");
  return p;
}

// The backup's manifest, refused when it is missing or no JSON object.
json::value ReadManifest(const std::string& folder, const std::string& source) {
  const std::string manifest_path = folder + "/mongo/manifest.json";
  std::ifstream in(manifest_path, std::ios::binary);
  if (!in) Refuse("备份[" + source + "]的清单不存在");
  std::stringstream text;
  text << in.rdbuf();
  json::value manifest_value;
  try {
    manifest_value = json::Parse(text.str());
  } catch (const std::exception& e) {
    Refuse(std::string("备份清单无法读取: ") + e.what());
  }
  if (!manifest_value.is_object()) Refuse("备份清单无法读取");
  return manifest_value;
}

// Checks a local part's entry and file (its tables with their layouts and counts, the
// hash, every page read once: the rows convert and their counts match the manifest)
// before anything is written. `seen_tables` holds the tables of the parts before it.
template <class CheckStop>
PlannedPart PlanLocal(const ctx::Context& c, const std::string& project, const Part& part, const json::object& entry,
                      const std::string& folder, const FileHashes& hashed, const std::map<std::string, int>& rules,
                      std::set<std::string>& seen_tables, CheckStop& check_stop) {
  const auto& fixed = entity::FixedTableNames();
  const std::string part_name = json::TextAt(entry, "name");
  PlannedPart p;
  p.part = &part;
  p.file = folder + "/mongo/" + part_name + ".json";
  if (const auto r = rules.find(part_name); r != rules.end()) p.rule = static_cast<store::Rule>(r->second);
  std::set<std::string> own;
  for (const auto& t : p.part->Tables(c, project)) own.insert(t.name);
  const json::value* tables = entry.if_contains("tables");
  if (!tables || !tables->is_array()) Refuse("备份清单的模块[" + part_name + "]缺少表列表");
  for (const auto& tv : tables->get_array()) {
    if (!tv.is_object()) Refuse("备份清单的模块[" + part_name + "]的表有误");
    const json::object& t = tv.get_object();
    PlannedTable planned;
    planned.table.name = json::TextAt(t, "name");
    // A table of another part, or the records of backups and tasks, is never written.
    const bool fixed_name = std::find(fixed.begin(), fixed.end(), planned.table.name) != fixed.end();
    if (!PlainTableName(planned.table.name) || (fixed_name && own.count(planned.table.name) == 0) ||
        !seen_tables.insert(planned.table.name).second) {
      Refuse("备份清单的模块[" + part_name + "]含有不能还原的表[" + planned.table.name + "]");
    }
    const json::value* layout = t.if_contains("layout");
    if (!layout) Refuse("备份清单的表[" + planned.table.name + "]缺少表结构");
    planned.table.layout = std::make_shared<const entity::TableDesc>(LayoutFromJson(*layout));
    const json::value* rows = t.if_contains("rows");
    if (!rows || !rows->is_int64()) Refuse("备份清单的表[" + planned.table.name + "]缺少记录数");
    planned.rows = rows->get_int64();
    p.tables.push_back(std::move(planned));
  }
  if (ModuleSha256(folder, part_name, hashed) != json::TextAt(entry, "sha256")) {
    Refuse("备份模块文件[" + part_name + "]已被修改");
  }
  std::map<std::string, int64_t> counted;
  ModuleFileReader reader(p.file);
  FilePage page;
  while (reader.Next(page)) {
    const PlannedTable* t = Find(p, page.table);
    if (!t) Refuse("备份模块文件[" + part_name + "]含有清单外的表[" + page.table + "]");
    for (const auto& row : page.rows) CheckRowJson(row.as_object(), *t->table.layout);
    counted[page.table] += static_cast<int64_t>(page.rows.size());
    check_stop();
  }
  for (const auto& t : p.tables) {
    if (counted[t.table.name] != t.rows) Refuse("备份模块文件[" + part_name + "]的记录数与清单不符");
  }
  return p;
}

// The remote parts after the commit, in the service's order: the local data stands
// restored whatever they answer.
void RestoreRemote(const ctx::Context& c, const std::string& project, const RemoteParts& remote_parts,
                   const std::vector<PlannedRemote>& remote_plan) {
  for (const auto& remote : remote_parts) {
    for (const auto& p : remote_plan) {
      if (p.part != remote.get()) continue;
      json::array docs;
      ModuleFileReader reader(p.file);
      FilePage page;
      while (reader.Next(page)) {
        for (auto& doc : page.rows) docs.push_back(std::move(doc));
      }
      try {
        p.part->Restore(c, project, p.rule, docs);
      } catch (const std::exception& e) {
        throw std::runtime_error("还原远程模块[" + p.part->Name() + "]失败，本地数据已还原: " + e.what());
      }
    }
  }
}

}  // namespace

std::string Backup::Import(const ctx::Context&, const std::string& project, const Caller& caller,
                           const json::object& para) const {
  const std::string source = json::TextAt(para, "id");
  FolderOf(project, source);  // refuses an id that is no single segment
  std::map<std::string, int> rules;
  if (const auto* v = para.if_contains("moduleRules"); v && !v->is_null()) {
    if (!v->is_object()) throw errors::New("moduleRules必须是对象");
    for (const auto& member : v->get_object()) {
      const json::value& r = member.value();
      const int64_t rule = r.is_int64() ? r.get_int64() : r.is_uint64() ? static_cast<int64_t>(r.get_uint64()) : 0;
      if (rule < 1 || rule > 3) {
        throw errors::New(format::Sprintf("模块[%s]的还原规则[%s]无效，只能是1、2或3", std::string(member.key()),
                                          json::Marshal(r)));
      }
      rules[std::string(member.key())] = static_cast<int>(rule);
    }
  }
  const std::string name = json::TextAt(para, "name");
  json::object item;
  if (const auto* v = para.if_contains("item"); v && v->is_object()) item = v->get_object();
  const ImportGrants grants{Selected(para, "restoreRoot"), Selected(para, "foreign")};
  const std::string id = crypto::NewObjectID();
  const bool started = deps_.slot->TryStart(
      project, id, [this, project, caller, id, source, name, rules, item, grants](const JobContext& job) {
        RunImport(job, project, caller, id, source, name, rules, item, grants);
      });
  if (!started) throw errors::New(kBusy);
  return id;
}

void Backup::RunImport(const JobContext& job, const std::string& project, const Caller& caller,
                       const std::string& id, const std::string& source, const std::string& name,
                       const std::map<std::string, int>& rules, const json::object& item,
                       const ImportGrants& grants) const {
  const ctx::Context c;
  const std::string started = util::timex::LocalClockText(std::time(nullptr), "%Y-%m-%d %H:%M:%S");
  const std::string folder = FolderOf(project, source);
  std::string failure;
  bool stopped = false;
  bool staged = false;  // trees staged that the mark has not settled yet
  auto check_stop = [&] {
    if (job.Ended()) throw Stopped{};
  };
  try {
    deps_.backups->Create(c, project,
                          json::object{{"id", id}, {"name", name}, {"status", "running"}, {"type", "import"}});
    StartTask(project, caller, id, task::kRestoreType);

    // Checks first: nothing is written before every one of them passed.
    CheckWhole(c, project, source);
    const json::value manifest_value = ReadManifest(folder, source);
    const json::object& manifest = manifest_value.get_object();
    FileHashes hashed;
    const int64_t format = CheckTrust(manifest, folder, caller, grants, hashed);
    check_stop();

    std::map<std::string, const Part*> known;
    for (const auto& part : deps_.parts) known[part->Name()] = part.get();
    std::map<std::string, const RemotePart*> known_remote;
    for (const auto& part : deps_.remote) known_remote[part->Name()] = part.get();
    std::vector<PlannedRemote> remote_plan;
    std::vector<PlannedPart> plan;
    const json::value* parts_value = manifest.if_contains("parts");
    if (!parts_value || !parts_value->is_array()) Refuse("备份清单缺少模块列表");
    std::set<std::string> seen_tables;
    for (const auto& v : parts_value->get_array()) {
      if (!v.is_object()) Refuse("备份清单的模块有误");
      const json::object& entry = v.get_object();
      const std::string part_name = json::TextAt(entry, "name");
      if (const json::value* remote = entry.if_contains("remote"); remote && remote->is_bool() && remote->get_bool()) {
        remote_plan.push_back(PlanRemote(known_remote, entry, folder, hashed, rules, check_stop));
        continue;
      }
      const auto found = known.find(part_name);
      if (found == known.end()) Refuse("备份中的模块[" + part_name + "]本服务不认识");
      plan.push_back(PlanLocal(c, project, *found->second, entry, folder, hashed, rules, seen_tables, check_stop));
    }
    // The restore writes in the service's part order, whatever the manifest's.
    std::vector<PlannedPart> ordered;
    for (const auto& part : deps_.parts) {
      for (auto& p : plan) {
        if (p.part == part.get()) ordered.push_back(std::move(p));
      }
    }
    Progress(project, id, 0.1);
    check_stop();

    // The trees staged whole before the transaction; its mark decides whether they go in.
    const std::vector<RestoreTree> trees =
        Selected(item, "fileServer") ? PlanTrees(manifest, format, folder, project) : std::vector<RestoreTree>{};
    StageTrees(trees, id);
    staged = !trees.empty();
    check_stop();

    std::vector<Table> all;
    for (const auto& p : ordered) {
      for (const auto& t : p.tables) all.push_back(t.table);
    }
    deps_.tables->Prepare(c, project, all);
    check_stop();
    const bool root = !settings_.root_user.empty() && caller.user_id == settings_.root_user;
    RowRights rights(settings_.root_user, RestoreCaller{caller.user_id, root, root && grants.restore_root});
    deps_.tables->Restore(c, project, [&](store::RestoreWriter& w) {
      const double count = static_cast<double>(ordered.size());
      for (size_t i = 0; i < ordered.size(); ++i) {
        const PlannedPart& p = ordered[i];
        for (const auto& t : p.tables) rights.Load(w, t.table);
        if (p.rule == store::Rule::kDeleteFirst) {
          for (const auto& t : p.tables) w.Clear(t.table, rights.Deletable(t.table));
        }
        ModuleFileReader reader(p.file);
        FilePage page;
        while (reader.Next(page)) {
          check_stop();
          const Table& table = Find(p, page.table)->table;
          std::vector<entity::Row> rows;
          rows.reserve(page.rows.size());
          for (const auto& row : page.rows) rows.push_back(RowFromJson(row.as_object(), *table.layout));
          rights.Apply(table, rows);
          WriteRows(w, p.part->Name(), table, p.rule, std::move(rows));
        }
        std::vector<Table> written;
        for (const auto& t : p.tables) written.push_back(t.table);
        rights.PartWritten(written, p.rule);
        // The task row is not written while the transaction holds the tables (SQLite
        // would wait for it): the progress goes out as the message alone.
        Progress(project, id, 0.1 + 0.8 * static_cast<double>(i + 1) / count, false);
      }
      check_stop();
      w.Mark(id, folder);
    });
    // Committed: the trees go in before anything else may fail.
    try {
      SettleRestore(c, project, id);
      staged = false;
    } catch (const std::exception& e) {
      throw std::runtime_error(std::string("还原文件夹失败，数据库内容已还原: ") + e.what());
    }
    for (const auto& p : ordered) {
      try {
        p.part->AfterRestore(c, project);
      } catch (const std::exception& e) {
        logger::Errorf("项目[%s]还原模块[%s]后的整理失败:%s", project, p.part->Name(), e.what());
      }
    }
    RestoreRemote(c, project, deps_.remote, remote_plan);
  } catch (const Stopped&) {
    stopped = true;
  } catch (const std::exception& e) {
    failure = e.what();
  }
  // Whatever ended the job: a staging left behind is settled by the mark (the sweep
  // settles it after a crash, or when this fails).
  if (staged) {
    try {
      SettleRestore(c, project, id);
    } catch (const std::exception&) {
    }
  }

  std::string log = kImportDone;
  if (Selected(item, "html")) log += "前端页面属于部署，不在项目的还原内容中。";
  JobEnd end{project, caller, id, started, name, stopped, failure, &job};
  EndJob(end, json::object{{"status", "succeed"}, {"log", log}, {"path", folder}}, "还原数据", "还原", kImportDone);
}

}  // namespace backup::logic
