/*
 * Tests the sync connection writer and cancel tokens. The fixture connects a TCP socket to a
 * FakeMaster on localhost and wraps the client end in a Link on a strand. It then spawns
 * runConnectionWriter, which takes frames queued through QueueSender copies and writes them to the
 * peer. The writer ends, and the peer sees the connection end, once every sender is gone or the
 * token is cancelled. Sends after cancellation fail.
 */
#include "sync/connection.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "core/runtime.hpp"
#include "sync_test_support.hpp"

namespace player::sync {
namespace {

using namespace test;

// A writer on the runtime serving one accepted connection; the test reads
// the other end as a peer.
struct WriterFixture : ::testing::Test {
    // The writer coroutine runs on this runtime's io context, apart from the test thread reading
    // the peer.
    Runtime runtime{2, 1};
    FakeMaster listener;
    std::optional<Peer> peer;
    std::shared_ptr<FrameQueue> queue;
    std::shared_ptr<CancelToken> token = CancelToken::create();
    std::optional<QueueSender> sender;

    void SetUp() override {
        Strand strand = asio::make_strand(runtime.io());
        asio::ip::tcp::socket socket(strand);
        socket.connect({asio::ip::make_address("127.0.0.1"), listener.port()});
        peer = listener.accept();
        ASSERT_TRUE(peer.has_value());
        auto link = std::make_shared<Link>(strand, std::move(socket));
        // The queue's waker lives on the writer's strand, so a send wakes the writer there.
        queue = std::make_shared<FrameQueue>(Waker::create(strand));
        sender.emplace(queue);
        asio::co_spawn(strand, runConnectionWriter(link, queue, token), asio::detached);
    }
};

TEST_F(WriterFixture, SendsInOrderAndEndsWhenEverySenderIsGone) {
    QueueSender copy = *sender;
    std::vector<std::string> ids;
    // Messages alternate between two sender copies; the peer must see them in send order, one
    // queue behind both.
    for (int i = 0; i < 50; ++i) {
        SyncMessage m = message(i % 2 ? "ack" : "status");
        ids.push_back(m.msgId);
        ASSERT_TRUE(sendMessage(i % 2 ? copy : *sender, m).ok());
    }
    for (const auto& id : ids) {
        auto m = peer->receive();
        ASSERT_TRUE(m.has_value());
        EXPECT_EQ(m->msgId, id);
    }
    // Dropping one sender is not enough to end the writer: for 100 ms no end may arrive while the
    // copy lives.
    sender.reset();
    EXPECT_FALSE(peer->waitForEnd(100ms)) << "one sender is still there";
    { QueueSender last = std::move(copy); }
    EXPECT_TRUE(peer->waitForEnd());
}

TEST_F(WriterFixture, CancellationStopsTheWriterAndClosesTheQueueForSenders) {
    ASSERT_TRUE(sendMessage(*sender, message("heartbeat")).ok());
    ASSERT_TRUE(peer->receive(2000ms, {}).has_value());
    // Cancelling stops the writer and closes the queue, so a later send fails with the
    // disconnected text.
    token->cancel();
    EXPECT_TRUE(peer->waitForEnd());
    Status late = sendMessage(*sender, message("ack"));
    ASSERT_FALSE(late.ok());
    EXPECT_EQ(late.message(), "联屏连接已断开");
}

// Cancelling a child leaves its parent running. Cancelling the parent cancels existing children
// and any created afterwards. A second cancel is accepted. A hook added to an already cancelled
// token runs at once, exactly once.
TEST(CancelToken, ChildrenFollowTheirParentAndHooksRunOnce) {
    auto parent = CancelToken::create();
    auto child = parent->child();
    int calls = 0;
    auto reg = child->onCancel([&] { ++calls; });
    child->cancel();
    EXPECT_FALSE(parent->cancelled());
    EXPECT_EQ(calls, 1);

    auto second = parent->child();
    int late = 0;
    parent->cancel();
    parent->cancel();
    EXPECT_TRUE(second->cancelled());
    auto afterwards = second->onCancel([&] { ++late; });
    EXPECT_EQ(late, 1) << "a hook on a cancelled token runs at once";
    EXPECT_TRUE(parent->child()->cancelled());
}

}  // namespace
}  // namespace player::sync
