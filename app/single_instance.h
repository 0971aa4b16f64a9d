// CSingleInstanceGuard (one instance, g_singleInstanceGuard): the per-user single-instance lock,
// taken at start-up and held to the very end of the process (also by a refused second instance
// until it has finished exiting).
#pragma once

#include <filesystem>
#include <string>

#include "platform/core/instance_lock.h"

class CSingleInstanceGuard {
public:
    // Takes the lock file LOCK_FILE without waiting. Only whether another process holds it
    // matters: when the lock cannot be made at all, no other instance is assumed.
    void Create(const std::filesystem::path& lockFile);
    // The same with the lock file under the private temporary base.
    void Create();
    bool IsAnotherInstanceRunning() const { return m_anotherInstance; }
    bool IsHeld() const { return m_lock.IsHeld(); }
    // Why the lock could not be made (empty when it was taken or held elsewhere).
    const std::string& Error() const { return m_error; }
    void Close() { m_lock.Release(); }

private:
    mm::CInstanceLock m_lock;
    bool m_anotherInstance = false;
    std::string m_error;
};

extern CSingleInstanceGuard g_singleInstanceGuard;
