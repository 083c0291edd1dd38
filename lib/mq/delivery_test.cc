// A handler that fails ends its own message only: the receiving task and the messages
// after it go on.
#include "lib/mq/delivery.h"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <string>
#include <vector>

#include "lib/log/logger.h"
#include "lib/log/memory_writer.h"
#include "lib/mq/serial_worker.h"

namespace mq {
namespace {

class LogCapture {
 public:
  LogCapture() : writer_(std::make_shared<logger::MemoryWriter>()), saved_(logger::Default()) {
    logger::SetDefault(logger::NewLogger(writer_, logger::Form::kJson));
  }
  ~LogCapture() { logger::SetDefault(saved_); }
  size_t Count() const { return writer_->Lines().size(); }

 private:
  std::shared_ptr<logger::MemoryWriter> writer_;
  logger::Logger saved_;
};

// The failures a handler can raise, a library's and a foreign value alike.
const std::vector<std::function<void()>> kFailures = {
    [] { throw std::runtime_error("bad payload"); },
    [] { throw std::string("not an exception class"); },
    [] { throw 42; },
};

TEST(Delivery, AFailingHandlerIsLoggedOnceAndTheNextMessageArrives) {
  LogCapture log;
  std::vector<std::string> delivered;
  size_t calls = 0;
  Handler handler = [&](const std::string& topic, const std::vector<std::string>&, const std::string& payload) {
    if (calls < kFailures.size()) kFailures[calls++]();
    delivered.push_back(topic + "=" + payload);
  };
  for (size_t i = 0; i < kFailures.size(); ++i) EXPECT_NO_THROW(Deliver(handler, "a/b", '/', 2, "x"));
  Deliver(handler, "a/c", '/', 2, "y");
  EXPECT_EQ(delivered, std::vector<std::string>{"a/c=y"});
  EXPECT_EQ(log.Count(), kFailures.size());
}

TEST(SerialWorker, AJobThatThrowsLeavesTheQueueRunning) {
  LogCapture log;
  std::promise<void> last_ran;
  {
    SerialWorker worker;
    for (const auto& fail : kFailures) worker.Post(fail);
    worker.Post([&] { last_ran.set_value(); });
  }  // the worker runs what is queued before it ends
  EXPECT_EQ(last_ran.get_future().wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_EQ(log.Count(), kFailures.size());
}

}  // namespace
}  // namespace mq
