// A small world of models, assets, per-asset records, users and departments on each
// engine, for the record query and the search:
//   m1 "Pumps": features device, creator; fields name, serial, dept (departments);
//   m2 "Valves": feature device; fields serial only, show field "serial";
//   records r1..r3 of m1 (assets a1..a3), r4 of m2 (asset b1), r5 of m1 naming asset a9
//   that does not exist; departments d1 (d2 is named but missing); users u1, u2.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/model/reads.h"
#include "core/table_record/query/store.h"
#include "core/table_record/store/store.h"
#include "lib/db/client_test_support.h"
#include "lib/entity/kinds.h"
#include "lib/errors/response_error.h"
#include "lib/log/logger.h"
#include "lib/log/memory_writer.h"

namespace table_record::testing {

inline json::object QDoc(std::string_view text) { return json::Parse(text).as_object(); }

// A second client of the test's database that logs every statement into `lines`; the
// default logger is swapped for as long as it lives. `open` opens the client at a log level
// (EngineTest::OpenClient), once the logger is in place.
struct StatementLog {
  explicit StatementLog(const std::function<std::shared_ptr<db::Client>(int64_t)>& open) {
    logger::SetDefault(logger::NewLogger(lines, logger::Form::kText));
    client = open(4);
  }
  ~StatementLog() {
    logger::SetDefault(before);
    client->Close();
  }
  StatementLog(const StatementLog&) = delete;
  StatementLog& operator=(const StatementLog&) = delete;

  const logger::Logger before = logger::Default();
  std::shared_ptr<logger::MemoryWriter> lines = std::make_shared<logger::MemoryWriter>();
  std::shared_ptr<db::Client> client;
};

inline const char* kPumps = R"({"id":"m1","title":"Pumps","function":["device","creator"],"showField":"name",
  "schema":{"properties":{"name":{"type":"string"},"serial":{"type":"string"},
  "dept":{"type":"array","relateTo":"Department"}},"form":["name"]}})";
inline const char* kValves = R"({"id":"m2","title":"Valves","function":["device"],"showField":"serial",
  "schema":{"properties":{"serial":{"type":"string"}},"form":["serial"]}})";

class RecordWorld : public db::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (!client_) return;
    client_->CreateDB(project_);
    models_ = model::store::NewReads(client_);
    layouts_ = model::store::NewRecordLayouts(client_);
    writes_ = std::make_shared<store::TableRecord>(client_, layouts_);
    query_ = std::make_shared<store::RecordQuery>(client_, layouts_, models_);
    for (const entity::Schema* kind : {&entity::UserSchema(), &entity::DeptSchema(), &entity::TableDataStatusFocus()}) {
      client_->UpdateTable(c_, project_, kind->TableName(), kind->Table());
    }
  }

  void SaveModel(const json::object& definition, const std::vector<json::object>& assets) {
    std::vector<db::Record> rows{{entity::TableSchema().ToEntity(definition), &entity::TableSchema().Table()}};
    client_->Save(c_, project_, "table", &rows);
    const std::string id(definition.at("id").get_string());
    layouts_->WidenRecordTable(project_, id, definition);
    auto layout = layouts_->RecordLayout(project_, definition);
    for (const json::object& a : assets) {
      std::vector<db::Record> r{{entity::RowFromJson(*layout, a), layout.get()}};
      client_->Save(c_, project_, id, &r);
    }
  }
  void SaveRecord(const json::object& model, json::object doc) {
    writes_->Save(c_, project_, writes_->GetExtStruct(project_, model, doc));
  }
  void SaveKind(const entity::Schema& kind, const std::string& doc) {
    std::vector<db::Record> rows{{kind.ToEntity(QDoc(doc)), &kind.Table()}};
    client_->Save(c_, project_, kind.TableName(), &rows);
  }

  // The world of the header comment.
  void BuildWorld() {
    const json::object pumps = QDoc(kPumps);
    const json::object valves = QDoc(kValves);
    SaveModel(pumps, {QDoc(R"({"id":"a1","name":"pump 1","serial":"s1","dept":"[\"d1\",\"d2\"]"})"),
                      QDoc(R"({"id":"a2","name":"pump 2","serial":"s2"})"),
                      QDoc(R"({"id":"a3","name":"pump 3","serial":"s3","dept":"[\"d1\"]"})")});
    SaveModel(valves, {QDoc(R"({"id":"b1","serial":"v-1"})")});
    SaveKind(entity::UserSchema(), R"({"id":"u1","name":"Ann","password":"secret-hash"})");
    SaveKind(entity::UserSchema(), R"({"id":"u2","name":"Bo","password":"secret-hash"})");
    SaveKind(entity::DeptSchema(), R"({"id":"d1","name":"Ops","fullName":"Plant/Ops"})");
    SaveRecord(pumps, QDoc(R"({"id":"r1","name":"pump 1","tableInfo":"m1","tableData":"a1","creator":"u1",
                               "device":{"tags":[{"id":"t1"}]}})"));
    SaveRecord(pumps, QDoc(R"({"id":"r2","name":"pump 2","tableInfo":"m1","tableData":"a2","creator":"u2","device":""})"));
    SaveRecord(pumps, QDoc(R"({"id":"r3","name":"pump 3","tableInfo":"m1","tableData":"a3"})"));
    SaveRecord(valves, QDoc(R"({"id":"r4","name":"valve","tableInfo":"m2","tableData":"b1","device":[1,2]})"));
    SaveRecord(pumps, QDoc(R"({"id":"r5","name":"ghost","tableInfo":"m1","tableData":"a9"})"));
  }

  // The feature list of every model, as a search reads the records.
  static json::object Union() { return QDoc(R"({"function":["device","creator"]})"); }

  std::shared_ptr<model::store::Reads> models_;
  std::shared_ptr<model::store::RecordLayouts> layouts_;
  std::shared_ptr<store::TableRecord> writes_;
  std::shared_ptr<store::RecordQuery> query_;
};

}  // namespace table_record::testing
