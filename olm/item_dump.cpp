#include "olm/item_dump.h"

namespace olm {

namespace {

std::string Escape(const std::string& v) {
    std::string out;
    for (char c : v) {
        if (c == '\r') out += "\\r";
        else if (c == '\n') out += "\\n";
        else if (c == '\t') out += "\\t";
        else if (c == '\\') out += "\\\\";
        else out += c;
    }
    return out;
}

void DumpNode(const COlmArchiveConverter& c, const COlmMemoryTree& tree, OlmNode node, int depth, std::string& out) {
    const auto& n = tree.At(node);
    out += std::string(size_t(depth) * 2, ' ') + n.label + " [image " + std::to_string(n.image) + "]" +
           (n.checked ? " [x]" : " [ ]");
    if (const GetFolderItemInfo* info = c.FindFolderInfo(node)) {
        size_t attachments = 0;
        for (int f : info->attachmentFlags) attachments += f != 0;
        out += " entries " + std::to_string(info->entryReferences.size()) + ", items " +
               std::to_string(info->entryReferences.size() - attachments) + ", attachments " +
               std::to_string(attachments);
    }
    out += "\n";
    for (OlmNode ch : tree.Children(node)) DumpNode(c, tree, ch, depth + 1, out);
}

template <typename R>
void DumpRecords(const char* title, const std::vector<R>& list, std::string& out) {
    for (size_t i = 0; i < list.size(); ++i) {
        out += std::string(title) + " " + std::to_string(i + 1) + "\n";
        for (size_t f = 0; f < R::FieldCount(); ++f) {
            if (!list[i].Value(f).empty())
                out += std::string("  ") + R::Field(f).field + ": " + Escape(list[i].Value(f)) + "\n";
        }
    }
}

}  // namespace

std::string DumpTree(const COlmArchiveConverter& converter, const COlmMemoryTree& tree) {
    std::string out;
    for (OlmNode root : tree.Children(0)) DumpNode(converter, tree, root, 0, out);
    return out;
}

std::string DumpParsedItem(const COlmItemParser& p) {
    std::string out;
    switch (p.m_nItemKind) {
        case OLM_KIND_CONTACTS: DumpRecords("contact", p.m_listContacts, out); return out;
        case OLM_KIND_CALENDAR: DumpRecords("appointment", p.m_listCalendar, out); return out;
        case OLM_KIND_TASKS: DumpRecords("task", p.m_listTasks, out); return out;
        case OLM_KIND_NOTES: DumpRecords("note", p.m_listNotes, out); return out;
        default: break;
    }
    const std::pair<const char*, const std::string*> fields[] = {
        {"From", &p.m_strFrom},
        {"To", &p.m_strTo},
        {"CC", &p.m_strCC},
        {"BCC", &p.m_strBCC},
        {"Subject", &p.m_strSubject},
        {"ThreadTopic", &p.m_strThreadTopic},
        {"ReceivedTime", &p.m_strReceivedTime},
        {"SentTime", &p.m_strSentTime},
        {"ModDate", &p.m_strModDate},
        {"IsRead", &p.m_strIsRead},
        {"Priority", &p.m_strPriority},
        {"FlagStatus", &p.m_strFlagStatus},
        {"HasHTML", &p.m_strHasHTML},
        {"HasRichText", &p.m_strHasRichText},
        {"Body", &p.m_strBody},
        {"HTMLBody", &p.m_strHTMLBody},
        {"AttachmentList", &p.m_strAttachmentList},
        {"StartDateTime", &p.m_strStartDateTime},
        {"DueDateTime", &p.m_strDueDateTime},
        {"CompletedDateTime", &p.m_strCompletedDateTime},
        {"ReminderDateTime", &p.m_strReminderDateTime},
        {"MessageID", &p.m_strMessageId},
        {"Sender", &p.m_strSender},
    };
    out += "message\n";
    for (const auto& f : fields) {
        if (!f.second->empty()) out += std::string("  ") + f.first + ": " + Escape(*f.second) + "\n";
    }
    return out;
}

OlmNode FindTreePath(const COlmMemoryTree& tree, const std::string& path) {
    OlmNode node = 0;
    size_t start = 0;
    while (start < path.size()) {
        size_t end = path.find_first_of("/\\", start);
        if (end == std::string::npos) end = path.size();
        std::string label = path.substr(start, end - start);
        start = end + 1;
        if (label.empty()) continue;
        node = tree.FindChild(node, label);
        if (node == 0) return 0;
    }
    return node;
}

}  // namespace olm
