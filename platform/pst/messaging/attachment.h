// Attachments: the attachment table (subnode 0x671) and the attachment objects.
#pragma once

#include <vector>

#include "platform/mapi/property.h"

namespace pst::messaging {

// Columns of the attachment table template; message attachment tables add the
// file name, MIME type, number and hidden flag.
std::vector<mapi::PropTag> AttachmentTableTemplateColumns();
std::vector<mapi::PropTag> AttachmentTableColumns();

}  // namespace pst::messaging
