/* The C interface of the PstBridge library: the 48 exports with their C types.
 *
 * One header for both sides: the library defines the functions declared here, and the
 * loader binds them by name into slots of these pointer types (PSTBRIDGE_EXPORTS order).
 *
 * Value conventions at the boundary:
 *  - Texts are UTF-8, zero-terminated `const char*`; a null pointer is an empty text. The
 *    library only reads them during the call and never keeps them.
 *  - A text result is written into the caller's buffer `out` of `outSize` bytes: as much of
 *    the text as fits (cut at a character boundary), always zero-terminated when `outSize`
 *    is at least 1. The function answers the length of the whole text in bytes (without the
 *    zero), so a caller whose buffer was too small can call again with a larger one. The
 *    failure value is the empty text (answer 0).
 *  - A date is `PstBridgeDate`: days since 30 December 1899 (the OLE day count, the time of
 *    day as the fraction) and a status (valid, invalid, null).
 *  - A variant is `PstBridgeVariant`: a small tagged value (integer, real, boolean, text,
 *    bytes, date or currency). Its text and bytes belong to the caller and are only read.
 *  - int and long (int32_t) are 32-bit signed, unsigned int 32-bit unsigned, bool a C bool, and the one
 *    64-bit result int64_t.
 *  - No failure crosses the boundary: failures answer 0, false or the empty text.
 */
#ifndef MM_PST_BRIDGE_API_H
#define MM_PST_BRIDGE_API_H

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

enum PstBridgeDateStatus { PSTBRIDGE_DATE_VALID = 0, PSTBRIDGE_DATE_INVALID = 1, PSTBRIDGE_DATE_NULL = 2 };

typedef struct PstBridgeDate {
    double days;    /* OLE date: days since 1899-12-30 00:00, fraction = time of day */
    int32_t status; /* PstBridgeDateStatus */
} PstBridgeDate;

enum PstBridgeVariantType {
    PSTBRIDGE_VT_EMPTY = 0,
    PSTBRIDGE_VT_INT = 1,      /* integer */
    PSTBRIDGE_VT_REAL = 2,     /* real */
    PSTBRIDGE_VT_BOOL = 3,     /* integer, 0 or 1 */
    PSTBRIDGE_VT_TEXT = 4,     /* text (UTF-8, zero-terminated) */
    PSTBRIDGE_VT_BYTES = 5,    /* bytes, size */
    PSTBRIDGE_VT_DATE = 6,     /* real, as PstBridgeDate.days */
    PSTBRIDGE_VT_CURRENCY = 7, /* integer: the amount times 10,000 (a MAPI currency value) */
};

typedef struct PstBridgeVariant {
    int32_t type; /* PstBridgeVariantType */
    int64_t integer;
    double real;
    const char* text;
    const uint8_t* bytes;
    size_t size;
} PstBridgeVariant;

/* The target formats of _ConvertMsgToOtherFormat. */
enum PstBridgeConvertOption { PSTBRIDGE_CONVERT_PDF = 6, PSTBRIDGE_CONVERT_DOC = 7, PSTBRIDGE_CONVERT_DOCX = 8 };

#define PSTBRIDGE_EXPORT_COUNT 48

#if defined(MM_PSTBRIDGE_BUILDING)
#define PSTBRIDGE_API __attribute__((visibility("default")))
#else
#define PSTBRIDGE_API
#endif

/* Slot order. */
PSTBRIDGE_API int _CreatePstFile(const char* strPstPath, const char* strStoreName);                  /* 0 */
PSTBRIDGE_API int _GetDefaultFolderAndCreateDefaultFolder(const char* strFolderName);                /* 1 */
PSTBRIDGE_API int _CreateNewMessageInFolder(void);                                                   /* 2 */
PSTBRIDGE_API int _SetFields(PstBridgeVariant lLong, PstBridgeVariant data, int nType);              /* 3 */
PSTBRIDGE_API int _SetMessageClass(const char* strBody);                                             /* 4 */
PSTBRIDGE_API size_t _GetBody(char* out, size_t outSize);                                            /* 5 */
PSTBRIDGE_API size_t _GetRTFBody(char* out, size_t outSize);                                         /* 6 */
PSTBRIDGE_API int _SetBody(const char* strBody);                                                     /* 7 */
PSTBRIDGE_API int _SaveAs(const char* strFilename, int32_t nFlag);                                   /* 8 */
PSTBRIDGE_API int _AddAttachment(const char* strMsgFileName, int lType, const char* strDisplayName); /* 9 */
PSTBRIDGE_API int _SaveAndCloseAttachment(void);                                                     /* 10 */
PSTBRIDGE_API size_t _GetPSTStoreName(char* out, size_t outSize);                                    /* 11 */
PSTBRIDGE_API int _GetRootFolder(void);                                                              /* 12 */
PSTBRIDGE_API int _CreateFolder(const char* strFolderName, const char* strCreateFolderName,
                                const char* strType);                              /* 13 */
PSTBRIDGE_API bool _IsItemDuplicate(const char* strInernteCPID);                   /* 14 */
PSTBRIDGE_API bool _ImportEml(const char* strEmlFile);                             /* 15 */
PSTBRIDGE_API bool _SetSentOn(PstBridgeDate objConvertToDate1);                    /* 16 */
PSTBRIDGE_API bool _SetReceivedTime(PstBridgeDate objConvertToDate1);              /* 17 */
PSTBRIDGE_API bool _SetSubject(const char* strSubject);                            /* 18 */
PSTBRIDGE_API bool _SetSenderName(const char* strFrom);                            /* 19 */
PSTBRIDGE_API bool _SetFlagStatus(int nIconFlagStatus);                            /* 20 */
PSTBRIDGE_API bool _SetFlagIcon(int nIconFlag);                                    /* 21 */
PSTBRIDGE_API bool _SetUnRead(bool bReadUnread);                                   /* 22 */
PSTBRIDGE_API bool _SetImportance(int nFlagsImportance);                           /* 23 */
PSTBRIDGE_API bool _CreateNewAppointmentInFolder(void);                            /* 24 */
PSTBRIDGE_API bool _SetDuration(int nValNew);                                      /* 25 */
PSTBRIDGE_API bool _GetIDsFromNames(const char* strGuid, PstBridgeVariant oleVal); /* 26 */
PSTBRIDGE_API bool _SetStart(PstBridgeDate oleDate);                               /* 27 */
PSTBRIDGE_API bool _SetEnd(PstBridgeDate oleDate);                                 /* 28 */
PSTBRIDGE_API bool _AddExRecipient(const char* strDisplayName, PstBridgeVariant strType, PstBridgeVariant strEMailAdd,
                                   PstBridgeVariant nFlag); /* 29 */
PSTBRIDGE_API bool _AddAttachment4(PstBridgeVariant objCByteArray, PstBridgeVariant vrType, PstBridgeVariant vrPosition,
                                   PstBridgeVariant vrDisplayName);                                            /* 30 */
PSTBRIDGE_API bool _SetStartUTC(PstBridgeDate oleStartDate);                                                   /* 31 */
PSTBRIDGE_API bool _SetEndUTC(PstBridgeDate oleEndDate);                                                       /* 32 */
PSTBRIDGE_API bool _SetAllDayEvent(bool bVal);                                                                 /* 33 */
PSTBRIDGE_API bool _SetFieldsRecipient(PstBridgeVariant lLong, PstBridgeVariant objCByteArray);                /* 34 */
PSTBRIDGE_API bool _AddMemberExDistListItem(const char* strName, const char* strEMailId, const char* strType); /* 35 */
PSTBRIDGE_API bool _SaveItemInFolder(void);                                                                    /* 36 */
PSTBRIDGE_API bool _CreateNewTaskMessageInFolder(void);                                                        /* 37 */
PSTBRIDGE_API bool _CreateNewActivityMessageInFolder(void);                                                    /* 38 */
PSTBRIDGE_API bool _CreateNewDistListMessageInFolder(void);                                                    /* 39 */
PSTBRIDGE_API bool _CreateNewNoteMessageInFolder(void);                                                        /* 40 */
PSTBRIDGE_API bool _CreateNewContactMessageInFolder(void);                                                     /* 41 */
PSTBRIDGE_API bool _OpenNamedProperty(void);                                                                   /* 42 */
PSTBRIDGE_API bool _CloseNamedProperty(void);                                                                  /* 43 */
PSTBRIDGE_API int64_t _GetNextAvailablePropertyId(int nType, unsigned int nOrgId);                             /* 44 */
PSTBRIDGE_API bool _AddNamedPropertyMapping(PstBridgeVariant nType, const char* strGuid);                      /* 45 */
PSTBRIDGE_API bool _ConvertMsgToOtherFormat(const char* strFilePath, int g_nSaveAsOption,
                                            const char* strFileNameDest);                /* 46 */
PSTBRIDGE_API size_t _GetToCCBCCFrom(char* out, size_t outSize, const char* strEmlText); /* 47 */

/* Pointer types of the slots, named after the exports. */
typedef int (*PFN_CreatePstFile)(const char*, const char*);
typedef bool (*PFN_ConvertMsgToOtherFormat)(const char*, int, const char*);
typedef size_t (*PFN_GetToCCBCCFrom)(char*, size_t, const char*);

#ifdef __cplusplus
}
#endif

#endif
