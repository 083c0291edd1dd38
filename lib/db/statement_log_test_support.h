// The statements a client logging at level 4 sends, taken from the default logger while
// the log lives: a test counts or inspects what one call sends.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/log/logger.h"
#include "lib/log/memory_writer.h"

namespace db::testing {

class StatementLog {
 public:
  // At debug level: a statement refused for what the retry makes is logged there, and it
  // was sent all the same.
  StatementLog() { logger::SetDefault(logger::NewLogger(lines_, logger::Form::kText, {}, 5)); }
  ~StatementLog() { logger::SetDefault(before_); }
  StatementLog(const StatementLog&) = delete;
  StatementLog& operator=(const StatementLog&) = delete;

  // The logged statements (lines naming a statement verb) that the call sent; `verbs`
  // chooses others (a transaction's "COMMIT", say).
  std::vector<std::string> Of(const std::function<void()>& call,
                              std::vector<std::string> verbs = {"SELECT", "INSERT", "UPDATE", "DELETE", "CREATE",
                                                                "ALTER"}) const {
    const size_t from = lines_->Lines().size();
    call();
    const std::vector<std::string> lines = lines_->Lines();
    std::vector<std::string> out;
    for (size_t i = from; i < lines.size(); ++i) {
      for (const std::string& verb : verbs) {
        if (lines[i].find(verb) != std::string::npos) {
          out.push_back(lines[i]);
          break;
        }
      }
    }
    return out;
  }

 private:
  const logger::Logger before_ = logger::Default();
  std::shared_ptr<logger::MemoryWriter> lines_ = std::make_shared<logger::MemoryWriter>();
};

}  // namespace db::testing
