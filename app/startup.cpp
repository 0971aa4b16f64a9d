#include "app/startup.h"

#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "app/app.h"
#include "platform/pstbridge/bridge_loader.h"
#include "app/log.h"
#include "app/prompt.h"
#include "app/single_instance.h"
#include "platform/core/process.h"
#include "platform/core/program_folder.h"
#include "platform/core/settings.h"
#include "platform/agent_records/agent_records.h"
#include "platform/core/temp_base.h"
#include "platform/core/temp_base_use.h"

CSingleInstanceGuard g_singleInstanceGuard;

void CSingleInstanceGuard::Create(const std::filesystem::path& lockFile) {
    m_error.clear();
    m_anotherInstance = m_lock.Acquire(lockFile, &m_error) == mm::CInstanceLock::Result::HeldElsewhere;
}

void CSingleInstanceGuard::Create() {
    std::filesystem::path base;
    m_anotherInstance = false;
    if (mm::TryPrivateTempBase(base, &m_error)) Create(base / kInstanceLockName);
}

bool RunDependencyChecker() {
    std::string folder = mm::ProgramFolder().string();
    if (folder.empty()) return false;
    std::string checker = folder + "/" + kDependencyCheckerName;
    struct stat st {};
    if (::stat(checker.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || ::access(checker.c_str(), X_OK) != 0) return false;
    mm::SpawnOptions options;
    options.workingFolder = folder;
    options.wait = false;
    return mm::SpawnProgram(checker, {kDependencyCheckerArgument}, options).started;
}

bool CRavelstoneApp::RunDependencyChecker() { return ::RunDependencyChecker(); }

bool CRavelstoneApp::InitInstance() {
    std::string logFolder = GetLogFolder();
    theLog.Init(logFolder.c_str(), "Fennaway", true);
    AddPropertyNameStage(2);
    m_bFindResultSave = false;
    theLog.Write(LOG_TYPE_2, kLaunchLine, __LINE__, "InitInstance");
    if (!g_singleInstanceGuard.Error().empty())
        theLog.Write(LOG_TYPE_8, ("Single-instance lock not available: " + g_singleInstanceGuard.Error()).c_str(),
                     __LINE__, "InitInstance");

    if (g_singleInstanceGuard.IsAnotherInstanceRunning()) {
        theLog.Write(LOG_TYPE_8, kAnotherInstanceText, __LINE__, "InitInstance");
        ShowPrompt(kAnotherInstanceText, PromptButtons::Ok, PromptIcon::Exclamation);
        return false;
    }

    // Settings: the user's settings file (created on the first write).
    mm::UserSettings();

    RunDependencyChecker();
    return true;
}

bool StartApplication(int, char**) {
    g_singleInstanceGuard.Create();
    // What a crash left in the private base (message copies, working folders, the exchange
    // folders of agents that are gone) is removed; what a running agent or program owns stays.
    if (g_singleInstanceGuard.IsHeld())
        mm::SweepPrivateTempBase({kInstanceLockName}, {agentrec::AGENT_EXCHANGE_FOLDER_PREFIX});
    g_pstBridge.Load();  // bound before the application initialises
    return theApp.InitInstance();
}

void ShutdownApplication() {
    theApp.ExitInstance();
    g_pstBridge.Unload();
    g_singleInstanceGuard.Close();
}
