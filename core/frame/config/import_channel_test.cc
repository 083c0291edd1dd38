/*
 * Checks the waiting, ordering and closing of the bounded queue, first through the shared import
 * channel and then on small local queues. Writers and readers that are expected to block run on
 * their own threads, while the test thread makes room or closes the queue and then joins them. A
 * short sleep gives such a thread time to reach its wait.
 */
#include "core/frame/config/import_channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace frame::config {
namespace {

boost::json::object Update(int n) {
  return {{"tableDataID", std::to_string(n)}, {"tableId", "t"}, {"projectID", "p"},
          {"data", boost::json::object()}};
}

TEST(ImportTableRecordChannel, WriterWaitsWhileAHundredArePending) {
  auto& channel = ImportTableRecordChannel();
  ASSERT_EQ(channel.Capacity(), 100u);
  EXPECT_FALSE(channel.Push(Update(-1))) << "no receiver has opened it";
  channel.Open();
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(channel.Push(Update(i)));

  std::atomic<bool> pushed{false};
  std::thread writer([&] {
    channel.Push(Update(100));
    pushed = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(pushed) << "the 101st update did not wait";
  EXPECT_EQ(channel.Size(), 100u);

  // Popping one of the 100 frees the slot the writer waits for; joining before this would hang.
  auto first = channel.Pop();  // the receiver takes one: room for the writer
  writer.join();
  EXPECT_TRUE(pushed);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->at("tableDataID").as_string(), "0");

  // Update 0 is already taken, so 1 to 100 remain, with the late writer's update last.
  for (int i = 1; i <= 100; ++i) {
    auto next = channel.Pop();
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(next->at("tableDataID").as_string(), std::to_string(i));
  }
  EXPECT_EQ(channel.Size(), 0u);
  // The channel outlives the test, so it is left closed as it was found.
  channel.Close();
}

TEST(BoundedQueue, CloseWakesWaitersAndDrains) {
  BoundedQueue<int> queue(1);
  ASSERT_TRUE(queue.Push(1));
  std::atomic<int> refused{-1};
  std::thread writer([&] { refused = queue.Push(2) ? 0 : 1; });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  queue.Close();
  writer.join();
  EXPECT_EQ(refused, 1);
  // Closing refuses the waiting 2 but keeps the stored 1, which is handed out before the queue
  // reports its end.
  EXPECT_EQ(queue.Pop(), 1);
  EXPECT_EQ(queue.Pop(), std::nullopt);

  BoundedQueue<int> empty(1);
  std::thread reader([&] { EXPECT_EQ(empty.Pop(), std::nullopt); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  empty.Close();
  reader.join();
}

}  // namespace
}  // namespace frame::config
