// The selected-items save of a parser: the target folders of the chosen rows, and each
// row cut out of its source again and handed to the message save.
#include "engine/selected_items.h"

#include "engine/pst_parser.h"
#include "mailbox/mbox_reader.h"
#include "platform/core/paths.h"

void SELECTED_ITEMS::Clear() {
    m_listSources.clear();
    m_listPaths.clear();
    m_listStarts.clear();
    m_listEnds.clear();
    m_listExtras.clear();
}

void SELECTED_ITEMS::Add(const std::string& source, const std::string& path, int64_t start, int64_t end,
                         int64_t extra) {
    m_listSources.push_back(source);
    m_listPaths.push_back(path);
    m_listStarts.push_back(start);
    m_listEnds.push_back(end);
    m_listExtras.push_back(extra);
}

int OutputTypeOfSaveAsCode(int saveAsCode) {
    switch (saveAsCode) {
        case SAVE_AS_MSG: return OUTPUT_MSG;
        case SAVE_AS_EML: return OUTPUT_EML;
        case SAVE_AS_TXT: return OUTPUT_TXT;
        case SAVE_AS_RTF: return OUTPUT_RTF;
        case SAVE_AS_PDF: return OUTPUT_PDF;
        case SAVE_AS_HTML: return OUTPUT_HTML;
        case SAVE_AS_MHTML: return OUTPUT_MHTML;
        case SAVE_AS_DOC: return OUTPUT_DOC;
        case SAVE_AS_DOCX: return OUTPUT_DOCX;
        default: return 0;
    }
}

std::string SelectedItemTargetFolder(const std::string& path) {
    size_t cut = path.find_last_of("\\/");
    if (cut == std::string::npos) return {};
    std::string folder = path.substr(0, cut);
    std::string out;
    size_t pos = 0;
    while (pos <= folder.size()) {
        size_t next = folder.find_first_of("\\/", pos);
        if (next == std::string::npos) next = folder.size();
        std::string level = folder.substr(pos, next - pos);
        if (!level.empty()) out += SanitizeName(level) + "\\";
        pos = next + 1;
    }
    return out;
}

void CHalcinePstParser::CreateSelectedItemFolders() {
    const SELECTED_ITEMS* sel = m_pServices ? m_pServices->m_pSelectedItems : nullptr;
    if (!sel) return;
    std::vector<std::string> made;
    for (const std::string& path : sel->m_listPaths) {
        std::string target = SelectedItemTargetFolder(path);
        bool seen = false;
        for (const std::string& m : made) seen = seen || m == target;
        if (seen) continue;
        made.push_back(target);
        CreateTargetFolderPath(target, SourceFileName(path));
    }
}

void CHalcinePstParser::SaveSelectedItems() {
    const SELECTED_ITEMS* sel = m_pServices ? m_pServices->m_pSelectedItems : nullptr;
    if (!sel) return;
    // The distinct paths in order of first appearance; each one's rows in list order.
    std::vector<std::string> paths;
    for (const std::string& p : sel->m_listPaths) {
        bool seen = false;
        for (const std::string& q : paths) seen = seen || q == p;
        if (!seen) paths.push_back(p);
    }
    m_nFolderItem = 0;
    m_nSelectionCount = 0;
    for (const std::string& path : paths) {
        for (size_t i = 0; i < sel->Rows(); ++i) {
            if (StopRequested()) return;
            if (sel->m_listPaths[i] != path) continue;
            std::string target = SelectedItemTargetFolder(path);
            m_strCurrentFolder = target;
            m_strTargetSubFolder = mm::BackslashToSlash(target);
            SaveSelectedItem(sel->m_listSources[i], sel->m_listStarts[i], sel->m_listEnds[i],
                             i < sel->m_listExtras.size() ? sel->m_listExtras[i] : 0);
        }
    }
    m_nSelectionCount = 0;
}

void CHalcinePstParser::SaveSelectedItem(const std::string& source, int64_t start, int64_t end, int64_t extra) {
    try {
        CMboxReader reader;
        reader.m_pPump = &m_readerPump;
        reader.m_pSaver = this;
        const int before = m_nSaved + m_nFailed;
        reader.ExtractItem(0, start, end, source, std::string());
        CollectItemInFlight();  // counted now, so that an item read and not saved shows
        if (m_nSaved + m_nFailed == before && !m_bStopped)
            ItemFailed("the message could not be read again from " + source);
    } catch (...) {
        ItemFailed("the message could not be read again from " + source);
    }
}
