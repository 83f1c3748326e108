#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/rt/rt.hpp"
#include "tests/proc.hpp"

using namespace std::chrono_literals;

namespace {

// Generous bound: the tests assert that a wait returns because of the event under test,
// not because this bound ran out.
constexpr auto kLong = 10s;

TEST(Notify, PermitsAreKeptButNotCounted) {
  rt::Notify n;
  std::stop_source ss;
  n.notify();  // before anybody waits: kept
  n.notify();  // a second one folds into the first
  EXPECT_TRUE(n.wait_for(ss.get_token(), kLong));
  EXPECT_FALSE(n.wait_for(ss.get_token(), 20ms)) << "two notifies must store one permit";
}

TEST(Notify, StopDuringWaitReturnsAtOnce) {
  rt::Notify n;
  std::stop_source ss;
  std::thread t([&] {
    std::this_thread::sleep_for(20ms);
    ss.request_stop();
  });
  const auto start = rt::Clock::now();
  EXPECT_FALSE(n.wait(ss.get_token()));
  EXPECT_LT(rt::Clock::now() - start, kLong);
  t.join();
}

TEST(Notify, WakesAWaiterOnAnotherThread) {
  rt::Notify n;
  std::stop_source ss;
  std::atomic<bool> woke = false;
  std::thread t([&] { woke = n.wait_for(ss.get_token(), kLong); });
  std::this_thread::sleep_for(10ms);
  n.notify();
  t.join();
  EXPECT_TRUE(woke);
}

TEST(Channel, DeliversInOrderAndDrainsAfterClose) {
  rt::Channel<std::string> ch;
  std::stop_source ss;
  EXPECT_TRUE(ch.push("a"));
  EXPECT_TRUE(ch.push("b"));
  ch.close();
  EXPECT_FALSE(ch.push("c")) << "a closed channel takes nothing more";
  EXPECT_EQ(ch.pop(ss.get_token()).value(), "a");
  EXPECT_EQ(ch.pop(ss.get_token()).value(), "b");
  auto end = ch.pop(ss.get_token());
  ASSERT_FALSE(end.has_value());
  EXPECT_EQ(end.error(), rt::Wait::Closed);
}

TEST(Channel, PopReportsWhyItEnded) {
  rt::Channel<int> ch;
  std::stop_source ss;
  auto timed = ch.pop_for(ss.get_token(), 10ms);
  ASSERT_FALSE(timed);
  EXPECT_EQ(timed.error(), rt::Wait::TimedOut);

  std::thread t([&] {
    std::this_thread::sleep_for(20ms);
    ss.request_stop();
  });
  auto stopped = ch.pop_until(ss.get_token(), rt::Clock::now() + kLong);
  t.join();
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), rt::Wait::Stopped);
}

TEST(Channel, CloseWakesABlockedConsumer) {
  rt::Channel<int> ch;
  std::stop_source ss;
  std::thread t([&] {
    std::this_thread::sleep_for(20ms);
    ch.close();
  });
  auto r = ch.pop(ss.get_token());
  t.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), rt::Wait::Closed);
}

// How often the calling thread has given up the processor to wait for something.
long voluntary_switches() {
  return proc::status_number("/proc/thread-self/status", "voluntary_ctxt_switches:");
}

TEST(Semaphore, PermitSurvivesAnException) {
  rt::Semaphore sem(1);
  std::stop_source ss;
  try {
    auto p = sem.acquire(ss.get_token());
    ASSERT_TRUE(p);
    EXPECT_EQ(sem.available(), 0u);
    throw std::runtime_error("boom");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(sem.available(), 1u);
  EXPECT_TRUE(sem.try_acquire().has_value());
}

TEST(Semaphore, ServesWaitersInArrivalOrder) {
  rt::Semaphore sem(1);
  std::stop_source ss;
  auto held = sem.acquire(ss.get_token());
  std::mutex m;
  std::vector<int> order;
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&, i] {
      auto p = sem.acquire(ss.get_token());
      std::lock_guard lk(m);
      order.push_back(i);
    });
    // Let each waiter queue before the next one arrives.
    while (sem.waiting() < static_cast<size_t>(i + 1)) std::this_thread::sleep_for(1ms);
  }
  held.reset();
  for (auto& t : threads) t.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
}

TEST(Semaphore, StoppedWaiterDoesNotBlockTheLine) {
  rt::Semaphore sem(1);
  std::stop_source main_ss, quitter_ss;
  auto held = sem.acquire(main_ss.get_token());
  std::thread quitter([&] { EXPECT_FALSE(sem.acquire(quitter_ss.get_token()).has_value()); });
  while (sem.waiting() < 1) std::this_thread::sleep_for(1ms);
  std::atomic<bool> got = false;
  std::thread patient([&] { got = sem.acquire(main_ss.get_token()).has_value(); });
  while (sem.waiting() < 2) std::this_thread::sleep_for(1ms);
  quitter_ss.request_stop();
  quitter.join();
  held.reset();
  patient.join();
  EXPECT_TRUE(got);
}

TEST(Semaphore, TicketsAreServedInTheOrderTheyWereTaken) {
  rt::Semaphore sem(1);
  std::stop_source ss;
  auto held = sem.acquire(ss.get_token());
  auto first = sem.enqueue();
  auto second = sem.enqueue();
  {
    auto dropped = sem.enqueue();  // given up unused: must not hold up the tickets after it
  }
  auto fourth = sem.enqueue();
  std::mutex m;
  std::vector<int> order;
  auto serve = [&](rt::Semaphore::Ticket t, int id) {
    return std::thread([&, t = std::move(t), id]() mutable {
      auto p = sem.wait(std::move(t), ss.get_token());
      std::lock_guard lk(m);
      order.push_back(id);
    });
  };
  // The later tickets (most likely) start waiting first; whatever the timing, the order in
  // which the tickets were taken decides.
  std::thread d = serve(std::move(fourth), 4);
  std::thread b = serve(std::move(second), 2);
  std::this_thread::sleep_for(10ms);
  std::thread a = serve(std::move(first), 1);
  std::this_thread::sleep_for(10ms);
  held.reset();
  a.join();
  b.join();
  d.join();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 4}));
  EXPECT_EQ(sem.available(), 1u);
}

// A hundred waiters for one permit, each handing it on at once. Only the waiter whose turn has
// come is woken by a release: a waiter sleeps about once however many go ahead of it, where one
// that every release woke would wake about once for each of them.
TEST(Semaphore, AReleaseWakesOnlyTheNextWaiter) {
  constexpr int kWaiters = 100;
  rt::Semaphore sem(1);
  std::stop_source ss;
  auto held = sem.acquire(ss.get_token());
  std::mutex m;
  std::vector<int> order;
  std::vector<long> sleeps(kWaiters, -1);
  std::vector<std::thread> threads;
  for (int i = 0; i < kWaiters; ++i) {
    threads.emplace_back([&, i] {
      const long before = voluntary_switches();
      auto p = sem.acquire(ss.get_token());
      const long after = voluntary_switches();
      std::lock_guard lk(m);
      order.push_back(i);
      sleeps[i] = after - before;
    });
    while (sem.waiting() < static_cast<size_t>(i + 1)) std::this_thread::sleep_for(1ms);
  }
  held.reset();
  for (auto& t : threads) t.join();
  std::vector<int> want(kWaiters);
  for (int i = 0; i < kWaiters; ++i) want[i] = i;
  EXPECT_EQ(order, want);
  // A few spare: taking the semaphore's lock can make a waiter sleep once or twice as well.
  const auto most = std::max_element(sleeps.begin(), sleeps.end());
  EXPECT_LE(*most, 8) << "waiter " << (most - sleeps.begin()) << " slept " << *most << " times";
}

TEST(Sleep, StopEndsTheSleepAtOnce) {
  std::stop_source ss;
  std::thread t([&] {
    std::this_thread::sleep_for(20ms);
    ss.request_stop();
  });
  const auto start = rt::Clock::now();
  EXPECT_FALSE(rt::sleep_for(ss.get_token(), kLong));
  EXPECT_LT(rt::Clock::now() - start, kLong);
  t.join();
  std::stop_source fresh;
  EXPECT_TRUE(rt::sleep_for(fresh.get_token(), 1ms));
}

TEST(Task, AbortTakesEffectAtTheNextWait) {
  std::atomic<bool> finished_sleep = false;
  {
    rt::Task task([&](std::stop_token st) { finished_sleep = rt::sleep_for(st, kLong); });
    std::this_thread::sleep_for(10ms);
    task.abort();
    task.join();
  }
  EXPECT_FALSE(finished_sleep);
}

// The last owner of a task may drop it on the task's own thread (a callback that releases the
// object holding it): that must let the thread go, not end the process.
TEST(Task, DroppedOnItsOwnThreadLetsTheThreadGo) {
  auto slot = std::make_shared<std::unique_ptr<rt::Task>>();
  auto ready = std::make_shared<rt::Notify>();
  auto finished = std::make_shared<rt::Notify>();
  *slot = std::make_unique<rt::Task>([slot, ready, finished](std::stop_token) {
    ready->wait({});
    slot->reset();  // ~Task on its own thread
    finished->notify();
  });
  ready->notify();
  EXPECT_TRUE(finished->wait_for({}, kLong));
}

}  // namespace
