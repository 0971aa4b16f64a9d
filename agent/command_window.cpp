#include "agent/command_window.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/core/paths.h"
#include "platform/core/text_case.h"

namespace agent {

std::array<uint8_t, agentrec::AGENT_STORE_SIZE_REPLY::kSize> StoreSizeReply(const std::string& pstPath) {
    agentrec::AGENT_STORE_SIZE_REPLY reply;
    reply.size = outlook::GetFileSizeByName(pstPath);
    return reply.Encode();
}

CCorvantisDlg::CCorvantisDlg(std::filesystem::path exchangeFolder, ReplySender sendReply)
    : exchangeFolder_(exchangeFolder), handler_(std::move(exchangeFolder)), sendReply_(std::move(sendReply)) {
    exchangeFd_ = ::open(exchangeFolder_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

CCorvantisDlg::~CCorvantisDlg() {
    if (exchangeFd_ >= 0) ::close(exchangeFd_);
}

void CCorvantisDlg::SendAgentReply(uint32_t code, const uint8_t* data, uint32_t size) {
    if (sendReply_) sendReply_(code, data, size);
}

std::unique_ptr<PREPARED_WRITE> CCorvantisDlg::Prepare(uint32_t code, const uint8_t* data, uint32_t size) const {
    using namespace agentrec;
    if (code != AGENT_CMD_WRITE_ITEM || size != AGENT_WRITE_ITEM_REQUEST::kSize) return nullptr;
    auto r = AGENT_WRITE_ITEM_REQUEST::Decode(data);
    return CTobrinOutlookHandler::PrepareWrite(exchangeFolder_, r.workingFolder, exchangeFd_);
}

int32_t CCorvantisDlg::OnCopyData(uint32_t code, const uint8_t* data, uint32_t size, PREPARED_WRITE* prepared) {
    using namespace agentrec;
    if (code == AGENT_CMD_OPEN_STORE && size == AGENT_OPEN_STORE_REQUEST::kSize) {
        request_ = AGENT_OPEN_STORE_REQUEST::Decode(data);
        return OnCreateStore();
    }
    if (code == AGENT_CMD_SELECT_FOLDER && size == AGENT_SELECT_FOLDER_REQUEST::kSize) {
        auto r = AGENT_SELECT_FOLDER_REQUEST::Decode(data);
        return handler_.SelectFolder(r.folderPath, currentTarget_, r.kind, request_.flag);
    }
    if (code == AGENT_CMD_WRITE_ITEM && size == AGENT_WRITE_ITEM_REQUEST::kSize) {
        auto r = AGENT_WRITE_ITEM_REQUEST::Decode(data);
        handler_.saveAsCode = r.saveAsCode;
        int32_t answer = handler_.WriteItem(currentTarget_, r.workingFolder, r.target, prepared) ? 1 : 0;
        currentTarget_.Save();
        if (!handler_.ItemNote().empty()) {
            AGENT_ITEM_NOTE_REPLY note;
            note.text = handler_.ItemNote();
            auto bytes = note.Encode();
            SendAgentReply(AGENT_REPLY_ITEM_NOTE, bytes.data(), uint32_t(bytes.size()));
        }
        if (!handler_.PstPath().empty()) {
            if (deferStoreSize_) {
                const auto& backend = handler_.Store().Backend();
                storeSizeDue_ = backend ? backend->FileSize() : 0;
            } else {
                auto bytes = StoreSizeReply(handler_.PstPath());
                SendAgentReply(AGENT_REPLY_STORE_SIZE, bytes.data(), uint32_t(bytes.size()));
            }
        }
        return answer;
    }
    return 0;
}

int32_t CCorvantisDlg::OnCreateStore() {
    // The folder travels in the system's "\" form (a "/" form is taken as well).
    std::string folder = mm::BackslashToSlash(request_.targetFolder);
    std::string file = request_.storeFileName;
    if (folder.empty() || file.empty()) {
        // Default store: the private scratch store, its top as the target folder. No reply.
        if (!handler_.CreateOrOpenStore("")) return 0;
        return handler_.SelectFolder("", currentTarget_, 0, 0);
    }
    // The store is named by the file name alone; a name that would lead out of the folder
    // is refused.
    if (file.find_first_of("/\\") != std::string::npos || file == "." || file == "..") return 0;
    file = mm::AsciiUpper(file);
    if (file.find(".PST") == std::string::npos) file += ".pst";
    if (folder.back() != '/') folder += '/';
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return 0;

    int opened = handler_.CreateOrOpenStore(folder + file);
    agentrec::AGENT_STORE_OPENED_REPLY reply;
    reply.pstPath = mm::SlashToBackslash(handler_.PstPath());
    reply.displayName = handler_.DisplayName();
    auto bytes = reply.Encode();
    SendAgentReply(agentrec::AGENT_REPLY_STORE_OPENED, bytes.data(), uint32_t(bytes.size()));
    return opened ? 1 : 0;
}

void CCorvantisDlg::OnClose() { handler_.CloseSession(); }

}  // namespace agent
