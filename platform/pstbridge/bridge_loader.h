// CPstBridgeLoader (one instance, g_pstBridge): binds a private copy of the bridge library.
// Load() copies "libPstBridge.so" from the program folder to "PstBridge<GUID>.so" under the
// private temporary base (a new file, created exclusively), loads that copy and resolves the
// 48 exports by name into their slots. Unload() frees the library and deletes the copy.
// Every caller asks IsExportResolved(slot) before it calls a slot. The slots' C types are those
// of pst_bridge_api.h, the header the library itself is built against.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "platform/core/shared_library.h"
#include "platform/pstbridge/pst_bridge_api.h"

inline constexpr const char* kPstBridgeLibraryName = "libPstBridge.so";
inline constexpr size_t kPstBridgeExportCount = PSTBRIDGE_EXPORT_COUNT;

// The export names in slot order.
extern const char* const PSTBRIDGE_EXPORTS[kPstBridgeExportCount];

enum PstBridgeSlot : size_t {
    SLOT_CreatePstFile = 0,
    SLOT_GetDefaultFolderAndCreateDefaultFolder,
    SLOT_CreateNewMessageInFolder,
    SLOT_SetFields,
    SLOT_SetMessageClass,
    SLOT_GetBody,
    SLOT_GetRTFBody,
    SLOT_SetBody,
    SLOT_SaveAs,
    SLOT_AddAttachment,
    SLOT_SaveAndCloseAttachment,
    SLOT_GetPSTStoreName,
    SLOT_GetRootFolder,
    SLOT_CreateFolder,
    SLOT_IsItemDuplicate,
    SLOT_ImportEml,
    SLOT_SetSentOn,
    SLOT_SetReceivedTime,
    SLOT_SetSubject,
    SLOT_SetSenderName,
    SLOT_SetFlagStatus,
    SLOT_SetFlagIcon,
    SLOT_SetUnRead,
    SLOT_SetImportance,
    SLOT_CreateNewAppointmentInFolder,
    SLOT_SetDuration,
    SLOT_GetIDsFromNames,
    SLOT_SetStart,
    SLOT_SetEnd,
    SLOT_AddExRecipient,
    SLOT_AddAttachment4,
    SLOT_SetStartUTC,
    SLOT_SetEndUTC,
    SLOT_SetAllDayEvent,
    SLOT_SetFieldsRecipient,
    SLOT_AddMemberExDistListItem,
    SLOT_SaveItemInFolder,
    SLOT_CreateNewTaskMessageInFolder,
    SLOT_CreateNewActivityMessageInFolder,
    SLOT_CreateNewDistListMessageInFolder,
    SLOT_CreateNewNoteMessageInFolder,
    SLOT_CreateNewContactMessageInFolder,
    SLOT_OpenNamedProperty,
    SLOT_CloseNamedProperty,
    SLOT_GetNextAvailablePropertyId,
    SLOT_AddNamedPropertyMapping,
    SLOT_ConvertMsgToOtherFormat,
    SLOT_GetToCCBCCFrom,
};

class CPstBridgeLoader {
public:
    CPstBridgeLoader() = default;  // unbound: all slots empty
    ~CPstBridgeLoader() { Unload(); }
    CPstBridgeLoader(const CPstBridgeLoader&) = delete;
    CPstBridgeLoader& operator=(const CPstBridgeLoader&) = delete;

    // Copies, loads and binds the library of the program folder. False when it is not bound
    // (missing library, refused temporary base, failed copy or load); all slots are then empty.
    bool Load();
    // The same with an explicit library file and folder for the copy.
    bool LoadFrom(const std::filesystem::path& library, const std::filesystem::path& copyFolder);
    // Frees the library, then deletes the copy. All slots become empty.
    void Unload();

    // Copies the library to COPY_FOLDER/"PstBridge" + GUID + ".so" as a new file and records
    // that name; true only when this call wrote the whole copy.
    bool CopyBridgeToTemp(const std::filesystem::path& library, const std::filesystem::path& copyFolder,
                          const std::string& guidText);

    bool IsLoaded() const { return m_module.IsOpen(); }
    bool IsExportResolved(size_t slot) const { return slot < kPstBridgeExportCount && m_slots[slot] != nullptr; }
    void* Export(size_t slot) const { return slot < kPstBridgeExportCount ? m_slots[slot] : nullptr; }
    // The slot's address as a function pointer of type F (nullptr when empty).
    template <class F>
    F Function(size_t slot) const {
        return reinterpret_cast<F>(Export(slot));
    }
    // The conversion export (MSG to PDF, DOC or DOCX), or nullptr when its slot is empty.
    PFN_ConvertMsgToOtherFormat ConvertMsgToOtherFormat() const {
        return Function<PFN_ConvertMsgToOtherFormat>(SLOT_ConvertMsgToOtherFormat);
    }
    const std::string& CopyPath() const { return m_strDllCopy; }
    const std::string& LastError() const { return m_error; }

private:
    void* m_slots[kPstBridgeExportCount] = {};
    mm::CSharedLibrary m_module;
    std::string m_strDllCopy;
    bool m_copyWritten = false;
    std::string m_error;
};

extern CPstBridgeLoader g_pstBridge;
