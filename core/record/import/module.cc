/*
 * Builds the workbook importer from the services the graph already holds and offers it under the
 * interface `logic::Importer`, so that later modules reach it through the graph. The module it
 * returns is a plain `frame::Module` with nothing added, since offering the importer is all the
 * work done here.
 */
#include "core/record/import/module.h"

#include "core/model/reads.h"
#include "core/oplog/face/writer.h"
#include "core/permission/logic.h"
#include "core/record/import/importer.h"
#include "core/record/reads.h"
#include "core/record/write/logic.h"
#include "core/user/reads.h"
#include "lib/xlsx/limits.h"

namespace record::import {

std::shared_ptr<frame::Module> NewModule(frame::Graph& graph) {
  logic::Deps d;
  d.db = graph.db;
  d.reads = std::make_shared<record::store::Reads>(graph.db, graph.Use<model::store::RecordLayouts>());
  d.models = graph.Use<model::store::Reads>();
  d.writes = graph.Use<record::write::logic::Records>();
  d.permissions = graph.Use<permission::logic::TableData>();
  d.log = graph.Find<oplog::logic::Writer>();
  d.users = graph.Find<user::store::Reads>();
  d.limits = graph.Section<xlsx::Limits>("Workbook");
  d.root_user = graph.root_user();
  graph.Offer<logic::Importer>(std::make_shared<logic::TableDataImporter>(std::move(d)));
  return std::make_shared<frame::Module>();
}

}  // namespace record::import
