// The HTTP side of "/core/tabledataarchive" and "/core/tabledataclean": the settings'
// record group, the one-time runs and the restore.
#pragma once

#include <memory>
#include <string>

#include "core/kit/record_group.h"
#include "core/record/archive/logic_impl.h"

namespace auth {
class Auther;
}

namespace record::archive::handler {

class TableData {
 public:
  TableData(std::shared_ptr<const logic::Settings> settings, const entity::Schema& kind,
            std::shared_ptr<const logic::TableData> runs, std::shared_ptr<const auth::Auther> tokens, bool clean);

  void Create(http::Context& c) const { settings_.Create(c); }
  void Delete(http::Context& c) const { settings_.Delete(c); }
  void Update(http::Context& c) const { settings_.Update(c); }
  void Replace(http::Context& c) const { settings_.Replace(c); }
  void Get(http::Context& c) const { settings_.Get(c); }
  void Query(http::Context& c) const { settings_.Query(c); }
  // Starts the run over the caller's selection and answers after a pause of 3 seconds.
  void Instant(http::Context& c) const;
  void Restore(http::Context& c) const;

 private:
  kit::RecordGroup<logic::Settings> settings_;
  std::shared_ptr<const logic::TableData> runs_;
  std::shared_ptr<const auth::Auther> tokens_;
  bool clean_;
};

}  // namespace record::archive::handler
