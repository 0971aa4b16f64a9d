// The recipient table (subnode 0x692) of a message.
#pragma once

#include <vector>

#include "platform/mapi/property.h"
#include "platform/pst/ltp/table_context.h"

namespace pst::messaging {

// Columns of every recipient table; properties the recipients carry beyond
// these are added as further columns.
// The recipient table template's columns.
std::vector<mapi::PropTag> RecipientTableTemplateColumns();
std::vector<mapi::PropTag> RecipientTableColumns(const std::vector<mapi::Recipient>& recipients);
// The recipient's properties with the row id and defaults a reader expects.
mapi::PropertyBag RecipientRow(const mapi::Recipient& r, int32_t rowId);

}  // namespace pst::messaging
