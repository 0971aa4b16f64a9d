#include "app/startup.h"

#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "app/app.h"
#include "app/bridge_loader.h"
#include "app/log.h"
#include "app/prompt.h"
#include "platform/core/instance_lock.h"
#include "platform/core/process.h"
#include "platform/core/program_folder.h"
#include "platform/core/settings.h"
#include "platform/core/temp_base.h"

namespace {

mm::CInstanceLock g_instanceLock;
bool g_anotherInstance = false;

}  // namespace

bool RunDependencyChecker() {
    std::string folder = mm::ProgramFolder().string();
    if (folder.empty()) return false;
    std::string checker = folder + "/" + kDependencyCheckerName;
    struct stat st {};
    if (::stat(checker.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || ::access(checker.c_str(), X_OK) != 0)
        return false;
    mm::SpawnOptions options;
    options.workingFolder = folder;
    options.wait = false;
    return mm::SpawnProgram(checker, {kDependencyCheckerArgument}, options).started;
}

bool StartApplication(int, char**) {
    // Single-instance guard: only whether another process holds the lock matters. When the lock
    // cannot be made at all, this instance runs.
    std::string lockError;
    std::filesystem::path base;
    g_anotherInstance = false;
    if (mm::TryPrivateTempBase(base, &lockError)) {
        g_anotherInstance = g_instanceLock.Acquire(base / kInstanceLockName, &lockError) ==
                            mm::CInstanceLock::Result::HeldElsewhere;
    }

    // The bridge copy is bound before the application initialises.
    g_pstBridge.Load();

    std::string logFolder = CRavelstoneApp::GetLogFolder();
    theLog.Init(logFolder.c_str(), "Fennaway", true);
    theApp.m_bFindResultSave = false;
    theLog.Write(LOG_TYPE_2, kLaunchLine, __LINE__, "InitInstance");
    if (!g_instanceLock.IsHeld() && !g_anotherInstance && !lockError.empty())
        theLog.Write(LOG_TYPE_8, ("Single-instance lock not available: " + lockError).c_str(), __LINE__,
                     "InitInstance");

    if (g_anotherInstance) {
        theLog.Write(LOG_TYPE_8, kAnotherInstanceText, __LINE__, "InitInstance");
        ShowPrompt(kAnotherInstanceText, PromptButtons::Ok, PromptIcon::Exclamation);
        return false;
    }

    // Settings: the user's settings file (created on the first write).
    mm::UserSettings();

    RunDependencyChecker();
    return true;
}

void ShutdownApplication() {
    g_pstBridge.Unload();
    g_instanceLock.Release();
}
