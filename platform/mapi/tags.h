// Property tags used across the item, MSG and PST code. Names follow [MS-OXPROPS].
#pragma once

#include "property.h"

namespace mapi::tags {

constexpr PropTag PR_MESSAGE_CLASS = MakeTag(0x001A, PT_UNICODE);
constexpr PropTag PR_SUBJECT = MakeTag(0x0037, PT_UNICODE);
constexpr PropTag PR_SUBJECT_PREFIX = MakeTag(0x003D, PT_UNICODE);
constexpr PropTag PR_NORMALIZED_SUBJECT = MakeTag(0x0E1D, PT_UNICODE);
constexpr PropTag PR_CONVERSATION_TOPIC = MakeTag(0x0070, PT_UNICODE);
constexpr PropTag PR_CONVERSATION_INDEX = MakeTag(0x0071, PT_BINARY);
constexpr PropTag PR_IMPORTANCE = MakeTag(0x0017, PT_LONG);
constexpr PropTag PR_PRIORITY = MakeTag(0x0026, PT_LONG);
constexpr PropTag PR_SENSITIVITY = MakeTag(0x0036, PT_LONG);
constexpr PropTag PR_CLIENT_SUBMIT_TIME = MakeTag(0x0039, PT_SYSTIME);
constexpr PropTag PR_MESSAGE_DELIVERY_TIME = MakeTag(0x0E06, PT_SYSTIME);
constexpr PropTag PR_CREATION_TIME = MakeTag(0x3007, PT_SYSTIME);
constexpr PropTag PR_LAST_MODIFICATION_TIME = MakeTag(0x3008, PT_SYSTIME);
constexpr PropTag PR_MESSAGE_FLAGS = MakeTag(0x0E07, PT_LONG);
constexpr PropTag PR_MESSAGE_SIZE = MakeTag(0x0E08, PT_LONG);
constexpr PropTag PR_HASATTACH = MakeTag(0x0E1B, PT_BOOLEAN);
constexpr PropTag PR_INTERNET_CPID = MakeTag(0x3FDE, PT_LONG);
constexpr PropTag PR_MESSAGE_CODEPAGE = MakeTag(0x3FFD, PT_LONG);
constexpr PropTag PR_STORE_SUPPORT_MASK = MakeTag(0x340D, PT_LONG);

constexpr PropTag PR_SENDER_NAME = MakeTag(0x0C1A, PT_UNICODE);
constexpr PropTag PR_SENDER_EMAIL_ADDRESS = MakeTag(0x0C1F, PT_UNICODE);
constexpr PropTag PR_SENDER_ADDRTYPE = MakeTag(0x0C1E, PT_UNICODE);
constexpr PropTag PR_SENDER_ENTRYID = MakeTag(0x0C19, PT_BINARY);
constexpr PropTag PR_SENDER_SEARCH_KEY = MakeTag(0x0C1D, PT_BINARY);
constexpr PropTag PR_SENT_REPRESENTING_NAME = MakeTag(0x0042, PT_UNICODE);
constexpr PropTag PR_SENT_REPRESENTING_EMAIL_ADDRESS = MakeTag(0x0065, PT_UNICODE);
constexpr PropTag PR_SENT_REPRESENTING_ADDRTYPE = MakeTag(0x0064, PT_UNICODE);
constexpr PropTag PR_SENT_REPRESENTING_ENTRYID = MakeTag(0x0041, PT_BINARY);
constexpr PropTag PR_SENT_REPRESENTING_SEARCH_KEY = MakeTag(0x003B, PT_BINARY);
constexpr PropTag PR_DISPLAY_TO = MakeTag(0x0E04, PT_UNICODE);
constexpr PropTag PR_DISPLAY_CC = MakeTag(0x0E03, PT_UNICODE);
constexpr PropTag PR_DISPLAY_BCC = MakeTag(0x0E02, PT_UNICODE);
constexpr PropTag PR_REPLY_RECIPIENT_NAMES = MakeTag(0x0050, PT_UNICODE);

constexpr PropTag PR_TRANSPORT_MESSAGE_HEADERS = MakeTag(0x007D, PT_UNICODE);
constexpr PropTag PR_INTERNET_MESSAGE_ID = MakeTag(0x1035, PT_UNICODE);
constexpr PropTag PR_IN_REPLY_TO_ID = MakeTag(0x1042, PT_UNICODE);
constexpr PropTag PR_INTERNET_REFERENCES = MakeTag(0x1039, PT_UNICODE);
constexpr PropTag PR_BODY = MakeTag(0x1000, PT_UNICODE);
constexpr PropTag PR_HTML = MakeTag(0x1013, PT_BINARY);
constexpr PropTag PR_RTF_COMPRESSED = MakeTag(0x1009, PT_BINARY);
constexpr PropTag PR_RTF_IN_SYNC = MakeTag(0x0E1F, PT_BOOLEAN);
constexpr PropTag PR_NATIVE_BODY_INFO = MakeTag(0x1016, PT_LONG);

// Recipients.
constexpr PropTag PR_RECIPIENT_TYPE = MakeTag(0x0C15, PT_LONG);
constexpr PropTag PR_DISPLAY_NAME = MakeTag(0x3001, PT_UNICODE);
constexpr PropTag PR_ADDRTYPE = MakeTag(0x3002, PT_UNICODE);
constexpr PropTag PR_EMAIL_ADDRESS = MakeTag(0x3003, PT_UNICODE);
constexpr PropTag PR_SMTP_ADDRESS = MakeTag(0x39FE, PT_UNICODE);
constexpr PropTag PR_ENTRYID = MakeTag(0x0FFF, PT_BINARY);
constexpr PropTag PR_SEARCH_KEY = MakeTag(0x300B, PT_BINARY);
constexpr PropTag PR_OBJECT_TYPE = MakeTag(0x0FFE, PT_LONG);
constexpr PropTag PR_DISPLAY_TYPE = MakeTag(0x3900, PT_LONG);
constexpr PropTag PR_ROWID = MakeTag(0x3000, PT_LONG);
constexpr PropTag PR_RECIPIENT_FLAGS = MakeTag(0x5FFD, PT_LONG);
constexpr PropTag PR_RESPONSIBILITY = MakeTag(0x0E0F, PT_BOOLEAN);

// Attachments.
constexpr PropTag PR_ATTACH_NUM = MakeTag(0x0E21, PT_LONG);
constexpr PropTag PR_ATTACH_METHOD = MakeTag(0x3705, PT_LONG);
constexpr PropTag PR_ATTACH_DATA_BIN = MakeTag(0x3701, PT_BINARY);
constexpr PropTag PR_ATTACH_DATA_OBJ = MakeTag(0x3701, PT_OBJECT);
constexpr PropTag PR_ATTACH_FILENAME = MakeTag(0x3704, PT_UNICODE);
constexpr PropTag PR_ATTACH_LONG_FILENAME = MakeTag(0x3707, PT_UNICODE);
constexpr PropTag PR_ATTACH_EXTENSION = MakeTag(0x3703, PT_UNICODE);
constexpr PropTag PR_ATTACH_MIME_TAG = MakeTag(0x370E, PT_UNICODE);
constexpr PropTag PR_ATTACH_CONTENT_ID = MakeTag(0x3712, PT_UNICODE);
constexpr PropTag PR_ATTACH_CONTENT_LOCATION = MakeTag(0x3713, PT_UNICODE);
constexpr PropTag PR_ATTACH_FLAGS = MakeTag(0x3714, PT_LONG);
constexpr PropTag PR_ATTACH_SIZE = MakeTag(0x0E20, PT_LONG);
constexpr PropTag PR_ATTACHMENT_HIDDEN = MakeTag(0x7FFE, PT_BOOLEAN);
constexpr PropTag PR_RENDERING_POSITION = MakeTag(0x370B, PT_LONG);

// Folders and the store.
constexpr PropTag PR_CONTAINER_CLASS = MakeTag(0x3613, PT_UNICODE);
constexpr PropTag PR_CONTENT_COUNT = MakeTag(0x3602, PT_LONG);
constexpr PropTag PR_CONTENT_UNREAD = MakeTag(0x3603, PT_LONG);
constexpr PropTag PR_SUBFOLDERS = MakeTag(0x360A, PT_BOOLEAN);
constexpr PropTag PR_RECORD_KEY = MakeTag(0x0FF9, PT_BINARY);

// PR_MESSAGE_FLAGS bits.
constexpr int32_t MSGFLAG_READ = 0x0001;
constexpr int32_t MSGFLAG_UNMODIFIED = 0x0002;
constexpr int32_t MSGFLAG_SUBMIT = 0x0004;
constexpr int32_t MSGFLAG_UNSENT = 0x0008;
constexpr int32_t MSGFLAG_HASATTACH = 0x0010;
constexpr int32_t MSGFLAG_FROMME = 0x0020;

}  // namespace mapi::tags
