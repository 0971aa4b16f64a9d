/*
 * Checks the property name tables and the lookups over them. The application object holds
 * identifiers and names in two parallel lists that grow in stages, and a lookup takes the first
 * matching row, so the order of rows decides the answers. The library's own lookup over its static
 * tables must give the same results. The last tests check the numbering within the tag table and
 * run the script that checks the data file.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "app/app.h"
#include "propnames/property_name_rows.h"
#include "propnames/property_names.h"

namespace {

// The application object after all three start-up stages.
CRavelstoneApp& FullDictionary() {
    // Built once, on first use, and shared by the lookup tests, which only read it. The
    // constructor has already loaded stage 1, so only 2 and 3 are added here. The object is never
    // deleted.
    static CRavelstoneApp* app = [] {
        auto* a = new CRavelstoneApp;
        a->AddPropertyNameStage(2);
        a->AddPropertyNameStage(3);
        return a;
    }();
    return *app;
}

TEST(PropertyNameStages, EachStageCarriesOnWhereThePreviousStopped) {
    CRavelstoneApp app;
    struct Expect {
        size_t rows;
        uint32_t lastId;
        const char* lastName;
    };
    // Totals, not rows per stage: stage 2 adds 1915 rows (3821 - 1906) and stage 3 adds 916 (4737
    // - 3821).
    const Expect after[] = {
        {1906, 0x401A, "PidTagSentRepresentingFlags"},
        {3821, 0x8C6F, "PR_EMS_AB_UNMERGED_ATTRIBUTES"},
        {4737, 0x9000, "dispidCategories"},
    };
    for (int stage = 1; stage <= 3; ++stage) {
        if (stage > 1) app.AddPropertyNameStage(stage);
        SCOPED_TRACE(stage);
        const Expect& e = after[stage - 1];
        // ASSERT and not EXPECT: the back() calls here and the fixed indexes after the loop need
        // lists of this length.
        ASSERT_EQ(app.m_listPropIds.size(), e.rows);
        ASSERT_EQ(app.m_listPropNames.size(), e.rows);
        EXPECT_EQ(app.m_listPropIds.back(), e.lastId);
        EXPECT_EQ(app.m_listPropNames.back(), e.lastName);
        EXPECT_EQ(propnames::RowsAfterStage(stage), e.rows);
    }
    // The first row of each stage.
    EXPECT_EQ(app.m_listPropNames[0], "PR_ACKNOWLEDGEMENT_MODE");
    // Indexes count from 0, so stage 1 fills 0 to 1905 and its row count is also the index of the
    // first row of stage 2.
    EXPECT_EQ(app.m_listPropNames[1906], "ptagSentRepresentingFlags");
    EXPECT_EQ(app.m_listPropNames[3821], "PR_EMS_AB_ADC_GLOBAL_NAMES");
    // Inside stage 3 the tag rows end and the named rows begin.
    EXPECT_EQ(app.m_listPropNames[3923], "PR_EMS_AB_SERVER_W");
    // The last tag row. The 813 rows from 3924 to 4736 are named rows, whose LIDs start again at
    // low numbers and can repeat a tag identifier.
    EXPECT_EQ(app.m_listPropIds[3923], 0xFFFEu);
    EXPECT_EQ(app.m_listPropNames[3924], "LID_ATTENDEE_CRITICAL_CHANGE");
    EXPECT_EQ(app.m_listPropIds[3924], 0x0001u);
}

TEST(PropertyNameStages, AStageOutsideOneToThreeAddsNothing) {
    CRavelstoneApp app;
    app.AddPropertyNameStage(0);
    app.AddPropertyNameStage(4);
    // Still the 1906 rows the constructor loaded.
    EXPECT_EQ(app.m_listPropIds.size(), 1906u);
}

TEST(PropertyNameLookup, FirstRowOfAnIdentifierWinsElseHexText) {
    // 0x9000 shows the order rule: dispidCategories is the last row of the dictionary, yet the
    // earlier PidLidCategories is returned. An identifier without a row gives its value as eight
    // hex digits, and a wider value is not cut to 16 bits first: 0x12345 stays 0x00012345.
    const struct {
        unsigned id;
        const char* name;
    } cases[] = {
        {0x0037, "PR_SUBJECT"},
        {0x0037001F, "0x0037001F"},  // a whole tag is not an identifier
        {0x0000, "0x00000000"},
        {0x1234, "0x00001234"},
        {0xFFFF, "0x0000FFFF"},
        {0xFFFE, "PR_EMS_AB_SERVER"},
        {0x0001, "PR_ACKNOWLEDGEMENT_MODE"},  // the tag row hides LID 0x0001
        {0x001C, "LID_CALENDAR_TYPE"},
        {0x8208, "PidLidLocation"},
        {0x9000, "PidLidCategories"},
        {0x85B1, "PidLidInfoPathFormName"},
        {0x823E, "dispidTrustRecipHighlights"},
        {0x8545, "PidLidNonSendBccTrackStatus"},
        {0x8080, "PR_EMS_AB_DXA_EXCHANGE_OPTIONS"},
        {0x8045, "PR_EMS_AB_ACTIVATION_SCHEDULE"},
        {0x401A, "PidTagSentRepresentingFlags"},
        {0x1013, "PR_BODY_HTML"},
        {0x3701, "PR_ATTACH_DATA_OBJ"},
        {0x0E08, "PR_MESSAGE_SIZE"},
        {0x6622, "PR_PROFILE_RPC_PROXY_SERVER"},
        {0x3417, "PR_PROVIDER_ICON_A"},
        {0x5D01, "PR_SENDER_SMTP_ADDRESS_A"},
        {0x3A27, "PR_BUSINESS_ADDRESS_CITY"},
        {0x39FF, "PR_7BIT_DISPLAY_NAME"},
        {0x4000, "ptagNewAttach"},
        {0x12345, "0x00012345"},
    };
    const CRavelstoneApp& app = FullDictionary();
    for (const auto& c : cases) {
        EXPECT_EQ(app.GetPropertyName(c.id), c.name) << std::hex << c.id;
        EXPECT_EQ(propnames::PropertyName(c.id), c.name) << std::hex << c.id;
    }
}

// The library's lookup, which the store reader's property listing uses, answers as the
// application's lookup over the whole dictionary does, for every 16-bit id and the LIDs.
TEST(PropertyNameLookup, LibraryLookupAgreesWithTheApplicationsForEveryId) {
    const CRavelstoneApp& app = FullDictionary();
    // The upper bound is included, so one value beyond 16 bits is compared as well.
    for (unsigned id = 0; id <= 0x10000; ++id)
        ASSERT_EQ(propnames::PropertyName(id), app.GetPropertyName(id)) << std::hex << id;
    // Takes the LIDs from the table itself, so each is compared even if it lies outside the range
    // above.
    for (size_t i = 0; i < propnames::kNamedRowCount; ++i) {
        const unsigned lid = static_cast<unsigned>(propnames::kNamedRows[i].lid);
        ASSERT_EQ(propnames::PropertyName(lid), app.GetPropertyName(lid)) << std::hex << lid;
    }
}

// Whole tags: the first name of exactly that tag, in table order; none for an unknown tag.
TEST(PropertyNameLookup, TagNamesMatchIdAndType) {
    // The upper 16 bits of a tag are the identifier and the lower 16 the type, so 0x0037001E and
    // 0x0037001F are one property with two types and two names.
    const struct {
        uint32_t tag;
        const char* name;  // null: not a known tag
    } cases[] = {
        {0x0E070003, "PR_MESSAGE_FLAGS"},
        {0x0037001E, "PR_SUBJECT"},
        {0x0037001F, "PR_SUBJECT_W"},
        {0x0E080014, "PR_MESSAGE_SIZE_EXTENDED"},
        {0x8005000D, "PR_EMS_AB_MANAGER"},
        {0x0E070002, nullptr},  // known id, other type
        {0x81230003, nullptr},
        {0x801A001F, nullptr},
        {0x00000000, nullptr},
        {0xFFFFFFFF, nullptr},
    };
    for (const auto& c : cases) {
        const char* got = propnames::TagName(c.tag);
        // Null needs its own branch: names are compared by their characters, an unknown tag by the
        // null pointer itself.
        if (c.name) EXPECT_STREQ(got, c.name) << std::hex << c.tag;
        else EXPECT_EQ(got, nullptr) << std::hex << c.tag;
    }
}

TEST(PropertyNameTable, SortOrderCountsNamesOfOneIdentifierFromOne) {
    // 0x0037: PR_SUBJECT, PR_SUBJECT_A, ptagSubject (0x001E), then PR_SUBJECT_W, PidTagSubject (0x001F).
    for (size_t i = 0; i < propnames::kTagRowCount; ++i) {
        const auto& row = propnames::kTagRows[i];
        // Only the identifier is compared, so the count runs on when the type changes. Testing i
        // == 0 first keeps row -1 from being read.
        const bool first = i == 0 || (propnames::kTagRows[i - 1].propTag >> 16) != (row.propTag >> 16);
        // Builds on the number stored in the row before. For 0x0037 this gives 1 to 3 for the rows
        // of type 0x001E, then 4 and 5 for those of type 0x001F.
        const unsigned expected = first ? 1u : propnames::kTagRows[i - 1].sortOrder + 1;
        EXPECT_EQ(row.sortOrder, expected) << row.name;
        if (std::string(row.name) == "PidTagSubject") {
            EXPECT_EQ(row.sortOrder, 5u);
        }
        EXPECT_GE(row.sortOrder, 1u);
        // No identifier has more than 16 names.
        EXPECT_LE(row.sortOrder, 16u);
    }
}

TEST(PropertyNameTable, DataFilePassesItsCheck) {
    // The script's error output is merged into the pipe, so a Python failure shows in the test
    // message too.
    std::string command = std::string("/usr/bin/python3 ") + MM_PROPNAMES_DIR + "/check-propnames.py " +
                          MM_PROPNAMES_DIR + "/propnames.tsv 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[4096];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    // pclose waits for the script and returns its wait status, which is 0 only after a normal exit
    // with code 0. The pipe is read to its end first, so the script cannot block on a full one.
    int status = ::pclose(pipe);
    EXPECT_EQ(status, 0) << output;
    EXPECT_EQ(output.find("FAIL"), std::string::npos) << output;
}

}  // namespace
