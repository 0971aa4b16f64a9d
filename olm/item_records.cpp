#include "olm/item_records.h"

#include <iterator>

namespace {

template <typename R>
struct FieldRow {
    OlmFieldInfo info;
    std::string R::*member;
};

#define OLM_ROW(Type) OLM_ROW_##Type
#define OLM_TABLE_ROW(f, e, k) {{#f, e, OlmValueForm::k}, &RecordType::f},

template <typename R>
const FieldRow<R>* Rows(size_t& count);

#define OLM_DEFINE_TABLE(Type, LIST)                                \
    template <>                                                     \
    const FieldRow<Type>* Rows<Type>(size_t & count) {              \
        using RecordType = Type;                                    \
        static const FieldRow<Type> rows[] = {LIST(OLM_TABLE_ROW)}; \
        count = std::size(rows);                                    \
        return rows;                                                \
    }

OLM_DEFINE_TABLE(CALENDAR_DETAILS, OLM_CALENDAR_FIELDS)
OLM_DEFINE_TABLE(TASK_DETAILS, OLM_TASK_FIELDS)
OLM_DEFINE_TABLE(NOTE_DETAILS, OLM_NOTE_FIELDS)
OLM_DEFINE_TABLE(CNT_DETAILS, OLM_CONTACT_FIELDS)

}  // namespace

#define OLM_DEFINE_RECORD(Type)                                                         \
    void Type::Reset() { *this = Type(); }                                              \
    bool Type::IsEmpty() const {                                                        \
        for (size_t i = 0; i < FieldCount(); ++i)                                       \
            if (!Value(i).empty()) return false;                                        \
        return true;                                                                    \
    }                                                                                   \
    size_t Type::FieldCount() {                                                         \
        size_t n = 0;                                                                   \
        Rows<Type>(n);                                                                  \
        return n;                                                                       \
    }                                                                                   \
    const OlmFieldInfo& Type::Field(size_t index) {                                     \
        size_t n = 0;                                                                   \
        return Rows<Type>(n)[index].info;                                               \
    }                                                                                   \
    std::string& Type::Value(size_t index) {                                            \
        size_t n = 0;                                                                   \
        return this->*(Rows<Type>(n)[index].member);                                    \
    }                                                                                   \
    const std::string& Type::Value(size_t index) const {                                \
        size_t n = 0;                                                                   \
        return this->*(Rows<Type>(n)[index].member);                                    \
    }                                                                                   \
    std::string* Type::FieldOfElement(const std::string& element, OlmValueForm* form) { \
        size_t n = 0;                                                                   \
        const FieldRow<Type>* rows = Rows<Type>(n);                                     \
        for (size_t i = 0; i < n; ++i) {                                                \
            if (rows[i].info.element[0] != '\0' && element == rows[i].info.element) {   \
                if (form) *form = rows[i].info.form;                                    \
                return &(this->*(rows[i].member));                                      \
            }                                                                           \
        }                                                                               \
        return nullptr;                                                                 \
    }

OLM_DEFINE_RECORD(CALENDAR_DETAILS)
OLM_DEFINE_RECORD(TASK_DETAILS)
OLM_DEFINE_RECORD(NOTE_DETAILS)
OLM_DEFINE_RECORD(CNT_DETAILS)
