#include "platform/overlap/one_ahead.h"

#include <stdexcept>

namespace overlap {

OneAhead::OneAhead(bool enabled) : enabled_(enabled) {
    if (enabled_) worker_ = std::thread([this] { Run(); });
}

OneAhead::~OneAhead() {
    if (!enabled_) return;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [this] { return !busy_; });
        quit_ = true;
    }
    wake_.notify_all();
    worker_.join();
}

void OneAhead::Start(std::function<void()> job) {
    if (!enabled_) {
        // The same work on this thread: an exception shows at the next Wait, as it would.
        try {
            job();
        } catch (...) {
            failure_ = std::current_exception();
        }
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (busy_) throw std::logic_error("OneAhead: a job was started before the one in hand was waited for");
        job_ = std::move(job);
        busy_ = true;
    }
    wake_.notify_all();
}

void OneAhead::Wait() {
    std::exception_ptr failure;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [this] { return !busy_; });
        failure.swap(failure_);
    }
    if (failure) std::rethrow_exception(failure);
}

void OneAhead::Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return busy_ || quit_; });
        if (busy_) {
            std::function<void()> job = std::move(job_);
            job_ = nullptr;
            lock.unlock();
            std::exception_ptr failure;
            try {
                job();
            } catch (...) {
                failure = std::current_exception();
            }
            job = nullptr;  // what the job holds goes on this thread, before the caller is woken
            lock.lock();
            failure_ = failure;
            busy_ = false;
            wake_.notify_all();
            continue;
        }
        if (quit_) return;
    }
}

}  // namespace overlap
