#include "platform/pstbridge/bridge_loader.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/core/guid.h"
#include "platform/core/program_folder.h"
#include "platform/core/temp_base.h"
#include "platform/core/fd_io.h"

CPstBridgeLoader g_pstBridge;

const char* const PSTBRIDGE_EXPORTS[kPstBridgeExportCount] = {
    "_CreatePstFile",
    "_GetDefaultFolderAndCreateDefaultFolder",
    "_CreateNewMessageInFolder",
    "_SetFields",
    "_SetMessageClass",
    "_GetBody",
    "_GetRTFBody",
    "_SetBody",
    "_SaveAs",
    "_AddAttachment",
    "_SaveAndCloseAttachment",
    "_GetPSTStoreName",
    "_GetRootFolder",
    "_CreateFolder",
    "_IsItemDuplicate",
    "_ImportEml",
    "_SetSentOn",
    "_SetReceivedTime",
    "_SetSubject",
    "_SetSenderName",
    "_SetFlagStatus",
    "_SetFlagIcon",
    "_SetUnRead",
    "_SetImportance",
    "_CreateNewAppointmentInFolder",
    "_SetDuration",
    "_GetIDsFromNames",
    "_SetStart",
    "_SetEnd",
    "_AddExRecipient",
    "_AddAttachment4",
    "_SetStartUTC",
    "_SetEndUTC",
    "_SetAllDayEvent",
    "_SetFieldsRecipient",
    "_AddMemberExDistListItem",
    "_SaveItemInFolder",
    "_CreateNewTaskMessageInFolder",
    "_CreateNewActivityMessageInFolder",
    "_CreateNewDistListMessageInFolder",
    "_CreateNewNoteMessageInFolder",
    "_CreateNewContactMessageInFolder",
    "_OpenNamedProperty",
    "_CloseNamedProperty",
    "_GetNextAvailablePropertyId",
    "_AddNamedPropertyMapping",
    "_ConvertMsgToOtherFormat",
    "_GetToCCBCCFrom",
};

bool CPstBridgeLoader::Load() {
    std::filesystem::path base;
    if (!mm::TryPrivateTempBase(base, &m_error)) {
        Unload();
        return false;
    }
    return LoadFrom(mm::ProgramFolder() / kPstBridgeLibraryName, base);
}

bool CPstBridgeLoader::LoadFrom(const std::filesystem::path& library, const std::filesystem::path& copyFolder) {
    Unload();
    m_error.clear();
    if (!CopyBridgeToTemp(library, copyFolder, mm::NewGuidText())) return false;
    if (!m_module.Open(m_strDllCopy)) {
        m_error = m_module.LastError();
        return false;
    }
    for (size_t slot = 0; slot < kPstBridgeExportCount; ++slot)
        m_slots[slot] = m_module.Symbol(PSTBRIDGE_EXPORTS[slot]);
    return true;
}

bool CPstBridgeLoader::CopyBridgeToTemp(const std::filesystem::path& library, const std::filesystem::path& copyFolder,
                                        const std::string& guidText) {
    m_copyWritten = false;
    m_strDllCopy = (copyFolder / ("PstBridge" + guidText + ".so")).string();
    int source = ::open(library.c_str(), O_RDONLY | O_CLOEXEC);
    if (source < 0) {
        m_error = "cannot open " + library.string() + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(source, &st) != 0 || !S_ISREG(st.st_mode)) {
        m_error = library.string() + " is not a regular file";
        ::close(source);
        return false;
    }
    // O_EXCL | O_NOFOLLOW: only a file this call creates is ever loaded (and later deleted).
    int copy = ::open(m_strDllCopy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
    if (copy < 0) {
        m_error = "cannot create " + m_strDllCopy + ": " + std::strerror(errno);
        ::close(source);
        return false;
    }
    bool ok = true;
    char buffer[65536];
    for (;;) {
        ssize_t n = mm::ReadSome(source, buffer, sizeof buffer);
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0) break;
        if (!mm::WriteAll(copy, buffer, size_t(n))) {
            ok = false;
            break;
        }
    }
    ::close(source);
    if (::close(copy) != 0) ok = false;
    if (!ok) {
        m_error = "cannot copy " + library.string() + " to " + m_strDllCopy;
        ::unlink(m_strDllCopy.c_str());
        return false;
    }
    m_copyWritten = true;
    return true;
}

void CPstBridgeLoader::Unload() {
    m_module.Close();
    for (auto& slot : m_slots) slot = nullptr;
    if (m_copyWritten) {
        ::unlink(m_strDllCopy.c_str());
        m_copyWritten = false;
    }
}
