#include "platform/pst/messaging/attachment.h"

#include "platform/mapi/tags.h"

namespace pst::messaging {

using namespace mapi;
using namespace mapi::tags;

std::vector<PropTag> AttachmentTableTemplateColumns() {
    return {PR_ATTACH_SIZE, PR_ATTACH_FILENAME, PR_ATTACH_METHOD, PR_RENDERING_POSITION};
}

std::vector<PropTag> AttachmentTableColumns() {
    return {PR_ATTACH_SIZE,          PR_ATTACH_FILENAME, PR_ATTACH_METHOD, PR_RENDERING_POSITION,
            PR_ATTACH_LONG_FILENAME, PR_ATTACH_MIME_TAG, PR_ATTACH_NUM,    PR_ATTACHMENT_HIDDEN};
}

}  // namespace pst::messaging
