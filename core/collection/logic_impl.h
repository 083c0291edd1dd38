// The six operations of one collection over its description and store.
#pragma once

#include <memory>

#include "core/collection/logic.h"
#include "core/collection/store.h"

namespace collection::logic {

class Collection : public Records {
 public:
  Collection(const Description& description, std::shared_ptr<store::Collection> store);

  const Description& description() const { return d_; }

  void Create(const ctx::Context& c, const std::string& project, json::object& doc) const override;
  void Update(const ctx::Context& c, const std::string& project, const std::string& id,
              json::object doc) const override;
  void Replace(const ctx::Context& c, const std::string& project, const std::string& id,
               json::object doc) const override;
  json::object Get(const ctx::Context& c, const std::string& project, const std::string& id) const override;
  Page Query(const ctx::Context& c, const std::string& project, db::QueryOption option) const override;
  void Delete(const ctx::Context& c, const std::string& project, const std::string& id) const override;

 private:
  const Description& d_;
  std::shared_ptr<store::Collection> store_;
};

}  // namespace collection::logic
