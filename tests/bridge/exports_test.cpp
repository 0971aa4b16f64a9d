// The bridge library as the main program binds it: a GUID-named private copy, all 48
// exports resolved by name, and the answers of the exports that need no office.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>
#include <string>

#include "platform/core/guid.h"
#include "platform/pstbridge/bridge_loader.h"
#include "tests/platform_core/scoped_temp.h"

namespace fs = std::filesystem;

namespace {

template <class F>
F Fn(const CPstBridgeLoader& loader, size_t slot) {
    return loader.Function<F>(slot);
}

}  // namespace

TEST(BridgeExports, AllFortyEightResolveFromAGuidNamedCopy) {
    mmtest::ScopedTempFolder tmp;
    CPstBridgeLoader loader;
    ASSERT_TRUE(loader.LoadFrom(MM_PSTBRIDGE_LIB, tmp.Path())) << loader.LastError();
    const std::string name = fs::path(loader.CopyPath()).filename().string();
    EXPECT_EQ(name.substr(0, 9), "PstBridge");
    EXPECT_TRUE(mm::IsGuidText(name.substr(9, 38))) << name;
    size_t resolved = 0;
    for (size_t slot = 0; slot < kPstBridgeExportCount; ++slot) {
        EXPECT_TRUE(loader.IsExportResolved(slot)) << PSTBRIDGE_EXPORTS[slot];
        resolved += loader.IsExportResolved(slot);
    }
    EXPECT_EQ(resolved, 48u);
}

TEST(BridgeExports, WithoutAStoreEachExportAnswersItsFixedOrFailureValue) {
    mmtest::ScopedTempFolder tmp;
    CPstBridgeLoader loader;
    ASSERT_TRUE(loader.LoadFrom(MM_PSTBRIDGE_LIB, tmp.Path())) << loader.LastError();
    const PstBridgeVariant v{PSTBRIDGE_VT_TEXT, 0, 0.0, "x", nullptr, 0};
    const PstBridgeDate d{43900.5, PSTBRIDGE_DATE_VALID};
    // A store that cannot be made (its folder does not exist) leaves the bridge without one.
    const std::string path = tmp / "missing/x.pst";
    const char* p = path.c_str();
    char buffer[16];
    auto text = [&](size_t (*f)(char*, size_t)) {
        std::memset(buffer, 'Z', sizeof buffer);
        size_t n = f(buffer, sizeof buffer);
        return n == 0 && buffer[0] == '\0' ? 0LL : 1LL;  // 0: the empty text
    };
    using L = const CPstBridgeLoader&;
    struct Case {
        size_t slot;
        std::function<long long(L)> call;
        long long want;
    };
    const Case cases[] = {
        {SLOT_CreatePstFile, [&](L l) { return Fn<decltype(&_CreatePstFile)>(l, SLOT_CreatePstFile)(p, "Store"); }, 0},
        {SLOT_GetDefaultFolderAndCreateDefaultFolder,
         [&](L l) {
             return Fn<decltype(&_GetDefaultFolderAndCreateDefaultFolder)>(
                 l, SLOT_GetDefaultFolderAndCreateDefaultFolder)("Inbox");
         },
         0},
        {SLOT_CreateNewMessageInFolder,
         [&](L l) { return Fn<decltype(&_CreateNewMessageInFolder)>(l, SLOT_CreateNewMessageInFolder)(); }, 0},
        {SLOT_SetFields, [&](L l) { return Fn<decltype(&_SetFields)>(l, SLOT_SetFields)(v, v, 1); }, 0},
        {SLOT_SetMessageClass,
         [&](L l) { return Fn<decltype(&_SetMessageClass)>(l, SLOT_SetMessageClass)("IPM.Note"); }, 0},
        {SLOT_GetBody, [&](L l) { return text(Fn<decltype(&_GetBody)>(l, SLOT_GetBody)); }, 0},
        {SLOT_GetRTFBody, [&](L l) { return text(Fn<decltype(&_GetRTFBody)>(l, SLOT_GetRTFBody)); }, 0},
        {SLOT_SetBody, [&](L l) { return Fn<decltype(&_SetBody)>(l, SLOT_SetBody)("b"); }, 0},
        {SLOT_SaveAs, [&](L l) { return Fn<decltype(&_SaveAs)>(l, SLOT_SaveAs)(p, 3); }, 0},
        {SLOT_AddAttachment, [&](L l) { return Fn<decltype(&_AddAttachment)>(l, SLOT_AddAttachment)(p, 1, "a"); }, 0},
        {SLOT_SaveAndCloseAttachment,
         [&](L l) { return Fn<decltype(&_SaveAndCloseAttachment)>(l, SLOT_SaveAndCloseAttachment)(); }, 0},
        {SLOT_GetPSTStoreName, [&](L l) { return text(Fn<decltype(&_GetPSTStoreName)>(l, SLOT_GetPSTStoreName)); }, 0},
        {SLOT_GetRootFolder, [&](L l) { return Fn<decltype(&_GetRootFolder)>(l, SLOT_GetRootFolder)(); }, 0},
        {SLOT_CreateFolder,
         [&](L l) { return Fn<decltype(&_CreateFolder)>(l, SLOT_CreateFolder)("F", "F", "IPF.Note"); }, 0},
        {SLOT_IsItemDuplicate, [&](L l) { return Fn<decltype(&_IsItemDuplicate)>(l, SLOT_IsItemDuplicate)("id"); }, 0},
        {SLOT_ImportEml, [&](L l) { return Fn<decltype(&_ImportEml)>(l, SLOT_ImportEml)(p); }, 0},
        {SLOT_SetSentOn, [&](L l) { return Fn<decltype(&_SetSentOn)>(l, SLOT_SetSentOn)(d); }, 0},
        {SLOT_SetReceivedTime, [&](L l) { return Fn<decltype(&_SetReceivedTime)>(l, SLOT_SetReceivedTime)(d); }, 0},
        {SLOT_SetSubject, [&](L l) { return Fn<decltype(&_SetSubject)>(l, SLOT_SetSubject)("s"); }, 0},
        {SLOT_SetSenderName, [&](L l) { return Fn<decltype(&_SetSenderName)>(l, SLOT_SetSenderName)("s"); }, 0},
        {SLOT_SetFlagStatus, [&](L l) { return Fn<decltype(&_SetFlagStatus)>(l, SLOT_SetFlagStatus)(1); }, 0},
        {SLOT_SetFlagIcon, [&](L l) { return Fn<decltype(&_SetFlagIcon)>(l, SLOT_SetFlagIcon)(1); }, 0},
        {SLOT_SetUnRead, [&](L l) { return Fn<decltype(&_SetUnRead)>(l, SLOT_SetUnRead)(true); }, 0},
        {SLOT_SetImportance, [&](L l) { return Fn<decltype(&_SetImportance)>(l, SLOT_SetImportance)(2); }, 0},
        {SLOT_CreateNewAppointmentInFolder,
         [&](L l) { return Fn<decltype(&_CreateNewAppointmentInFolder)>(l, SLOT_CreateNewAppointmentInFolder)(); }, 0},
        {SLOT_SetDuration, [&](L l) { return Fn<decltype(&_SetDuration)>(l, SLOT_SetDuration)(30); }, 0},
        {SLOT_GetIDsFromNames,
         [&](L l) {
             return Fn<decltype(&_GetIDsFromNames)>(l, SLOT_GetIDsFromNames)("{00062004-0000-0000-C000-000000000046}",
                                                                             v);
         },
         1},
        {SLOT_SetStart, [&](L l) { return Fn<decltype(&_SetStart)>(l, SLOT_SetStart)(d); }, 0},
        {SLOT_SetEnd, [&](L l) { return Fn<decltype(&_SetEnd)>(l, SLOT_SetEnd)(d); }, 0},
        {SLOT_AddExRecipient, [&](L l) { return Fn<decltype(&_AddExRecipient)>(l, SLOT_AddExRecipient)("n", v, v, v); },
         1},
        {SLOT_AddAttachment4, [&](L l) { return Fn<decltype(&_AddAttachment4)>(l, SLOT_AddAttachment4)(v, v, v, v); },
         0},
        {SLOT_SetStartUTC, [&](L l) { return Fn<decltype(&_SetStartUTC)>(l, SLOT_SetStartUTC)(d); }, 1},
        {SLOT_SetEndUTC, [&](L l) { return Fn<decltype(&_SetEndUTC)>(l, SLOT_SetEndUTC)(d); }, 1},
        {SLOT_SetAllDayEvent, [&](L l) { return Fn<decltype(&_SetAllDayEvent)>(l, SLOT_SetAllDayEvent)(true); }, 1},
        {SLOT_SetFieldsRecipient,
         [&](L l) { return Fn<decltype(&_SetFieldsRecipient)>(l, SLOT_SetFieldsRecipient)(v, v); }, 1},
        {SLOT_AddMemberExDistListItem,
         [&](L l) {
             return Fn<decltype(&_AddMemberExDistListItem)>(l, SLOT_AddMemberExDistListItem)("n", "e", "SMTP");
         },
         1},
        {SLOT_SaveItemInFolder, [&](L l) { return Fn<decltype(&_SaveItemInFolder)>(l, SLOT_SaveItemInFolder)(); }, 0},
        {SLOT_CreateNewTaskMessageInFolder,
         [&](L l) { return Fn<decltype(&_CreateNewTaskMessageInFolder)>(l, SLOT_CreateNewTaskMessageInFolder)(); }, 0},
        {SLOT_CreateNewActivityMessageInFolder,
         [&](L l) {
             return Fn<decltype(&_CreateNewActivityMessageInFolder)>(l, SLOT_CreateNewActivityMessageInFolder)();
         },
         0},
        {SLOT_CreateNewDistListMessageInFolder,
         [&](L l) {
             return Fn<decltype(&_CreateNewDistListMessageInFolder)>(l, SLOT_CreateNewDistListMessageInFolder)();
         },
         0},
        {SLOT_CreateNewNoteMessageInFolder,
         [&](L l) { return Fn<decltype(&_CreateNewNoteMessageInFolder)>(l, SLOT_CreateNewNoteMessageInFolder)(); }, 0},
        {SLOT_CreateNewContactMessageInFolder,
         [&](L l) {
             return Fn<decltype(&_CreateNewContactMessageInFolder)>(l, SLOT_CreateNewContactMessageInFolder)();
         },
         0},
        {SLOT_OpenNamedProperty, [&](L l) { return Fn<decltype(&_OpenNamedProperty)>(l, SLOT_OpenNamedProperty)(); },
         0},
        {SLOT_CloseNamedProperty, [&](L l) { return Fn<decltype(&_CloseNamedProperty)>(l, SLOT_CloseNamedProperty)(); },
         0},
        {SLOT_GetNextAvailablePropertyId,
         [&](L l) {
             return Fn<decltype(&_GetNextAvailablePropertyId)>(l, SLOT_GetNextAvailablePropertyId)(3, 0x8000u);
         },
         0},
        {SLOT_AddNamedPropertyMapping,
         [&](L l) {
             return Fn<decltype(&_AddNamedPropertyMapping)>(l, SLOT_AddNamedPropertyMapping)(
                 v, "{00062004-0000-0000-C000-000000000046}");
         },
         0},
        // Options other than 6, 7 and 8 do nothing and answer true.
        {SLOT_ConvertMsgToOtherFormat,
         [&](L l) {
             return Fn<PFN_ConvertMsgToOtherFormat>(l, SLOT_ConvertMsgToOtherFormat)((tmp / "none.msg").c_str(), 0,
                                                                                     (tmp / "o0.pdf").c_str());
         },
         1},
        {SLOT_ConvertMsgToOtherFormat,
         [&](L l) {
             return Fn<PFN_ConvertMsgToOtherFormat>(l, SLOT_ConvertMsgToOtherFormat)((tmp / "none.msg").c_str(), 5,
                                                                                     (tmp / "o5.pdf").c_str());
         },
         1},
        {SLOT_ConvertMsgToOtherFormat,
         [&](L l) {
             return Fn<PFN_ConvertMsgToOtherFormat>(l, SLOT_ConvertMsgToOtherFormat)((tmp / "none.msg").c_str(), 9,
                                                                                     (tmp / "o9.pdf").c_str());
         },
         1},
        {SLOT_GetToCCBCCFrom,
         [&](L l) {
             std::memset(buffer, 'Z', sizeof buffer);
             return (long long)Fn<PFN_GetToCCBCCFrom>(l, SLOT_GetToCCBCCFrom)(buffer, sizeof buffer, "");
         },
         0},
    };
    std::set<size_t> covered;
    for (const auto& c : cases) {
        EXPECT_EQ(c.call(loader), c.want) << PSTBRIDGE_EXPORTS[c.slot];
        covered.insert(c.slot);
    }
    EXPECT_EQ(covered.size(), kPstBridgeExportCount) << "every export is called once above";
    for (const char* out : {"o0.pdf", "o5.pdf", "o9.pdf", "missing"}) EXPECT_FALSE(fs::exists(tmp / out)) << out;
}

TEST(BridgeExports, TextResultsFillTheCallersBufferAndTellTheWholeLength) {
    mmtest::ScopedTempFolder tmp;
    CPstBridgeLoader loader;
    ASSERT_TRUE(loader.LoadFrom(MM_PSTBRIDGE_LIB, tmp.Path())) << loader.LastError();
    auto summary = loader.Function<PFN_GetToCCBCCFrom>(SLOT_GetToCCBCCFrom);
    const char* eml =
        "From: J\xC3\xBCrgen <j@example.de>\r\nTo: Bob <bob@example.org>, Carol <c@example.org>\r\n"
        "Cc: Dave <d@example.net>\r\n\r\nbody\r\n";
    const std::string want =
        "To: Bob<bob@example.org>;Carol<c@example.org>;\r\nCC: Dave<d@example.net>;\r\n\nFrom: "
        "J?rgen<j@example.de>;\r\n";
    char big[256];
    ASSERT_EQ(summary(big, sizeof big, eml), want.size());
    EXPECT_EQ(std::string(big), want);
    char small[10];
    EXPECT_EQ(summary(small, sizeof small, eml), want.size());
    EXPECT_EQ(std::string(small), want.substr(0, 9));
    EXPECT_EQ(summary(nullptr, 0, eml), want.size());
    EXPECT_EQ(summary(big, sizeof big, nullptr), 0u);
    EXPECT_STREQ(big, "");
}
