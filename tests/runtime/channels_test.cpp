// The blocking primitives the engine connection is built on: FIFO queue, one-shot slot,
// broadcast with lag detection and lossless subscription, version watch.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "runtime/broadcast.hpp"
#include "runtime/channel.hpp"
#include "runtime/oneshot.hpp"
#include "runtime/version_watch.hpp"

namespace velquor::runtime {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The pair holds a producer's number and its running count. Order is checked per producer only,
// since values from different threads may interleave in the queue in whatever way the scheduler
// gives.
TEST(ChannelTest, ManyProducersKeepTheirOrderAndTheQueueEndsAfterTheLastSender) {
  auto [tx, rx] = make_channel<std::pair<int, int>>();
  constexpr int kProducers = 8, kEach = 5000;
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    // Each thread owns a copy of the sender, and the copy goes away with the thread's function
    // object. That is how the queue learns that a producer is done.
    producers.emplace_back([p, sender = tx] {
      for (int i = 0; i < kEach; ++i) ASSERT_TRUE(sender.send({p, i}));
    });
  }
  // The test's own sender has to go before the loop below. While it lived, the queue would still
  // have a sender and the last recv would block for good.
  tx.reset();
  // A missing key reads as 0, which is also the first number each producer sends, so no setup per
  // producer is needed.
  std::map<int, int> next;
  int total = 0;
  while (auto item = rx.recv()) {
    ASSERT_EQ(item->second, next[item->first]) << "producer " << item->first << " out of order";
    ++next[item->first];
    ++total;
  }
  for (auto& t : producers) t.join();
  EXPECT_EQ(total, kProducers * kEach);
  // The loop already consumed one empty result. Asking again shows that the end is lasting and
  // does not block.
  EXPECT_FALSE(rx.recv().has_value());
}

// Single takes, batch takes into a reused vector and sends in any mix: every value once, in
// order, across the queue dropping its taken front and giving back a burst's storage.
TEST(ChannelTest, SingleAndBatchTakesKeepTheOrderWhateverTheMix) {
  auto [tx, rx] = make_channel<std::string>();
  int sent = 0, next = 0;
  // The leftover entry shows that a batch take replaces the vector's contents. If it appended, the
  // first size check in take_all would be one too high.
  std::vector<std::string> batch{"stale"};
  // The numbering runs on across calls through sent, and next follows it on the receiving side, so
  // a lost, doubled or swapped value shows up at the next take.
  const auto send = [&](int n) {
    std::vector<std::string> values;
    for (int i = 0; i < n; ++i) values.push_back("value " + std::to_string(sent++));
    ASSERT_TRUE(tx.send_drain(values));
  };
  const auto take_one = [&] {
    auto value = rx.try_recv();
    ASSERT_TRUE(value);
    ASSERT_EQ(*value, "value " + std::to_string(next++));
  };
  const auto take_all = [&] {
    // Read before the take, because afterwards the queue is empty. Nothing else sends meanwhile,
    // so the count can't change in between.
    const std::size_t queued = rx.queued();
    ASSERT_TRUE(rx.recv_all(batch));
    ASSERT_EQ(batch.size(), queued) << "the batch holds the queue, nothing left from the one before";
    for (const auto& value : batch) ASSERT_EQ(value, "value " + std::to_string(next++));
  };
  send(1000);
  for (int i = 0; i < 700; ++i) take_one();  // past the point where the taken front is dropped
  EXPECT_EQ(rx.queued(), 300u);
  send(50);
  // Takes the 300 left over and the 50 just sent as one batch of 350, so it spans values queued
  // before and after the front was dropped.
  take_all();
  send(20000);  // a burst larger than the storage the queue keeps
  for (int i = 0; i < 5; ++i) take_one();
  take_all();
  send(3);
  take_one();
  take_all();
  // Both end at 21053, from 1000 + 50 + 20000 + 3.
  EXPECT_EQ(next, sent);
  EXPECT_FALSE(rx.try_recv());
  tx.reset();
  // The batch still holds the two values of the previous take, so finding it empty shows that the
  // vector is cleared even when the call reports the end.
  EXPECT_FALSE(rx.recv_all(batch)) << "the queue has ended";
  EXPECT_TRUE(batch.empty());
}

// A producer sending batches while the receiver takes them one by one or all at once.
TEST(ChannelTest, AReceiverMixingSingleAndBatchTakesSeesEveryValueOfABusyProducer) {
  auto [tx, rx] = make_channel<int>();
  constexpr int kCount = 200000;
  // The sender is moved, not copied, so the thread holds the only one. The queue ends when the
  // thread does, and no reset is needed on this side.
  std::thread producer([sender = std::move(tx)]() mutable {
    std::vector<int> values;
    for (int i = 0; i < kCount; ++i) {
      values.push_back(i);
      if (values.size() == static_cast<std::size_t>(1 + i % 97)) {
        ASSERT_TRUE(sender.send_drain(values));
      }
    }
    ASSERT_TRUE(sender.send_drain(values) || values.empty());
  });
  int next = 0;
  std::vector<int> batch;
  for (int round = 0;; ++round) {
    // Rounds 0, 3, 6 and so on take a batch, the two between them a single value. Either kind of
    // take can be the one that meets the end, so both branches have a way out of the loop.
    if (round % 3 == 0) {
      if (!rx.recv_all(batch)) break;
      for (const int value : batch) ASSERT_EQ(value, next++);
    } else {
      auto value = rx.recv();
      if (!value) break;
      ASSERT_EQ(*value, next++);
    }
  }
  producer.join();
  // The checks in the loop only compare values that arrived. This one notices values missing at
  // the tail.
  EXPECT_EQ(next, kCount);
}

TEST(ChannelTest, SendFailsOnceTheReceiverIsGoneAndWaitsEndWithTheirDeadline) {
  auto [tx, rx] = make_channel<int>();
  // The queue is empty but a sender is alive, so the wait must report the deadline and not the
  // end.
  auto result = rx.recv_until(Clock::now() + 20ms);
  EXPECT_EQ(result.status, RecvStatus::TimedOut);
  EXPECT_TRUE(tx.send(1));
  {
    // The receiver is moved into this scope so that it dies at the closing brace. The handle left
    // behind in rx must not count as a live receiver, or the send below would still succeed.
    auto moved = std::move(rx);
    EXPECT_EQ(moved.recv_until(Clock::now() + 1s).value, 1);
  }
  EXPECT_FALSE(tx.send(2));
  EXPECT_FALSE(tx.receiver_alive());
}

TEST(ChannelTest, ABlockedReceiverWakesWhenTheLastSenderGoes) {
  auto [tx, rx] = make_channel<int>();
  auto second = tx;
  std::thread waiter([&] { EXPECT_FALSE(rx.recv().has_value()); });
  // The pauses give the waiter time to block in recv before each sender goes. The join then
  // returns only if the release of the last sender wakes it.
  std::this_thread::sleep_for(20ms);
  tx.reset();
  std::this_thread::sleep_for(20ms);
  second.reset();
  waiter.join();
}

TEST(OneShotTest, AValueSentBeforeTheWaitIsKeptAndAReleasedSenderClosesTheSlot) {
  {
    auto [tx, rx] = make_oneshot<std::string>();
    EXPECT_TRUE(tx.send("early"));
    EXPECT_EQ(rx.wait(), "early");
  }
  {
    auto [tx, rx] = make_oneshot<std::string>();
    { auto gone = std::move(tx); }
    // The generous deadline separates the two outcomes: a closed slot must be reported as closed,
    // not waited on until time runs out.
    auto result = rx.wait_until(Clock::now() + 1s);
    EXPECT_EQ(result.status, SlotStatus::Closed);
  }
  {
    auto [tx, rx] = make_oneshot<int>();
    { auto gone = std::move(rx); }
    EXPECT_FALSE(tx.receiver_alive());
    EXPECT_FALSE(tx.send(3));
  }
}

TEST(OneShotTest, AnAnswerReadyAtTheDeadlineWinsAndALateOneStillArrives) {
  auto [tx, rx] = make_oneshot<int>();
  // A wait that times out must leave the slot open, since the same receiver collects the value
  // further down.
  EXPECT_EQ(rx.wait_until(Clock::now() + 10ms).status, SlotStatus::TimedOut);
  std::thread late([&] {
    std::this_thread::sleep_for(30ms);
    tx.send(7);
  });
  // Joining first makes sure the value is in the slot before the second wait starts, so the
  // outcome does not depend on timing.
  late.join();
  // With the deadline a second in the past, this passes only if the slot is looked at before the
  // clock.
  auto result = rx.wait_until(Clock::now() - 1s);  // deadline already passed, value ready
  EXPECT_EQ(result.status, SlotStatus::Value);
  EXPECT_EQ(result.value, 7);
}

TEST(BroadcastTest, LagAndDeliveryFollowTheCapacity) {
  struct Case {
    int sent;
    std::uint64_t missed;  // 0: no lag
    int first_value;
  };
  // With room for 256 values, sending 257 pushes out value 0, so one is missed and 1 comes first.
  // Sending 300 loses 300 - 256 = 44, and 1000 loses 744. Exactly 256 still fits without lag.
  const Case cases[] = {{10, 0, 0}, {256, 0, 0}, {257, 1, 1}, {300, 44, 44}, {1000, 744, 744}};
  for (const auto& c : cases) {
    auto tx = BroadcastSender<int>::create(256);
    // Subscribing before the first send makes value 0 the receiver's start, so the missed count
    // equals the number of values pushed out.
    auto rx = tx.subscribe();
    for (int i = 0; i < c.sent; ++i) ASSERT_TRUE(tx.send(i));
    auto first = rx.recv();
    if (c.missed == 0) {
      ASSERT_EQ(first.status, BroadcastStatus::Value) << c.sent;
      EXPECT_EQ(first.value, c.first_value);
    } else {
      ASSERT_EQ(first.status, BroadcastStatus::Lagged) << c.sent;
      EXPECT_EQ(first.missed, c.missed);
      // A lag is a result of its own and carries no value, so it takes a second recv to get the
      // oldest value held.
      auto next = rx.recv();
      ASSERT_EQ(next.status, BroadcastStatus::Value);
      EXPECT_EQ(next.value, c.first_value) << "goes on with the oldest value held";
    }
    // The first value has been taken on both paths, so the rest starts one later. For 300 sent
    // that is 45, and the loop leaves expected at 300.
    int expected = *(c.missed == 0 ? first.value : std::optional<int>(c.first_value)) + 1;
    // Without a sender the loop below ends in Closed after the held values, where it would
    // otherwise block once they ran out.
    tx.reset();
    for (;;) {
      auto r = rx.recv();
      if (r.status == BroadcastStatus::Closed) break;
      ASSERT_EQ(r.status, BroadcastStatus::Value);
      EXPECT_EQ(r.value, expected++);
    }
    EXPECT_EQ(expected, c.sent) << "every held value is delivered before the end";
  }
}

TEST(BroadcastTest, ValuesSentWithoutReceiversAreDiscardedAndSubscribersStartAfterTheLastSend) {
  auto tx = BroadcastSender<int>::create(4);
  // False means that no receiver was there to get the value. It is not kept for later, as early
  // starts with 2.
  EXPECT_FALSE(tx.send(1));
  auto early = tx.subscribe();
  EXPECT_TRUE(tx.send(2));
  auto late = tx.subscribe();
  EXPECT_TRUE(tx.send(3));
  EXPECT_EQ(early.recv().value, 2);
  EXPECT_EQ(early.recv().value, 3);
  EXPECT_EQ(late.recv().value, 3);
  EXPECT_EQ(late.recv_until(Clock::now() + 10ms).status, BroadcastStatus::TimedOut);
  // The copy counts as a sender of its own, so resetting tx alone leaves the receiver timing out.
  // Only the second reset turns that into Closed.
  auto second_sender = tx;
  tx.reset();
  EXPECT_EQ(late.recv_until(Clock::now() + 10ms).status, BroadcastStatus::TimedOut) << "a sender remains";
  second_sender.reset();
  EXPECT_EQ(late.recv().status, BroadcastStatus::Closed);
}

TEST(BroadcastTest, ALosslessSubscriptionNeverLagsAndEndsWithTheBroadcast) {
  auto tx = BroadcastSender<int>::create(256);
  auto ring = tx.subscribe();
  auto lossless = tx.subscribe_lossless();
  constexpr int kCount = 20000;
  for (int i = 0; i < kCount; ++i) tx.send(i);
  // Nothing has been received yet, so all 20000 values are waiting, far beyond the ring's 256. The
  // ring subscription of the same broadcast lags, which shows that the capacity binds only that
  // kind.
  EXPECT_EQ(lossless.queued(), static_cast<std::size_t>(kCount));
  EXPECT_EQ(ring.recv().status, BroadcastStatus::Lagged);
  tx.reset();
  int expected = 0;
  while (auto v = lossless.recv()) EXPECT_EQ(*v, expected++);
  EXPECT_EQ(expected, kCount);
}

TEST(BroadcastTest, ABatchReachesEverySubscriberInOrderLikeSingleSends) {
  auto tx = BroadcastSender<std::string>::create(4);
  auto ring = tx.subscribe();
  auto first = tx.subscribe_lossless();
  { auto gone = tx.subscribe_lossless(); }  // dropped between the two: forgotten, the others still served
  auto last = tx.subscribe_lossless();
  tx.send("a");
  // Five values exceed the ring's capacity of four, so a single batch can push out part of itself:
  // with "a" sent before, both "a" and "b" are gone.
  EXPECT_TRUE(tx.send_all({"b", "c", "d", "e", "f"}));
  EXPECT_FALSE(tx.send_all({})) << "an empty batch delivers nothing";
  // The loops below take an empty batch as the end. With a sender left, recv_all would have to
  // wait for more instead.
  tx.reset();
  for (auto* lossless : {&first, &last}) {
    std::string got;
    for (auto batch = lossless->recv_all(); !batch.empty(); batch = lossless->recv_all()) {
      for (const auto& value : batch) got += value;
    }
    EXPECT_EQ(got, "abcdef") << "every subscription gets its own copy of every value";
  }
  // The ring holds the last four of the six values, as six single sends would have left it.
  auto lagged = ring.recv();
  EXPECT_EQ(lagged.status, BroadcastStatus::Lagged);
  EXPECT_EQ(lagged.missed, 2u);
  std::string rest;
  for (auto got = ring.recv(); got.status == BroadcastStatus::Value; got = ring.recv()) rest += *got.value;
  EXPECT_EQ(rest, "cdef");
}

TEST(BroadcastTest, ACloseEndsTheBroadcastWhileAnotherSenderRemains) {
  auto keeper = BroadcastSender<int>::create(8);
  auto closer = keeper;
  auto ring = keeper.subscribe();
  auto lossless = keeper.subscribe_lossless();
  closer.send(1);
  closer.send(2);
  // A receiver waiting for the next value wakes with the end.
  auto waiting = keeper.subscribe();
  std::promise<BroadcastStatus> woken;
  // The close may come before or after the thread reaches recv, and both orders must give Closed.
  // The thread is declared after the promise and the receiver it uses, so it is joined before they
  // are destroyed.
  std::jthread blocked([&] { woken.set_value(waiting.recv().status); });
  closer.close();
  EXPECT_EQ(woken.get_future().get(), BroadcastStatus::Closed);
  EXPECT_FALSE(keeper.send(3)) << "nothing follows the close";
  EXPECT_FALSE(keeper.send_all({4, 5}));
  std::vector<int> got;
  for (auto r = ring.recv(); r.status == BroadcastStatus::Value; r = ring.recv()) got.push_back(*r.value);
  // The close cuts off later sends but not what was sent before it: both subscriptions still
  // deliver 1 and 2 ahead of the end.
  EXPECT_EQ(got, (std::vector<int>{1, 2}));
  EXPECT_EQ(ring.recv().status, BroadcastStatus::Closed);
  got.clear();
  while (auto v = lossless.recv()) got.push_back(*v);
  EXPECT_EQ(got, (std::vector<int>{1, 2}));
  EXPECT_EQ(keeper.subscribe().recv().status, BroadcastStatus::Closed) << "a later subscription ends at once";
  EXPECT_FALSE(keeper.subscribe_lossless().recv());
}

TEST(BroadcastTest, ADroppedLosslessSubscriptionIsForgotten) {
  auto tx = BroadcastSender<int>::create(8);
  { auto gone = tx.subscribe_lossless(); }
  // Dropping the subscription does not lower the count by itself. The next send finds it gone,
  // removes it and reports that nobody received the value, after which the count is 0.
  EXPECT_EQ(tx.receiver_count(), 1u);
  EXPECT_FALSE(tx.send(1)) << "nobody listens any more";
  EXPECT_EQ(tx.receiver_count(), 0u);
}

TEST(BroadcastTest, ConcurrentReceiversSeeIncreasingValuesAndAccountForEveryMiss) {
  auto tx = BroadcastSender<int>::create(256);
  constexpr int kCount = 200000;
  std::vector<BroadcastReceiver<int>> receivers;
  // All receivers are in place before a thread takes a reference to one, because growing the
  // vector later would move them. They also all exist before the first send, so each starts at
  // value 0.
  for (int i = 0; i < 4; ++i) receivers.push_back(tx.subscribe());
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (auto& rx : receivers) {
    threads.emplace_back([&failures, &rx] {
      // Counts the values received plus those reported missed, which is also the next value due.
      // After 0 to 9 and a lag of 44 it stands at 54, so the next value must be 54.
      std::uint64_t accounted = 0;
      int last = -1;
      for (;;) {
        auto r = rx.recv();
        if (r.status == BroadcastStatus::Closed) break;
        if (r.status == BroadcastStatus::Lagged) {
          accounted += r.missed;
          continue;
        }
        if (*r.value != static_cast<int>(accounted)) ++failures;
        if (*r.value <= last) ++failures;
        last = *r.value;
        ++accounted;
      }
      // At the end, received and missed together must make up every value sent, whether or not
      // this receiver ever lagged.
      if (accounted != kCount) ++failures;
    });
  }
  for (int i = 0; i < kCount; ++i) tx.send(i);
  tx.reset();
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST(VersionWatchTest, AChangeBetweenReadingAndWaitingIsNotMissed) {
  VersionWatch watch;
  for (int round = 0; round < 500; ++round) {
    // The version is read before the thread starts, so the bump may land before the wait begins.
    // The wait must then notice that the version differs from seen and return at once, since no
    // further bump comes to wake it.
    const auto seen = watch.version();
    std::thread changer([&] { watch.bump(); });
    EXPECT_TRUE(watch.wait_changed_until(seen, Clock::now() + 5s));
    // Joining in each round keeps a late bump from reaching the next one, where it could satisfy
    // the wait in place of that round's own.
    changer.join();
  }
  EXPECT_FALSE(watch.wait_changed_until(watch.version(), Clock::now() + 10ms));
}

}  // namespace
}  // namespace velquor::runtime
