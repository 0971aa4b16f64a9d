// The agent's request pipeline on its own: a stand-in channel hands it numbered write requests,
// a stand-in conversion takes a little while, and the test's thread takes them as the storing
// thread does.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "agent/request_pipeline.h"
#include "platform/agent_records/agent_records.h"

namespace {

using agent::RequestPipeline;

// N write requests, each carrying its number, then the channel closes.
struct StandInChannel {
    explicit StandInChannel(uint32_t count) : count(count) {}
    uint32_t count;
    std::atomic<uint32_t> reads{0};
    channel::Status Read(channel::Frame& frame) {
        const uint32_t n = reads.load();
        if (n == count) return channel::Status::PeerClosed;
        frame.kind = channel::FrameKind::Request;
        frame.code = agentrec::AGENT_CMD_WRITE_ITEM;
        frame.payload.resize(4);
        std::memcpy(frame.payload.data(), &n, 4);
        reads = n + 1;
        return channel::Status::Ok;
    }
};

uint32_t Number(const channel::Frame& frame) {
    uint32_t n = 0;
    std::memcpy(&n, frame.payload.data(), 4);
    return n;
}

std::unique_ptr<agent::PREPARED_WRITE> MessageOf(const channel::Frame& frame, uint64_t bytes) {
    auto prepared = std::make_unique<agent::PREPARED_WRITE>();
    prepared->emlPath = "message " + std::to_string(Number(frame));
    prepared->emlSize = bytes;
    return prepared;
}

// Requests come out in the order they were read, each whole and converted once, although the
// converting threads finish them in another order.
TEST(RequestPipeline, TakesTheRequestsInTheOrderTheyCame) {
    StandInChannel channel(300);
    std::atomic<int> convertedAhead{0};
    RequestPipeline pipeline([&](channel::Frame& f) { return channel.Read(f); },
                             [](const channel::Frame& f) { return MessageOf(f, 1000); },
                             [&](agent::PREPARED_WRITE& p) {
                                 // Later messages now and then finish first.
                                 const int n = std::stoi(p.emlPath.substr(8));
                                 std::this_thread::sleep_for(std::chrono::microseconds((n * 7919) % 3 * 400));
                                 p.emlError = "converted " + std::to_string(n);
                                 p.emlPath.clear();
                                 ++convertedAhead;  // by a converting thread: the test's converts none
                             });
    pipeline.Start();
    std::vector<uint32_t> taken;
    for (;;) {
        RequestPipeline::Incoming in = pipeline.Take(nullptr);
        if (in.Last()) break;
        ASSERT_NE(in.state, RequestPipeline::Incoming::Converting);
        ASSERT_TRUE(in.prepared);
        const uint32_t n = Number(in.frame);
        // What the storing thread finds is the request's own message, converted or still to be.
        if (in.prepared->emlPath.empty()) EXPECT_EQ(in.prepared->emlError, "converted " + std::to_string(n));
        else EXPECT_EQ(in.prepared->emlPath, "message " + std::to_string(n));
        taken.push_back(n);
        std::this_thread::sleep_for(std::chrono::microseconds(300));  // storing takes a while
    }
    pipeline.Stop({});
    ASSERT_EQ(taken.size(), 300u);
    for (uint32_t i = 0; i < taken.size(); ++i) ASSERT_EQ(taken[i], i) << "request " << i << " out of order";
    EXPECT_GT(convertedAhead.load(), 0) << "no message was converted while the one before was stored";
}

// However slowly the items are stored, no more than the bound of requests wait to be taken, and
// the messages converted ahead hold no more than the bound of bytes (one item's worth of slack:
// the test sees a take only once it has returned).
TEST(RequestPipeline, HoldsNoMoreThanItsBoundOfRequestsAndConvertedBytes) {
    struct Case {
        size_t readAhead;
        uint64_t convertedAhead;
        uint64_t messageBytes;
    } cases[] = {
        {8, 3000, 1000},     // the converted bytes bound first
        {4, 1 << 20, 1000},  // the request bound first
        {8, 500, 1000},      // every message over the bound: one at a time is still converted
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.readAhead);
        StandInChannel channel(200);
        std::atomic<uint64_t> takenCount{0};
        std::atomic<size_t> mostWaiting{0};
        std::mutex lock;
        uint64_t convertedNotTaken = 0, mostConverted = 0;
        RequestPipeline::Limits limits;
        limits.readAhead = c.readAhead;
        limits.convertedAhead = c.convertedAhead;
        RequestPipeline pipeline(
            [&](channel::Frame& f) {
                const size_t waiting = channel.reads.load() - takenCount.load();
                if (waiting > mostWaiting) mostWaiting = waiting;
                return channel.Read(f);
            },
            [&](const channel::Frame& f) { return MessageOf(f, c.messageBytes); },
            [&](agent::PREPARED_WRITE& p) {
                {
                    std::lock_guard<std::mutex> hold(lock);
                    convertedNotTaken += p.emlSize;
                    mostConverted = std::max(mostConverted, convertedNotTaken);
                }
                std::this_thread::sleep_for(std::chrono::microseconds(100));
                p.emlPath.clear();
            },
            limits);
        pipeline.Start();
        uint64_t count = 0;
        for (;;) {
            RequestPipeline::Incoming in = pipeline.Take(nullptr);
            if (in.Last()) break;
            ++count;
            std::this_thread::sleep_for(std::chrono::microseconds(500));  // a slow store
            {
                std::lock_guard<std::mutex> hold(lock);
                convertedNotTaken -= in.held;
            }
            takenCount = count;
        }
        pipeline.Stop({});
        EXPECT_EQ(count, 200u);
        EXPECT_LE(mostWaiting.load(), c.readAhead + 1);
        EXPECT_LE(mostConverted, std::max(c.convertedAhead, c.messageBytes) + c.messageBytes);
    }
}

}  // namespace
