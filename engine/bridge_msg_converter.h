// The MSG -> PDF/DOC/DOCX route of a save over the bridge library's conversion
// export. The export runs on a helper thread while the caller's poll keeps the
// window pumping; a stop asked meanwhile takes effect when the running conversion
// ends (the office's own time-out bounds it).
#pragma once

#include "engine/save_services.h"
#include "platform/pstbridge/bridge_loader.h"

class CBridgeMsgConverter : public IMsgConverter {
public:
    explicit CBridgeMsgConverter(const CPstBridgeLoader& bridge) : m_bridge(bridge) {}
    bool ConvertMsgToOtherFormat(const std::string& msgPath, const std::string& targetPath, int formatCode,
                                 const WaitPoll& poll, std::string& error) override;
    // The office the bridge starts: the program of the setting "Program" in the section "Office"
    // (empty: the installed one) and its Python bridge.
    std::string StartProblem() override;

private:
    const CPstBridgeLoader& m_bridge;
};
