// The agent's requests on their way through its threads. A reading thread takes each request
// as it comes and reads a write request's exchange files at once (the main program sends the
// next item as soon as the agent has read the item file of the one before). Converting threads
// read and convert the waiting messages, oldest first. The caller's thread, the storing one,
// takes the requests in the order they came (Take), converting one itself when no converting
// thread has taken it yet, and handles and answers them.
//
// Bounds: at most `readAhead` requests wait to be taken, and messages converted ahead hold at
// most about `convertedAhead` bytes (one is always converted, however large), so memory stays
// bounded whatever the number and size of the messages.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "agent/outlook_handler.h"
#include "platform/channel/channel.h"

namespace agent {

class RequestPipeline {
public:
    struct Incoming {
        channel::Status status = channel::Status::Ok;
        channel::Frame frame;
        std::unique_ptr<PREPARED_WRITE> prepared;
        enum { Ready, ToConvert, Converting } state = Ready;
        uint64_t held = 0;  // the message bytes its conversion holds in memory
        // The last one: the channel ended or sent something that is not a request.
        bool Last() const { return status != channel::Status::Ok || frame.kind != channel::FrameKind::Request; }
    };
    struct Limits {
        size_t readAhead = 128;  // more than the main program keeps on their way
        int converters = 2;
        uint64_t convertedAhead = 48 << 20;
        // Written items go to a converting thread to be freed there, between conversions: it made
        // most of their contents, and the storing thread goes straight on to the next item.
        size_t spentAtMost = 16;  // more are freed by the storing thread (items that needed no conversion)
        size_t spentWake = 4;     // a waiting converting thread is woken to free this many
    };
    // READ: the next frame from the channel (waits); PREPARE: a request's exchange files read
    // (null for a request that has none); CONVERT: a prepared message read and converted.
    using Read = std::function<channel::Status(channel::Frame& frame)>;
    using Prepare = std::function<std::unique_ptr<PREPARED_WRITE>(const channel::Frame& frame)>;
    using Convert = std::function<void(PREPARED_WRITE& prepared)>;

    RequestPipeline(Read read, Prepare prepare, Convert convert, Limits limits);
    RequestPipeline(Read read, Prepare prepare, Convert convert) : RequestPipeline(read, prepare, convert, Limits()) {}
    ~RequestPipeline();
    RequestPipeline(const RequestPipeline&) = delete;
    RequestPipeline& operator=(const RequestPipeline&) = delete;

    // Starts the reading and converting threads.
    void Start();
    // The oldest request not taken, once no converting thread is converting it (waits). SPENT,
    // when not null, is the item written for the request before, freed on a converting thread.
    Incoming Take(std::unique_ptr<outlook::RDOMail> spent);
    // Ends the threads; UNBLOCK_READ makes a read that still waits return.
    void Stop(const std::function<void()>& unblockRead);

private:
    void Reading();
    void Converting();

    Read read_;
    Prepare prepare_;
    Convert convert_;
    const Limits limits_;
    std::mutex lock_;
    // Each thread waits on its own condition, woken only when it can go on.
    std::condition_variable roomToRead_, somethingToConvert_, frontReady_;
    std::deque<Incoming> incoming_;  // elements stay in place until taken from the front
    uint64_t convertedAhead_ = 0;
    bool heldBack_ = false;     // a converting thread waits for converted bytes to be stored
    bool storerWaits_ = false;  // the storing thread waits for the front request
    bool stopping_ = false;
    std::vector<std::unique_ptr<outlook::RDOMail>> spent_;
    std::thread reading_;
    std::vector<std::thread> converters_;
};

}  // namespace agent
