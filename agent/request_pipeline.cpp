#include "agent/request_pipeline.h"

#include <pthread.h>

namespace agent {

RequestPipeline::RequestPipeline(Read read, Prepare prepare, Convert convert, Limits limits)
    : read_(std::move(read)), prepare_(std::move(prepare)), convert_(std::move(convert)), limits_(limits) {}

RequestPipeline::~RequestPipeline() { Stop({}); }

void RequestPipeline::Start() {
    reading_ = std::thread([this] { Reading(); });
    for (int i = 0; i < limits_.converters; ++i) converters_.emplace_back([this] { Converting(); });
}

void RequestPipeline::Reading() {
    ::pthread_setname_np(::pthread_self(), "AgentReading");
    for (;;) {
        Incoming in;
        in.status = read_(in.frame);
        const bool last = in.Last();
        if (!last) in.prepared = prepare_(in.frame);
        if (in.prepared && !in.prepared->emlPath.empty()) in.state = Incoming::ToConvert;
        std::unique_lock<std::mutex> hold(lock_);
        roomToRead_.wait(hold, [&] { return stopping_ || incoming_.size() < limits_.readAhead; });
        if (stopping_) return;
        const bool front = incoming_.empty();
        // A message that comes while the storing thread waits for it is converted there:
        // handed to a converting thread too, the storing thread would sleep again until it
        // is converted, and under load each wake-up waits for a core.
        const bool convert = in.state == Incoming::ToConvert && !(front && storerWaits_);
        incoming_.push_back(std::move(in));
        if (convert) somethingToConvert_.notify_one();
        if (front) frontReady_.notify_one();
        if (last) return;
    }
}

void RequestPipeline::Converting() {
    ::pthread_setname_np(::pthread_self(), "AgentConverting");
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        if (!spent_.empty()) {
            std::vector<std::unique_ptr<outlook::RDOMail>> freeing;
            freeing.swap(spent_);
            hold.unlock();
            freeing.clear();
            hold.lock();
        }
        Incoming* job = nullptr;
        somethingToConvert_.wait(hold, [&] {
            if (stopping_ || spent_.size() >= limits_.spentWake) return true;
            for (Incoming& in : incoming_)
                if (in.state == Incoming::ToConvert) {
                    const uint64_t bytes = in.prepared->emlSize;
                    if (convertedAhead_ != 0 && convertedAhead_ + bytes > limits_.convertedAhead) {
                        heldBack_ = true;
                        return false;
                    }
                    job = &in;
                    return true;
                }
            return false;
        });
        if (stopping_) return;
        if (!job) continue;  // woken to free the written items
        job->state = Incoming::Converting;
        job->held = job->prepared->emlSize;
        convertedAhead_ += job->held;
        hold.unlock();
        convert_(*job->prepared);
        hold.lock();
        job->state = Incoming::Ready;
        if (&incoming_.front() == job) frontReady_.notify_one();
    }
}

RequestPipeline::Incoming RequestPipeline::Take(std::unique_ptr<outlook::RDOMail> spent) {
    Incoming in;
    std::vector<std::unique_ptr<outlook::RDOMail>> freeing;
    {
        std::unique_lock<std::mutex> hold(lock_);
        if (spent) {
            spent_.push_back(std::move(spent));
            // A converting thread that waits is woken to free them now and then: freed here,
            // they would cost this thread, the busiest, more than their storing.
            if (spent_.size() == limits_.spentWake) somethingToConvert_.notify_one();
            if (spent_.size() > limits_.spentAtMost) freeing.swap(spent_);
        }
        storerWaits_ = true;
        frontReady_.wait(hold, [&] { return !incoming_.empty() && incoming_.front().state != Incoming::Converting; });
        storerWaits_ = false;
        const bool full = incoming_.size() >= limits_.readAhead;
        in = std::move(incoming_.front());
        incoming_.pop_front();
        if (full) roomToRead_.notify_one();
        if (in.held) {
            convertedAhead_ -= in.held;
            // Only a converting thread held back by the bound waits for this; one that waits
            // for a message to convert is woken by the reading thread.
            if (heldBack_) {
                heldBack_ = false;
                somethingToConvert_.notify_all();
            }
        }
    }
    freeing.clear();
    return in;
}

void RequestPipeline::Stop(const std::function<void()>& unblockRead) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        stopping_ = true;
        roomToRead_.notify_all();
        somethingToConvert_.notify_all();
    }
    if (unblockRead) unblockRead();
    if (reading_.joinable()) reading_.join();
    for (std::thread& t : converters_)
        if (t.joinable()) t.join();
    converters_.clear();
    incoming_.clear();
    spent_.clear();
}

}  // namespace agent
