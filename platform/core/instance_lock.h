// A per-user single-instance lock: a lock file held with flock(LOCK_EX | LOCK_NB) for the life
// of the process (or until Release). The descriptor is close-on-exec, so programs started by
// the holder never keep the lock alive.
#pragma once

#include <filesystem>
#include <string>

namespace mm {

class CInstanceLock {
public:
    CInstanceLock() = default;
    ~CInstanceLock();
    CInstanceLock(const CInstanceLock&) = delete;
    CInstanceLock& operator=(const CInstanceLock&) = delete;

    enum class Result { Acquired, HeldElsewhere, Failed };

    // Opens (creating 0600 when missing) FILE and tries to lock it without waiting.
    Result Acquire(const std::filesystem::path& file, std::string* error = nullptr);
    bool IsHeld() const { return m_fd >= 0; }
    void Release();

private:
    int m_fd = -1;
};

}  // namespace mm
