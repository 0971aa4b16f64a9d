// Attachments: the attachment table (subnode 0x671) and the attachment objects.
#pragma once

#include <vector>

#include "platform/mapi/property.h"

namespace pst::messaging {

std::vector<mapi::PropTag> AttachmentTableColumns();

}  // namespace pst::messaging
