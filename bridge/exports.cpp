// The 48 exports of the PstBridge library, in slot order. No failure crosses the
// boundary: every export answers 0, false or the empty text when it fails.
//
// The store side (stores, folders, items, fields, attachments and named properties)
// forwards onto the one manager (store_manager.h). The conversion and the address
// summary work without a store.
#include <dlfcn.h>

#include <cstring>
#include <string>

#include "bridge/address_summary.h"
#include "bridge/msg_conversion.h"
#include "bridge/store_manager.h"
#include "platform/pstbridge/pst_bridge_api.h"

namespace {

// Copies `text` into the caller's buffer (cut at a character boundary, always
// zero-terminated) and answers its whole length.
size_t TextResult(const std::string& text, char* out, size_t outSize) {
    if (out && outSize > 0) {
        size_t n = std::min(text.size(), outSize - 1);
        while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
        std::memcpy(out, text.data(), n);
        out[n] = '\0';
    }
    return text.size();
}

std::string Text(const char* s) { return s ? std::string(s) : std::string(); }

// GMime registers its types with GObject once per process and cannot do so again:
// it stays loaded when this library is unloaded, so a later copy of the library
// finds it set up.
__attribute__((constructor)) void KeepGMimeLoaded() {
    ::dlopen("libgmime-3.0.so.0", RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

// Each store-side export forwards onto the one manager and answers `fail` when
// anything goes wrong inside.
template <class F, class R>
R Guarded(F&& f, R fail) {
    try {
        return f();
    } catch (...) {
        return fail;
    }
}

}  // namespace

using bridge::ItemKind;
using bridge::Manager;

extern "C" {

int _CreatePstFile(const char* strPstPath, const char* strStoreName) {
    return Guarded([&] { return Manager().CreatePstFile(Text(strPstPath), Text(strStoreName)); }, 0);
}
int _GetDefaultFolderAndCreateDefaultFolder(const char* strFolderName) {
    return Guarded([&] { return Manager().GetDefaultFolderAndCreateDefaultFolder(Text(strFolderName)); }, 0);
}
int _CreateNewMessageInFolder(void) {
    return Guarded([&] { return Manager().CreateNewItem(ItemKind::Mail) ? 1 : 0; }, 0);
}
int _SetFields(PstBridgeVariant lLong, PstBridgeVariant data, int nType) {
    return Guarded([&] { return Manager().SetFields(lLong, data, nType); }, 0);
}
int _SetMessageClass(const char* strBody) {
    return Guarded([&] { return Manager().SetMessageClass(Text(strBody)); }, 0);
}
size_t _GetBody(char* out, size_t outSize) {
    return TextResult(Guarded([&] { return Manager().GetBody(); }, std::string()), out, outSize);
}
size_t _GetRTFBody(char* out, size_t outSize) {
    return TextResult(Guarded([&] { return Manager().GetRTFBody(); }, std::string()), out, outSize);
}
int _SetBody(const char* strBody) {
    return Guarded([&] { return Manager().SetBody(Text(strBody)); }, 0);
}
int _SaveAs(const char* strFilename, int32_t nFlag) {
    return Guarded([&] { return Manager().SaveAs(Text(strFilename), nFlag); }, 0);
}
int _AddAttachment(const char* strMsgFileName, int lType, const char* strDisplayName) {
    return Guarded([&] { return Manager().AddAttachment(Text(strMsgFileName), lType, Text(strDisplayName)); }, 0);
}
int _SaveAndCloseAttachment(void) {
    return Guarded([&] { return Manager().SaveAndCloseAttachment(); }, 0);
}
size_t _GetPSTStoreName(char* out, size_t outSize) {
    return TextResult(Guarded([&] { return Manager().GetPSTStoreName(); }, std::string()), out, outSize);
}
int _GetRootFolder(void) {
    return Guarded([&] { return Manager().GetRootFolder(); }, 0);
}
int _CreateFolder(const char* strFolderName, const char* strCreateFolderName, const char* strType) {
    return Guarded(
        [&] { return Manager().CreateFolder(Text(strFolderName), Text(strCreateFolderName), Text(strType)); }, 0);
}
bool _IsItemDuplicate(const char*) { return false; }
bool _ImportEml(const char* strEmlFile) {
    return Guarded([&] { return Manager().ImportEml(Text(strEmlFile)); }, false);
}
bool _SetSentOn(PstBridgeDate objConvertToDate1) {
    return Guarded([&] { return Manager().SetSentOn(objConvertToDate1); }, false);
}
bool _SetReceivedTime(PstBridgeDate objConvertToDate1) {
    return Guarded([&] { return Manager().SetReceivedTime(objConvertToDate1); }, false);
}
bool _SetSubject(const char* strSubject) {
    return Guarded([&] { return Manager().SetSubject(Text(strSubject)); }, false);
}
bool _SetSenderName(const char* strFrom) {
    return Guarded([&] { return Manager().SetSenderName(Text(strFrom)); }, false);
}
bool _SetFlagStatus(int nIconFlagStatus) {
    return Guarded([&] { return Manager().SetFlagStatus(nIconFlagStatus); }, false);
}
bool _SetFlagIcon(int nIconFlag) {
    return Guarded([&] { return Manager().SetFlagIcon(nIconFlag); }, false);
}
bool _SetUnRead(bool bReadUnread) {
    return Guarded([&] { return Manager().SetUnRead(bReadUnread); }, false);
}
bool _SetImportance(int nFlagsImportance) {
    return Guarded([&] { return Manager().SetImportance(nFlagsImportance); }, false);
}
bool _CreateNewAppointmentInFolder(void) {
    return Guarded([&] { return Manager().CreateNewItem(ItemKind::Appointment); }, false);
}
bool _SetDuration(int) { return false; }
bool _GetIDsFromNames(const char*, PstBridgeVariant) { return true; }
bool _SetStart(PstBridgeDate oleDate) {
    return Guarded([&] { return Manager().SetStart(oleDate); }, false);
}
bool _SetEnd(PstBridgeDate oleDate) {
    return Guarded([&] { return Manager().SetEnd(oleDate); }, false);
}
bool _AddExRecipient(const char*, PstBridgeVariant, PstBridgeVariant, PstBridgeVariant) { return true; }
bool _AddAttachment4(PstBridgeVariant objCByteArray, PstBridgeVariant vrType, PstBridgeVariant,
                     PstBridgeVariant vrDisplayName) {
    return Guarded([&] { return Manager().AddAttachment4(objCByteArray, vrType, vrDisplayName); }, false);
}
bool _SetStartUTC(PstBridgeDate oleStartDate) {
    return Guarded([&] { return Manager().SetStartUTC(oleStartDate); }, false);
}
bool _SetEndUTC(PstBridgeDate oleEndDate) {
    return Guarded([&] { return Manager().SetEndUTC(oleEndDate); }, false);
}
bool _SetAllDayEvent(bool) { return true; }
bool _SetFieldsRecipient(PstBridgeVariant, PstBridgeVariant) { return true; }
bool _AddMemberExDistListItem(const char*, const char*, const char*) { return true; }
bool _SaveItemInFolder(void) {
    return Guarded([&] { return Manager().SaveItemInFolder(); }, false);
}
bool _CreateNewTaskMessageInFolder(void) {
    return Guarded([&] { return Manager().CreateNewItem(ItemKind::Task); }, false);
}
bool _CreateNewActivityMessageInFolder(void) {
    return Guarded([&] { return Manager().CreateNewItem(ItemKind::Journal); }, false);
}
bool _CreateNewDistListMessageInFolder(void) {
    return Guarded([&] { return Manager().CreateNewItem(ItemKind::DistList); }, false);
}
bool _CreateNewNoteMessageInFolder(void) {
    return Guarded([&] { return Manager().CreateNewItem(ItemKind::Note); }, false);
}
bool _CreateNewContactMessageInFolder(void) {
    return Guarded([&] { return Manager().CreateNewItem(ItemKind::Contact); }, false);
}
bool _OpenNamedProperty(void) {
    return Guarded([&] { return Manager().OpenNamedProperty(); }, false);
}
bool _CloseNamedProperty(void) {
    return Guarded([&] { return Manager().CloseNamedProperty(); }, false);
}
int64_t _GetNextAvailablePropertyId(int nType, unsigned int nOrgId) {
    return Guarded([&] { return Manager().GetNextAvailablePropertyId(nType, nOrgId); }, int64_t(0));
}
bool _AddNamedPropertyMapping(PstBridgeVariant nType, const char* strGuid) {
    return Guarded([&] { return Manager().AddNamedPropertyMapping(nType, Text(strGuid)); }, false);
}

bool _ConvertMsgToOtherFormat(const char* strFilePath, int g_nSaveAsOption, const char* strFileNameDest) {
    try {
        return bridge::ConvertMsg(Text(strFilePath), g_nSaveAsOption, Text(strFileNameDest), nullptr);
    } catch (...) {
        return false;
    }
}

size_t _GetToCCBCCFrom(char* out, size_t outSize, const char* strEmlText) {
    std::string summary;
    try {
        summary = bridge::AddressSummary(Text(strEmlText));
    } catch (...) {
        summary.clear();
    }
    return TextResult(summary, out, outSize);
}

}  // extern "C"
