/*
 * Exercises the waiting primitives with real threads: channels, a first-come mutex, a shared mutex
 * that favours writers, a one-value handover and a worker pool. Typically a thread is made to
 * block, is then released by a value, an unlock, a close or a cancel, and the test checks its
 * result and, for the locks, who went first. Where the outcome depends on a thread already
 * waiting, the test polls for that with `eventually`; the short sleeps only give threads time to
 * block.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <shared_mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/wait.hpp"
#include "util/channel.hpp"
#include "util/locks.hpp"
#include "util/one_shot.hpp"
#include "util/worker_pool.hpp"

namespace corvella {
namespace {

using namespace std::chrono_literals;

using test::eventually;

TEST(Channel, UnboundedKeepsOrderAndDrainsAfterClose) {
  Channel<int> channel;
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(channel.send(i));
  channel.close();
  EXPECT_FALSE(channel.send(9));
  // Closed is not yet drained: the three values sent before the close are still queued, and only
  // taking the last one makes it so.
  EXPECT_FALSE(channel.is_drained());
  EXPECT_EQ(channel.receive(), 0);
  EXPECT_EQ(channel.receive(), 1);
  EXPECT_EQ(channel.receive(), 2);
  EXPECT_EQ(channel.receive(), std::nullopt);
  EXPECT_TRUE(channel.is_drained());
}

TEST(Channel, BoundedSenderWaitsForRoom) {
  Channel<std::string> channel(1);
  EXPECT_TRUE(channel.send("a"));
  EXPECT_FALSE(channel.try_send("b"));
  // The future of std::async waits for its task when destroyed, and it is declared after the
  // channel, so the channel outlives the blocked send.
  auto sender = std::async(std::launch::async, [&] { return channel.send("b"); });
  EXPECT_EQ(sender.wait_for(50ms), std::future_status::timeout);
  EXPECT_EQ(channel.receive(), "a");
  EXPECT_TRUE(sender.get());
  EXPECT_EQ(channel.receive(), "b");
}

TEST(Channel, CloseWakesWaitingSenderAndReceiver) {
  Channel<int> full(1);
  ASSERT_TRUE(full.send(1));
  Channel<int> empty;
  auto sender = std::async(std::launch::async, [&] { return full.send(2); });
  auto receiver = std::async(std::launch::async, [&] { return empty.receive(); });
  // The pause lets both tasks block first. Should one start late, it meets a closed channel and
  // gives the same answer, so the result does not hang on the timing.
  std::this_thread::sleep_for(20ms);
  full.close();
  empty.close();
  EXPECT_FALSE(sender.get());
  EXPECT_EQ(receiver.get(), std::nullopt);
  EXPECT_EQ(full.receive(), 1); // what was queued before closing is kept
}

TEST(Channel, ReceiveEndsOnTimeoutAndOnCancel) {
  Channel<int> channel;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(channel.receive_for(30ms), std::nullopt);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 30ms);

  CancellationToken token;
  auto receiver = std::async(std::launch::async, [&] { return channel.receive(token); });
  std::this_thread::sleep_for(20ms);
  token.cancel();
  ASSERT_EQ(receiver.wait_for(1s), std::future_status::ready);
  EXPECT_EQ(receiver.get(), std::nullopt);
  EXPECT_FALSE(channel.is_closed());

  Channel<int> full(1);
  ASSERT_TRUE(full.send(1));
  // The channel holds its one value, so without the cancelled token this send would wait for room.
  EXPECT_FALSE(full.send(2, token)); // already cancelled: does not wait
}

TEST(FifoMutex, WaitersAcquireInArrivalOrder) {
  FifoMutex mutex;
  mutex.lock();
  std::mutex order_mutex;
  std::vector<int> order;
  std::vector<std::thread> threads;
  for (int i = 0; i < 5; ++i) {
    threads.emplace_back([&, i] {
      std::lock_guard guard(mutex);
      // The list has a lock of its own, so recording does not rely on the mutex under test.
      std::lock_guard record(order_mutex);
      order.push_back(i);
    });
    // The next thread starts only once this one is counted as waiting. Without that the arrival
    // order would be up to the scheduler, and 0 to 4 could not be expected.
    ASSERT_TRUE(eventually([&] { return mutex.waiting() == static_cast<size_t>(i + 1); }));
  }
  EXPECT_FALSE(mutex.try_lock());
  mutex.unlock();
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_TRUE(mutex.try_lock());
  mutex.unlock();
}

TEST(FifoMutex, CancelledWaiterLeavesTheLine) {
  FifoMutex mutex;
  mutex.lock();
  CancellationToken token;
  auto waiter = std::async(std::launch::async, [&] { return mutex.lock(token); });
  ASSERT_TRUE(eventually([&] { return mutex.waiting() == 1; }));
  token.cancel();
  EXPECT_FALSE(waiter.get());
  EXPECT_EQ(mutex.waiting(), 0u);
  // The unlock must find no one to hand the mutex to; a cancelled waiter left in the line would
  // keep the following try_lock from succeeding.
  mutex.unlock();
  EXPECT_TRUE(mutex.try_lock());
  mutex.unlock();
}

TEST(WriterPreferringSharedMutex, WaitingWriterGoesBeforeNewReaders) {
  WriterPreferringSharedMutex mutex;
  std::mutex order_mutex;
  std::vector<std::string> order;
  auto record = [&](std::string who) {
    std::lock_guard lock(order_mutex);
    order.push_back(std::move(who));
  };
  std::shared_lock first_reader(mutex);
  auto writer = std::async(std::launch::async, [&] {
    std::unique_lock lock(mutex);
    record("writer");
  });
  // Once the writer waits, a new reader is turned away although only readers hold the lock.
  ASSERT_TRUE(eventually([&] {
    if (!mutex.try_lock_shared()) return true;
    // A probe that got in must give its share back, or it would itself keep the writer out.
    mutex.unlock_shared();
    return false;
  }));
  auto late_reader = std::async(std::launch::async, [&] {
    std::shared_lock lock(mutex);
    record("reader");
  });
  std::this_thread::sleep_for(20ms);
  first_reader.unlock();
  writer.get();
  late_reader.get();
  EXPECT_EQ(order, (std::vector<std::string>{"writer", "reader"}));
  EXPECT_TRUE(mutex.try_lock());
  mutex.unlock();
}

TEST(OneShot, DeliversOneValueAndEachEndSeesTheOtherGo) {
  {
    auto [sender, receiver] = make_one_shot<std::string>();
    auto received = std::async(std::launch::async, [&receiver] { return receiver.receive(); });
    EXPECT_TRUE(sender.send("answer"));
    EXPECT_EQ(received.get(), "answer");
    EXPECT_FALSE(sender.send("again")); // one value only
  }
  {
    auto [sender, receiver] = make_one_shot<std::string>();
    auto received = std::async(std::launch::async, [&receiver] { return receiver.receive(); });
    { auto dropped = std::move(sender); } // the sender goes without sending
    EXPECT_EQ(received.get(), std::nullopt);
  }
  {
    auto [sender, receiver] = make_one_shot<std::string>();
    { auto dropped = std::move(receiver); }
    EXPECT_FALSE(sender.send("late"));
  }
  {
    auto [sender, receiver] = make_one_shot<int>();
    EXPECT_EQ(receiver.receive_for(10ms), std::nullopt); // time ran out; the sender may still answer
    EXPECT_TRUE(sender.send(7));
    EXPECT_EQ(receiver.receive_for(10ms), 7);
    CancellationToken token;
    token.cancel();
    // The sender stays alive in this scope, so it is the cancelled token that ends the receive and
    // not a sender that went away.
    auto [other_sender, other_receiver] = make_one_shot<int>();
    EXPECT_EQ(other_receiver.receive(token), std::nullopt);
  }
}

TEST(WorkerPool, RefusesBeyondTheTasksInFlightAndTakesAgainWhenOneEnds) {
  WorkerPool pool(1, 2);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> ran = 0;
  const auto held = [&] {
    released.wait();
    ++ran;
  };
  ASSERT_TRUE(pool.try_submit(held));
  ASSERT_TRUE(pool.try_submit(held));
  EXPECT_FALSE(pool.try_submit(held)); // one running, one queued: full
  release.set_value();
  ASSERT_TRUE(eventually([&] { return ran == 2; }));
  // The count rises inside the task, a moment before the pool counts that task as ended, so a
  // submit right after `ran == 2` may still be refused. The first accepted one ends the polling,
  // hence exactly 3 below.
  ASSERT_TRUE(eventually([&] { return pool.try_submit([&] { ++ran; }); }));
  pool.finish();
  EXPECT_EQ(ran, 3);
}

TEST(WorkerPool, FinishRunsEveryQueuedTaskAndAThrowingTaskKeepsItsWorker) {
  std::atomic<int> ran = 0;
  {
    WorkerPool pool(1);
    EXPECT_EQ(pool.size(), 1u);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // The future is captured by value because `released` and `release` are destroyed before the
    // pool, whose destructor may still be running this task.
    pool.spawn([released] { released.wait(); });
    pool.spawn([] { throw std::runtime_error("a bug"); });
    // With a single worker these five run on the same thread after the throwing task, so they
    // count only if the exception did not end it.
    for (int i = 0; i < 5; ++i) pool.spawn([&] { ++ran; });
    release.set_value();
  } // the destructor finishes the queue
  EXPECT_EQ(ran, 5);
}

} // namespace
} // namespace corvella
