// Property tags the item import and renderings use beyond the shared set.
#pragma once

#include "platform/mapi/tags.h"

namespace items::tags {

using mapi::MakeTag;

constexpr mapi::PropTag PR_SENDER_SMTP_ADDRESS = MakeTag(0x5D01, mapi::PT_UNICODE);
constexpr mapi::PropTag PR_SENT_REPRESENTING_SMTP_ADDRESS = MakeTag(0x5D02, mapi::PT_UNICODE);
constexpr mapi::PropTag PR_REPLY_RECIPIENT_ENTRIES = MakeTag(0x004F, mapi::PT_BINARY);
constexpr mapi::PropTag PR_TRANSMITABLE_DISPLAY_NAME = MakeTag(0x3A20, mapi::PT_UNICODE);
constexpr mapi::PropTag PR_SEND_RICH_INFO = MakeTag(0x3A40, mapi::PT_BOOLEAN);
constexpr mapi::PropTag PR_READ_RECEIPT_REQUESTED = MakeTag(0x0029, mapi::PT_BOOLEAN);
constexpr mapi::PropTag PR_ORIGINATOR_DELIVERY_REPORT_REQUESTED = MakeTag(0x0023, mapi::PT_BOOLEAN);
// The address a part's relative Content-Location is resolved against (its
// Content-Base, or the one it inherits), and the one the HTML body's relative
// references are resolved against.
constexpr mapi::PropTag PR_ATTACH_CONTENT_BASE = MakeTag(0x3711, mapi::PT_UNICODE);
constexpr mapi::PropTag PR_BODY_CONTENT_LOCATION = MakeTag(0x1014, mapi::PT_UNICODE);

// PR_ATTACH_FLAGS bits.
constexpr int32_t ATT_INVISIBLE_IN_HTML = 0x1;
constexpr int32_t ATT_INVISIBLE_IN_RTF = 0x2;
constexpr int32_t ATT_MHTML_REF = 0x4;

// PR_NATIVE_BODY_INFO values.
constexpr int32_t kNativeBodyPlain = 1;
constexpr int32_t kNativeBodyHtml = 3;

// PR_OBJECT_TYPE / PR_DISPLAY_TYPE of a mail user.
constexpr int32_t MAPI_MAILUSER = 6;
constexpr int32_t DT_MAILUSER = 0;

}  // namespace items::tags
