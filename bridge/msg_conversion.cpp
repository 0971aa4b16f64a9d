#include "bridge/msg_conversion.h"

#include <filesystem>

#include "bridge/office_session.h"
#include "platform/items/render.h"
#include "platform/msg/msg_file.h"

namespace bridge {

namespace {
constexpr uint64_t kContentsInFileFrom = 1 << 20;
}  // namespace

bool ConvertMsg(const std::string& msgPath, int option, const std::string& destination, std::string* error) {
    items::DocumentFormat format;
    switch (option) {
        case kConvertPdf: format = items::DocumentFormat::Pdf; break;
        case kConvertDoc: format = items::DocumentFormat::Doc; break;
        case kConvertDocx: format = items::DocumentFormat::Docx; break;
        default: return true;
    }
    if (msgPath.empty() || destination.empty()) {
        if (error) *error = "no MSG file or no destination given";
        return false;
    }
    // The document shows the body and the attachments' names: big contents stay in the file
    // (read only for a picture the body shows).
    auto item = msg::ReadMsg(msgPath, error, kContentsInFileFrom);
    if (!item) return false;
    return items::SaveItemAsDocument(*item, std::filesystem::path(destination), format, Office(), error);
}

}  // namespace bridge
