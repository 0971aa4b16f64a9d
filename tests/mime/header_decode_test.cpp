// Header text decoding: encoded words, address names, dates and parameters, on their
// own and as the email object reads a whole message.
#include "platform/mime/header_decode.h"

#include <gmime/gmime.h>
#include <gtest/gtest.h>

#include <optional>

#include "platform/mime/email.h"

namespace {

struct TextCase {
    const char* raw;
    const char* decoded;
};

class DecodeText : public ::testing::TestWithParam<TextCase> {};

TEST_P(DecodeText, GivesTheTextTheSenderWrote) {
    EXPECT_EQ(mime::DecodeHeaderText(GetParam().raw), GetParam().decoded) << GetParam().raw;
}

INSTANTIATE_TEST_SUITE_P(
    Words, DecodeText,
    ::testing::Values(
        // Adjacent words of one charset, the first ending in base64 padding.
        TextCase{"=?utf-8?B?zpXOu867zrfOvc65zrrOrCA=?= =?utf-8?B?zrrOtc6vzrzOtc69zr8=?=", "Ελληνικά κείμενο"},
        // A character split over two words.
        TextCase{"=?utf-8?B?5pel5g==?= =?utf-8?B?nKzoqp4=?=", "日本語"},
        TextCase{"=?UTF-8?B?SGVsbG8=?= =?UTF-8?B?IHdvcmxk?=", "Hello world"},
        // Words that cannot be decoded stay as written.
        TextCase{"=?utf-8?B?!!notbase64?=", "=?utf-8?B?!!notbase64?="}, TextCase{"=?utf-8?B?zpXOu867?=!", "Ελλ!"},
        TextCase{"=?utf-8?B?QQ=A?=", "=?utf-8?B?QQ=A?="},
        // Words in text, in two charsets, folded, in Q form.
        TextCase{"Re: =?iso-8859-1?q?caf=E9?= time", "Re: café time"},
        TextCase{"=?iso-8859-1?q?caf=E9?= =?utf-8?q?_na=C3=AFve?=", "café naïve"},
        TextCase{"=?utf-8?q?a?=\r\n =?utf-8?q?b?=", "ab"}, TextCase{"a =?utf-8?q?b?= c", "a b c"},
        TextCase{"=?utf-8?Q?a_b?=x", "a bx"}, TextCase{"=?utf-8*en?q?lang?=", "lang"},
        TextCase{"=?utf-8?q?"
                 "?=",
                 ""},
        // 8-bit text without a charset.
        TextCase{"caf\xE9", "café"}, TextCase{"plain text", "plain text"}));

struct AddressCase {
    const char* raw;
    std::vector<std::pair<std::string, std::string>> mailboxes;  // name, address
};

class DecodeAddresses : public ::testing::TestWithParam<AddressCase> {};

TEST_P(DecodeAddresses, KeepsWholeNamesAndEveryMailbox) {
    std::vector<mime::Address> list = mime::ParseAddressList(GetParam().raw);
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& a : list) got.emplace_back(a.name, a.address);
    EXPECT_EQ(got, GetParam().mailboxes) << GetParam().raw;
}

INSTANTIATE_TEST_SUITE_P(
    Lists, DecodeAddresses,
    ::testing::Values(
        AddressCase{"=?utf-8?B?zpXOu867zrfOvc65zrrOrCA=?= =?utf-8?B?zrrOtc6vzrzOtc69zr8=?= <a@example.com>, "
                    "Bob <b@example.com>",
                    {{"Ελληνικά κείμενο", "a@example.com"}, {"Bob", "b@example.com"}}},
        // A decoded name holding a comma is still one mailbox.
        AddressCase{"=?utf-8?q?Doe=2C_John?= <j@example.com>", {{"Doe, John", "j@example.com"}}},
        // Encoded words inside quotes, as some mailers write them.
        AddressCase{"\"=?utf-8?B?5pel5g==?= =?utf-8?B?nKzoqp4=?=\" <n@example.com>", {{"日本語", "n@example.com"}}},
        AddressCase{"\"Plain, Name\" <p@example.com> (=?utf-8?q?comment?=)", {{"Plain, Name", "p@example.com"}}},
        // A word that cannot be decoded stays as written, alone or among other words.
        AddressCase{"=?utf-8?B?!!bad?= <a@x>", {{"=?utf-8?B?!!bad?=", "a@x"}}},
        AddressCase{"Bad =?utf-8?B?!!bad?= Name <b@x>, =?utf-8?q?ok?= <c@x>",
                    {{"Bad =?utf-8?B?!!bad?= Name", "b@x"}, {"ok", "c@x"}}},
        AddressCase{"\"=?utf-8?B?QQ=A?=\" <d@x>", {{"=?utf-8?B?QQ=A?=", "d@x"}}}));

struct DateCase {
    const char* text;
    std::optional<int64_t> unixTime;
};

class ParseDate : public ::testing::TestWithParam<DateCase> {};

TEST_P(ParseDate, ReadsEveryYearTheItemDateHolds) {
    auto got = mime::ParseHeaderDate(GetParam().text);
    ASSERT_EQ(got.has_value(), GetParam().unixTime.has_value()) << GetParam().text;
    if (got) {
        EXPECT_EQ(got->unixTime, *GetParam().unixTime) << GetParam().text;
    }
    GDateTime* dt = mime::DecodeDate(GetParam().text);
    if (GetParam().unixTime) {
        ASSERT_NE(dt, nullptr) << GetParam().text;
        EXPECT_EQ(g_date_time_to_unix(dt), *GetParam().unixTime) << GetParam().text;
    }
    if (dt) g_date_time_unref(dt);
}

INSTANTIATE_TEST_SUITE_P(Dates, ParseDate,
                         ::testing::Values(DateCase{"Fri, 1 Jan 1960 12:00:00 +0000", -315576000},
                                           DateCase{"Fri, 1 Jan 1960 12:00:00 +0000 (UTC)", -315576000},
                                           DateCase{"1 Jan 1601 00:00:00 +0000", -11644473600},
                                           DateCase{"Mon, 02 Jan 2006 15:04:05 -0700", 1136239445},
                                           DateCase{"2 Jan 06 15:04 PST", 1136243040},
                                           DateCase{"Mon Jan  2 15:04:05 2006", 1136214245},
                                           DateCase{"1 Jan 2000 00:00:00 est", 946702800},
                                           DateCase{"1 Jan 100 05:00:00 +0000", 946702800},
                                           DateCase{"Sun, 31 Dec 9999 23:59:59 +0000", 253402300799},
                                           DateCase{"31 Feb 2001 10:00:00 +0000", std::nullopt},
                                           DateCase{"1 Jan 1500 10:00:00 +0000", std::nullopt},
                                           DateCase{"no date at all", std::nullopt}, DateCase{"", std::nullopt}));

TEST(ParseDate, KeepsTheZoneOfTheDate) {
    GDateTime* dt = mime::DecodeDate("Fri, 1 Jan 1960 12:00:00 -0500");
    ASSERT_NE(dt, nullptr);
    EXPECT_EQ(g_date_time_get_utc_offset(dt) / G_TIME_SPAN_MINUTE, -300);
    EXPECT_EQ(g_date_time_get_year(dt), 1960);
    EXPECT_EQ(g_date_time_get_hour(dt), 12);
    g_date_time_unref(dt);
}

struct ParameterCase {
    const char* header;
    const char* name;
    const char* value;
};

class Parameter : public ::testing::TestWithParam<ParameterCase> {};

TEST_P(Parameter, PrefersTheFormTheSenderMeant) {
    EXPECT_EQ(mime::HeaderParameter(GetParam().header, GetParam().name), GetParam().value) << GetParam().header;
}

INSTANTIATE_TEST_SUITE_P(
    Names, Parameter,
    ::testing::Values(
        ParameterCase{"attachment; filename=\"fallback.txt\"; filename*=UTF-8''%E6%AD%A3%E3%81%97%E3%81%84.txt",
                      "filename", "正しい.txt"},
        ParameterCase{"application/octet-stream; name=\"fallback.txt\"; name*=UTF-8''%E6%AD%A3%E3%81%97%E3%81%84.txt",
                      "name", "正しい.txt"},
        ParameterCase{"attachment; filename*=UTF-8''%E6%AD%A3%E3%81%97%E3%81%84.txt; filename=\"fallback.txt\"",
                      "filename", "正しい.txt"},
        ParameterCase{"attachment; filename*0*=UTF-8''%E6%AD%A3; filename*1*=%E3%81%97%E3%81%84; filename*2=.txt",
                      "filename", "正しい.txt"},
        ParameterCase{"attachment; filename*0=\"long \"; filename*1=\"name.txt\"", "filename", "long name.txt"},
        ParameterCase{"attachment; filename*=iso-8859-1'fr'caf%E9.txt", "filename", "café.txt"},
        ParameterCase{"attachment;\r\n filename=\"=?utf-8?B?zpXOu867zrfOvc65zrrOrCA=?= "
                      "=?utf-8?B?zrrOtc6vzrzOtc69zr8udHh0?=\"",
                      "filename", "Ελληνικά κείμενο.txt"},
        ParameterCase{"attachment; filename=report.pdf", "filename", "report.pdf"},
        ParameterCase{"attachment; size=10; filename=\"a;b.txt\"", "filename", "a;b.txt"},
        ParameterCase{"inline", "filename", ""}));

// The four faults in one message, read by the email object.
TEST(HeaderDecodeMessage, TheEmailObjectReadsEveryField) {
    const std::string eml =
        "From: =?utf-8?B?zpXOu867zrfOvc65zrrOrCA=?= =?utf-8?B?zrrOtc6vzrzOtc69zr8=?= <greek@example.com>\r\n"
        "To: =?utf-8?B?5pel5g==?= =?utf-8?B?nKzoqp4=?= <jp@example.com>\r\n"
        "Subject: =?utf-8?B?zpXOu867zrfOvc65zrrOrCA=?= =?utf-8?B?zrrOtc6vzrzOtc69zr8=?= =?utf-8?B?!!notbase64?=\r\n"
        "Date: Fri, 1 Jan 1960 12:00:00 +0000\r\n"
        "MIME-Version: 1.0\r\n"
        "Content-Type: multipart/mixed; boundary=\"b\"\r\n"
        "\r\n"
        "--b\r\n"
        "Content-Type: text/plain; charset=utf-8\r\n"
        "\r\n"
        "body\r\n"
        "--b\r\n"
        "Content-Type: text/plain; name=\"fallback.txt\"; name*=UTF-8''%E6%AD%A3%E3%81%97%E3%81%84.txt\r\n"
        "Content-Disposition: attachment; filename=\"fallback.txt\";\r\n"
        " filename*=UTF-8''%E6%AD%A3%E3%81%97%E3%81%84.txt\r\n"
        "\r\n"
        "file\r\n"
        "--b--\r\n";
    mime::Email email;
    ASSERT_TRUE(email.LoadFromMemory(eml));
    EXPECT_EQ(email.Subject(), "Ελληνικά κείμενο =?utf-8?B?!!notbase64?=");
    EXPECT_EQ(email.From().name, "Ελληνικά κείμενο");
    ASSERT_EQ(email.To().size(), 1u);
    EXPECT_EQ(email.To()[0].name, "日本語");
    ASSERT_TRUE(email.HasDate());
    EXPECT_EQ(int64_t(email.UtcTime()), -315576000);
    ASSERT_EQ(email.Attachments().size(), 1u);
    EXPECT_EQ(email.Attachments()[0].filename, "正しい.txt");
    EXPECT_EQ(email.AttachmentFilename(0), "正しい.txt");
}

}  // namespace
