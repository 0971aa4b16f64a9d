// Owning handle for GObject references, and the once-only GMime start-up.
#pragma once

#include <gmime/gmime.h>

#include <cstring>
#include <mutex>
#include <string>

#include "platform/core/text_case.h"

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

// A memory stream holding a copy of `size` bytes at `data`. GMime refuses a null
// buffer, which an empty vector or view may hand out: empty content gets an empty
// stream.
inline GMimeStream* MemoryStreamOf(const void* data, size_t size) {
    if (!data || size == 0) return g_mime_stream_mem_new();
    return g_mime_stream_mem_new_with_buffer(static_cast<const char*>(data), size);
}

// The lower-case "type/subtype" of a part. A Content-Type that is no valid
// "type/subtype" (such as "text" alone) makes the part text/plain, as RFC 2045
// says; GMime would read it as application/octet-stream.
inline std::string EffectiveMimeType(GMimeObject* obj) {
    if (const char* raw = g_mime_object_get_header(obj, "Content-Type")) {
        auto token = [](const char*& p) {
            const char* start = p;
            while (*p && static_cast<unsigned char>(*p) > ' ' && static_cast<unsigned char>(*p) < 127 &&
                   !std::strchr("()<>@,;:\\\"/[]?=", *p))
                ++p;
            return p > start;
        };
        const char* p = raw;
        while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
        bool valid = token(p);
        while (valid && (*p == ' ' || *p == '\t')) ++p;
        valid = valid && *p == '/';
        if (valid) {
            ++p;
            while (*p == ' ' || *p == '\t') ++p;
            valid = token(p);
        }
        if (!valid) return "text/plain";
    }
    GMimeContentType* ct = g_mime_object_get_content_type(obj);
    if (!ct) return "text/plain";
    char* type = g_mime_content_type_get_mime_type(ct);
    std::string out = type ? mm::AsciiLower(type) : std::string("text/plain");
    g_free(type);
    return out;
}

}  // namespace mime
