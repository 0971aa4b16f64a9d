// One job ahead on a thread of its own.
//
// The work per message has two steps that can overlap: making the next message
// (its import) needs nothing of the store, and writing this one needs nothing of
// the next. OneAhead runs one job on its worker thread while the caller goes on;
// Wait returns when the job is done. The caller starts the next job only after it
// waited for the one before, so at most one job runs at a time and the results
// are taken in the order the jobs were started.
//
// Switched off, Start runs the job at once on the caller's thread: the same work
// in the same order, one core.
#pragma once

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace overlap {

class OneAhead {
public:
    explicit OneAhead(bool enabled = true);
    ~OneAhead();  // waits for the job in hand, then ends the worker
    OneAhead(const OneAhead&) = delete;
    OneAhead& operator=(const OneAhead&) = delete;

    bool Enabled() const { return enabled_; }
    // Hands JOB to the worker. A job started before must have been waited for.
    void Start(std::function<void()> job);
    // Sleeps until the job last started is done (at once when none is in hand). An exception
    // the job threw is thrown here.
    void Wait();

private:
    void Run();

    const bool enabled_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::function<void()> job_;
    bool busy_ = false;
    bool quit_ = false;
    std::exception_ptr failure_;
    std::thread worker_;
};

}  // namespace overlap
