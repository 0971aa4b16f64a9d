// Owning handle for GObject references, and the once-only GMime start-up.
#pragma once

#include <gmime/gmime.h>

#include <mutex>

namespace mime {

// Starts GMime once per process; safe to call from any thread, any number of times.
inline void EnsureGMime() {
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

// Holds one GObject reference and drops it when it goes out of scope.
template <typename T>
struct GRef {
    T* p = nullptr;
    explicit GRef(T* v = nullptr) : p(v) {}
    ~GRef() {
        if (p) g_object_unref(p);
    }
    GRef(const GRef&) = delete;
    GRef& operator=(const GRef&) = delete;
    T* get() const { return p; }
    // Hands the reference to the caller.
    T* release() {
        T* v = p;
        p = nullptr;
        return v;
    }
};

}  // namespace mime
