#include "platform/pst/messaging/recipient.h"

#include <algorithm>

#include "platform/mapi/tags.h"

namespace pst::messaging {

using namespace mapi;
using namespace mapi::tags;

std::vector<PropTag> RecipientTableTemplateColumns() {
    return {PR_RECIPIENT_TYPE,
            PR_RESPONSIBILITY,
            PR_RECORD_KEY,
            PR_OBJECT_TYPE,
            PR_ENTRYID,
            PR_DISPLAY_NAME,
            PR_ADDRTYPE,
            PR_EMAIL_ADDRESS,
            PR_SEARCH_KEY,
            PR_DISPLAY_TYPE,
            MakeTag(0x39FF, PT_UNICODE),
            MakeTag(0x3A40, PT_BOOLEAN)};
}

std::vector<PropTag> RecipientTableColumns(const std::vector<Recipient>& recipients) {
    std::vector<PropTag> cols = RecipientTableTemplateColumns();
    cols.push_back(PR_ROWID);
    for (const auto& r : recipients)
        for (const auto& [id, p] : r.props.Tagged()) {
            PropTag t = MakeTag(id, p.type);
            bool known = std::any_of(cols.begin(), cols.end(), [t](PropTag c) { return TagId(c) == TagId(t); });
            if (!known) cols.push_back(t);
        }
    return cols;
}

PropertyBag RecipientRow(const Recipient& r, int32_t rowId) {
    PropertyBag b = r.props;
    b.SetInt(PR_ROWID, rowId);
    if (!b.Has(TagId(PR_RECIPIENT_TYPE))) b.SetInt(PR_RECIPIENT_TYPE, MAPI_TO);
    if (!b.Has(TagId(PR_OBJECT_TYPE))) b.SetInt(PR_OBJECT_TYPE, 6);  // MAPI_MAILUSER
    if (!b.Has(TagId(PR_DISPLAY_TYPE))) b.SetInt(PR_DISPLAY_TYPE, 0);
    if (!b.Has(TagId(PR_RESPONSIBILITY))) b.SetBool(PR_RESPONSIBILITY, false);
    if (!b.Has(0x3A40)) b.SetBool(MakeTag(0x3A40, PT_BOOLEAN), false);
    if (!b.Has(0x39FF))
        if (auto n = b.GetString(TagId(PR_DISPLAY_NAME))) b.SetString(MakeTag(0x39FF, PT_UNICODE), *n);
    return b;
}

}  // namespace pst::messaging
