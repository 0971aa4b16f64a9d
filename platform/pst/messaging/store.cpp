#include "platform/pst/messaging/store.h"

#include <algorithm>
#include <random>

#include "platform/core/utf16.h"
#include "platform/mapi/tags.h"
#include "platform/pst/messaging/attachment.h"
#include "platform/pst/messaging/recipient.h"
#include "platform/pst/ndb/node_id.h"

namespace pst::messaging {

using namespace mapi;
using namespace mapi::tags;
using namespace ndb;

namespace {
constexpr PropTag PR_IPM_SUBTREE_ENTRYID = MakeTag(0x35E0, PT_BINARY);
constexpr PropTag PR_IPM_OUTBOX_ENTRYID = MakeTag(0x35E2, PT_BINARY);
constexpr PropTag PR_IPM_WASTEBASKET_ENTRYID = MakeTag(0x35E3, PT_BINARY);
constexpr PropTag PR_IPM_SENTMAIL_ENTRYID = MakeTag(0x35E4, PT_BINARY);
constexpr PropTag PR_COMMON_VIEWS_ENTRYID = MakeTag(0x35E6, PT_BINARY);
constexpr PropTag PR_FINDER_ENTRYID = MakeTag(0x35E7, PT_BINARY);
constexpr PropTag PR_VALID_FOLDER_MASK = MakeTag(0x35DF, PT_LONG);
constexpr PropTag PR_IPM_APPOINTMENT_ENTRYID = MakeTag(0x36D0, PT_BINARY);
constexpr PropTag PR_IPM_CONTACT_ENTRYID = MakeTag(0x36D1, PT_BINARY);
constexpr PropTag PR_IPM_JOURNAL_ENTRYID = MakeTag(0x36D2, PT_BINARY);
constexpr PropTag PR_IPM_NOTE_ENTRYID = MakeTag(0x36D3, PT_BINARY);
constexpr PropTag PR_IPM_TASK_ENTRYID = MakeTag(0x36D4, PT_BINARY);
constexpr PropTag PR_IPM_DRAFTS_ENTRYID = MakeTag(0x36D7, PT_BINARY);
constexpr PropTag PR_ADDITIONAL_REN_ENTRYIDS = MakeTag(0x36D8, PT_MV_BINARY);
constexpr PropTag PR_COMMENT = MakeTag(0x3004, PT_UNICODE);
constexpr PropTag PR_PST_PASSWORD = MakeTag(0x67FF, PT_LONG);
constexpr uint32_t kReceiveFolderTable = 0x62B;
constexpr uint32_t kOutgoingQueueTable = 0x64C;

constexpr int32_t FOLDER_IPM_SUBTREE_VALID = 0x01;
constexpr int32_t FOLDER_IPM_INBOX_VALID = 0x02;
constexpr int32_t FOLDER_IPM_OUTBOX_VALID = 0x04;
constexpr int32_t FOLDER_IPM_WASTEBASKET_VALID = 0x08;
constexpr int32_t FOLDER_IPM_SENTMAIL_VALID = 0x10;
constexpr int32_t FOLDER_COMMON_VIEWS_VALID = 0x40;
constexpr int32_t FOLDER_FINDER_VALID = 0x80;

}  // namespace

Binary Store::EntryId(uint32_t nid) const {
    Binary b(24, 0);
    std::copy(recordKey_.begin(), recordKey_.end(), b.begin() + 4);
    Put32(b.data() + 20, nid);
    return b;
}

uint32_t Store::RootFolder() const { return NID_ROOT_FOLDER; }

const Folder* Store::GetFolder(uint32_t nid) const {
    auto it = folders_.find(nid);
    return it == folders_.end() ? nullptr : it->second.get();
}

std::optional<uint32_t> Store::NamedStandardFolder(const std::string& key) const {
    auto it = standard_.find(key);
    if (it == standard_.end()) return std::nullopt;
    return it->second;
}

Folder& Store::NewFolder(uint32_t nid, uint32_t parent, const std::string& name, const std::string& containerClass) {
    auto f = std::make_unique<Folder>();
    f->nid = nid;
    f->parent = parent;
    f->name = name;
    f->containerClass = containerClass;
    f->MakeTables();
    Folder& ref = *f;
    folders_[nid] = std::move(f);
    if (parent != nid) {
        Folder& p = *folders_[parent];
        bool hadChildren = !p.children.empty();
        p.children.push_back(nid);
        // The caller has made sure the parent's hierarchy table can be read.
        p.Hierarchy(db_)->SetRow(db_, nid, ref.Properties());
        p.hierarchyDirty = true;
        if (!hadChildren) {
            p.pcDirty = true;
            RefreshParentRow(p);
        }
    }
    return ref;
}

bool Store::RefreshParentRow(Folder& f) {
    if (f.parent == f.nid) return true;
    auto it = folders_.find(f.parent);
    if (it == folders_.end()) return true;
    Folder& p = *it->second;
    ltp::TableContext* table = p.Hierarchy(db_);
    if (!table) return false;
    // A stored folder's row keeps the cells this writer does not manage.
    bool ok = f.stored && table->HasRow(f.nid) ? table->UpdateRow(db_, f.nid, f.Counts())
                                               : table->SetRow(db_, f.nid, f.Properties());
    p.hierarchyDirty = true;
    return ok;
}

bool Store::Usable(std::string* err) const {
    if (closed_ || db_.Failed()) {
        if (err) *err = "the store is closed";
        return false;
    }
    return true;
}

bool Store::Create(const std::string& path, const std::string& displayName, bool standardFolders, std::string* err,
                   const std::vector<StandardFolderSpec>* folderList) {
    if (!db_.Create(path, err)) return false;
    displayName_ = displayName;
    if (!recordKeyGiven_) {
        std::random_device rd;
        for (auto& b : recordKey_) b = uint8_t(rd());
    }

    NewFolder(NID_ROOT_FOLDER, NID_ROOT_FOLDER, "", "");
    ipmSubtree_ = db_.AllocateNid(NID_TYPE_NORMAL_FOLDER);
    NewFolder(ipmSubtree_, NID_ROOT_FOLDER, "Top of Outlook data file", "");
    searchRoot_ = db_.AllocateNid(NID_TYPE_NORMAL_FOLDER);
    NewFolder(searchRoot_, NID_ROOT_FOLDER, "Search Root", "");
    auto addDeleted = [&](const std::string& name) {
        deletedItems_ = db_.AllocateNid(NID_TYPE_NORMAL_FOLDER);
        Folder& deleted = NewFolder(deletedItems_, ipmSubtree_, name, "");
        deleted.extra.SetString(PR_COMMENT, "Deleted Items folder");
        standard_["DeletedItems"] = deletedItems_;
    };
    bool deletedListed = false;
    if (folderList)
        for (const auto& s : *folderList) deletedListed = deletedListed || s.key == "DeletedItems";
    if (!deletedListed) addDeleted("Deleted Items");
    commonViews_ = db_.AllocateNid(NID_TYPE_NORMAL_FOLDER);
    NewFolder(commonViews_, NID_ROOT_FOLDER, "IPM_COMMON_VIEWS", "");

    std::vector<StandardFolderSpec> defaults;
    if (standardFolders && !folderList)
        defaults = {{"Inbox", "Inbox", "IPF.Note"},
                    {"Outbox", "Outbox", "IPF.Note"},
                    {"SentItems", "Sent Items", "IPF.Note"},
                    {"Drafts", "Drafts", "IPF.Note"},
                    {"Calendar", "Calendar", "IPF.Appointment"},
                    {"Contacts", "Contacts", "IPF.Contact"},
                    {"Journal", "Journal", "IPF.Journal"},
                    {"Notes", "Notes", "IPF.StickyNote"},
                    {"Tasks", "Tasks", "IPF.Task"},
                    {"JunkEmail", "Junk E-mail", "IPF.Note"}};
    const std::vector<StandardFolderSpec>& list = folderList ? *folderList : defaults;
    for (const auto& s : list) {
        if (s.key == "DeletedItems") {
            addDeleted(s.name);
            continue;
        }
        uint32_t nid = db_.AllocateNid(NID_TYPE_NORMAL_FOLDER);
        NewFolder(nid, ipmSubtree_, s.name, s.containerClass);
        standard_[s.key] = nid;
    }
    // Where Outlook looks for the special folders: the root folder and the Inbox.
    if (auto inbox = NamedStandardFolder("Inbox")) {
        PropertyBag ids;
        auto entry = [&](PropTag tag, const char* key) {
            if (auto nid = NamedStandardFolder(key)) ids.SetBinary(tag, EntryId(*nid));
        };
        entry(PR_IPM_APPOINTMENT_ENTRYID, "Calendar");
        entry(PR_IPM_CONTACT_ENTRYID, "Contacts");
        entry(PR_IPM_JOURNAL_ENTRYID, "Journal");
        entry(PR_IPM_NOTE_ENTRYID, "Notes");
        entry(PR_IPM_TASK_ENTRYID, "Tasks");
        entry(PR_IPM_DRAFTS_ENTRYID, "Drafts");
        if (auto junk = NamedStandardFolder("JunkEmail"))
            ids.Set(PR_ADDITIONAL_REN_ENTRYIDS,
                    std::vector<Binary>{Binary(), Binary(), Binary(), Binary(), EntryId(*junk)});
        for (uint32_t nid : {uint32_t(NID_ROOT_FOLDER), *inbox}) {
            Folder& f = *folders_[nid];
            for (const auto& [id, p] : ids.Tagged()) f.extra.Set(MakeTag(id, p.type), p.value);
            f.pcDirty = true;
        }
    }
    if (!WriteFixedNodes() || !WriteMessageStore() || !CommitAll(err)) {
        if (err && err->empty()) *err = "cannot write the new store: " + db_.Error();
        return false;
    }
    return true;
}

bool Store::WriteFixedNodes() {
    // Table templates: empty tables with the standard columns.
    struct Template {
        uint32_t nid;
        std::vector<PropTag> cols;
    } templates[] = {
        {NID_HIERARCHY_TABLE_TEMPLATE, HierarchyTableColumns()},
        {NID_CONTENTS_TABLE_TEMPLATE, ContentsTableColumns()},
        {NID_ASSOC_CONTENTS_TABLE_TEMPLATE, AssocContentsTableColumns()},
        {NID_SEARCH_CONTENTS_TABLE_TEMPLATE, SearchContentsTableColumns()},
        {NID_ATTACHMENT_TABLE, AttachmentTableTemplateColumns()},
        {NID_RECIPIENT_TABLE, RecipientTableTemplateColumns()},
        {kOutgoingQueueTable, {MakeTag(0x0E14, PT_LONG), MakeTag(0x0E10, PT_LONG), PR_CLIENT_SUBMIT_TIME}}};
    for (auto& t : templates) {
        ltp::TableContext table(t.cols);
        uint64_t data = 0, sub = 0;
        if (!table.Commit(db_, &data, &sub)) return false;
        db_.SetNode({t.nid, data, sub, 0});
    }
    // The receive folder table names where new mail goes: the Inbox, else the root.
    {
        ltp::TableContext receive({PR_MESSAGE_CLASS, MakeTag(0x6605, PT_LONG)});
        PropertyBag row;
        row.SetString(PR_MESSAGE_CLASS, "");
        row.SetInt(MakeTag(0x6605, PT_LONG), int32_t(NamedStandardFolder("Inbox").value_or(NID_ROOT_FOLDER)));
        if (!receive.SetRow(db_, 1, row)) return false;
        uint64_t data = 0, sub = 0;
        if (!receive.Commit(db_, &data, &sub)) return false;
        db_.SetNode({kReceiveFolderTable, data, sub, 0});
    }
    // Search management nodes start out empty.
    for (uint32_t nid : {NID_SEARCH_MANAGEMENT_QUEUE, NID_SEARCH_ACTIVITY_LIST, NID_SEARCH_DOMAIN_OBJECT})
        db_.SetNode({nid, 0, 0, 0});
    return !db_.Failed();
}

bool Store::WriteMessageStore() {
    ltp::PropMap props;
    auto put = [&](PropTag tag, Value v) { props[TagId(tag)] = Property{TagType(tag), std::move(v)}; };
    put(PR_RECORD_KEY, Binary(recordKey_.begin(), recordKey_.end()));
    put(PR_DISPLAY_NAME, displayName_);
    put(PR_IPM_SUBTREE_ENTRYID, EntryId(ipmSubtree_));
    put(PR_IPM_WASTEBASKET_ENTRYID, EntryId(deletedItems_));
    put(PR_FINDER_ENTRYID, EntryId(searchRoot_));
    put(PR_COMMON_VIEWS_ENTRYID, EntryId(commonViews_));
    int32_t mask = FOLDER_IPM_SUBTREE_VALID | FOLDER_IPM_WASTEBASKET_VALID | FOLDER_FINDER_VALID |
                   FOLDER_COMMON_VIEWS_VALID;
    if (auto o = NamedStandardFolder("Outbox")) {
        put(PR_IPM_OUTBOX_ENTRYID, EntryId(*o));
        mask |= FOLDER_IPM_OUTBOX_VALID;
    }
    if (auto s = NamedStandardFolder("SentItems")) {
        put(PR_IPM_SENTMAIL_ENTRYID, EntryId(*s));
        mask |= FOLDER_IPM_SENTMAIL_VALID;
    }
    if (NamedStandardFolder("Inbox")) mask |= FOLDER_IPM_INBOX_VALID;
    put(PR_VALID_FOLDER_MASK, mask);
    put(PR_PST_PASSWORD, int32_t(0));
    put(MakeTag(0x0E38, PT_LONG), int32_t(0));
    put(MakeTag(0x6633, PT_BOOLEAN), true);
    uint64_t data = storePc_.Write(db_, props, storeSubnodes_);
    if (!data) return false;
    uint64_t sub = storeSubnodes_.Commit(db_);
    db_.SetNode({NID_MESSAGE_STORE, data, sub, 0});
    return !db_.Failed();
}

bool Store::CommitAll(std::string* err) {
    bool ok = names_.Commit(db_);
    for (auto& [nid, f] : folders_)
        if (ok) ok = f->Commit(db_);
    if (ok) ok = db_.Commit();
    if (!ok && err) *err = "cannot write to the store: " + db_.Error();
    return ok;
}

std::optional<uint32_t> Store::CreateFolder(uint32_t parent, const std::string& name, const std::string& containerClass,
                                            std::string* err) {
    if (!Usable(err)) return std::nullopt;
    if (!folders_.count(parent)) {
        if (err) *err = "no such parent folder";
        return std::nullopt;
    }
    Folder& p = *folders_[parent];
    if (!p.Hierarchy(db_) || (p.children.empty() && p.parent != p.nid && !folders_[p.parent]->Hierarchy(db_))) {
        if (err) *err = "cannot read the folder's tables in the store";
        return std::nullopt;
    }
    uint32_t nid = db_.AllocateNid(NID_TYPE_NORMAL_FOLDER);
    NewFolder(nid, parent, name, containerClass);
    if (!CommitAll(err)) return std::nullopt;
    return nid;
}

bool Store::AddMessage(uint32_t folderNid, const Message& m, bool associated, std::string* err) {
    if (!Usable(err)) return false;
    auto it = folders_.find(folderNid);
    if (it == folders_.end()) {
        if (err) *err = "no such folder";
        return false;
    }
    Folder& f = *it->second;
    ltp::TableContext* table = associated ? f.Assoc(db_) : f.Contents(db_);
    if (!table || (f.parent != f.nid && !folders_[f.parent]->Hierarchy(db_))) {
        if (err) *err = "cannot read the folder's tables in the store";
        return false;
    }
    uint32_t nid = db_.AllocateNid(associated ? NID_TYPE_ASSOC_MESSAGE : NID_TYPE_NORMAL_MESSAGE);
    MessageWriter writer(db_, names_, &eightBitText_);
    NodeRef ref;
    MessageSummary summary;
    db_.SetAppendBlocks(true);
    bool written = writer.Write(m, &ref, &summary);
    db_.SetAppendBlocks(false);
    if (!written) {
        if (err) *err = "cannot write the message: " + db_.Error();
        return false;
    }
    db_.SetNode({nid, ref.bidData, ref.bidSub, folderNid});
    PropertyBag row = ContentsRow(m, summary, *table);
    table->SetRow(db_, nid, row);
    if (associated) {
        f.assocDirty = true;
        ++f.assocCount;
    } else {
        f.contentsDirty = true;
        ++f.contentCount;
        if (!summary.read) ++f.unreadCount;
    }
    f.pcDirty = true;
    RefreshParentRow(f);
    return CommitAll(err);
}

std::vector<uint32_t> Store::MessageIds(uint32_t folderNid) {
    std::vector<uint32_t> ids;
    auto it = folders_.find(folderNid);
    if (it == folders_.end() || closed_) return ids;
    if (ltp::TableContext* t = it->second->Contents(db_)) ids = t->RowIds();
    // Messages the node tree places in the folder count as well, listed or not.
    db_.ForEachNode([&](const NodeEntry& n) {
        if (n.nidParent == folderNid && NidTypeOf(n.nid) == NID_TYPE_NORMAL_MESSAGE) ids.push_back(n.nid);
    });
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

bool Store::DeleteMessages(uint32_t folderNid, const std::vector<uint32_t>& ids, std::string* err) {
    if (!Usable(err)) return false;
    auto it = folders_.find(folderNid);
    if (it == folders_.end()) {
        if (err) *err = "no such folder";
        return false;
    }
    Folder& f = *it->second;
    ltp::TableContext* table = f.Contents(db_);
    if (!table || (f.parent != f.nid && !folders_[f.parent]->Hierarchy(db_))) {
        if (err) *err = "cannot read the folder's tables in the store";
        return false;
    }
    // Every id must name a message of this folder before anything changes.
    std::vector<NodeEntry> nodes;
    for (uint32_t id : ids) {
        NodeEntry n;
        bool inTable = table->HasRow(id);
        bool inTree = db_.FindNode(id, &n) && n.nidParent == folderNid && NidTypeOf(id) == NID_TYPE_NORMAL_MESSAGE;
        if (!inTable && !inTree) {
            if (err) *err = "no such message in the folder";
            return false;
        }
        if (!inTree) n = NodeEntry{id, 0, 0, 0};
        nodes.push_back(n);
    }
    int32_t unread = 0;
    std::vector<uint32_t> rows;
    for (const NodeEntry& n : nodes) {
        if (table->HasRow(n.nid)) {
            rows.push_back(n.nid);
            if (!(table->LongCell(n.nid, TagId(PR_MESSAGE_FLAGS)).value_or(MSGFLAG_READ) & MSGFLAG_READ)) ++unread;
        }
        if (db_.EraseNode(n.nid)) {
            db_.FreeTree(n.bidData);
            db_.FreeTree(n.bidSub);
        }
    }
    table->DeleteRows(db_, rows);
    f.contentCount = std::max<int32_t>(0, f.contentCount - int32_t(rows.size()));
    f.unreadCount = std::max<int32_t>(0, f.unreadCount - unread);
    f.contentsDirty = true;
    f.pcDirty = true;
    RefreshParentRow(f);
    return CommitAll(err);
}

bool Store::Open(const std::string& path, std::string* err) {
    if (!db_.Open(path, err)) return false;
    auto fail = [&](const std::string& why) {
        if (err) *err = "\"" + path + "\": " + why;
        db_.Close();
        closed_ = true;
        return false;
    };
    NodeEntry storeNode;
    ltp::RawProps props;
    if (!db_.FindNode(NID_MESSAGE_STORE, &storeNode) ||
        !ltp::ReadPropertyContext(db_, storeNode.bidData, storeNode.bidSub, props))
        return fail("the message store object cannot be read");
    if (auto it = props.find(TagId(PR_DISPLAY_NAME)); it != props.end() && it->second.type == PT_UNICODE)
        displayName_ = mm::DecodeUtf16Field(it->second.bytes.data(), it->second.bytes.size());
    if (auto it = props.find(TagId(PR_RECORD_KEY)); it != props.end() && it->second.bytes.size() == 16)
        std::copy(it->second.bytes.begin(), it->second.bytes.end(), recordKey_.begin());
    auto entryNid = [&](PropTag tag) -> uint32_t {
        auto it = props.find(TagId(tag));
        if (it == props.end() || it->second.bytes.size() != 24) return 0;
        return Get32(it->second.bytes.data() + 20);
    };
    ipmSubtree_ = entryNid(PR_IPM_SUBTREE_ENTRYID);
    deletedItems_ = entryNid(PR_IPM_WASTEBASKET_ENTRYID);
    searchRoot_ = entryNid(PR_FINDER_ENTRYID);
    commonViews_ = entryNid(PR_COMMON_VIEWS_ENTRYID);

    NodeEntry namesNode;
    if (db_.FindNode(NID_NAME_TO_ID_MAP, &namesNode) && !names_.Load(db_, namesNode.bidData, namesNode.bidSub))
        return fail("the named property map cannot be read");

    std::vector<NodeEntry> folderNodes;
    db_.ForEachNode([&](const NodeEntry& n) {
        if (NidTypeOf(n.nid) == NID_TYPE_NORMAL_FOLDER) folderNodes.push_back(n);
    });
    for (const NodeEntry& n : folderNodes) {
        auto f = std::make_unique<Folder>();
        if (!f->Load(db_, n)) return fail("a folder cannot be read");
        folders_[n.nid] = std::move(f);
    }
    for (const NodeEntry& n : folderNodes) {
        if (n.nid == n.nidParent) continue;
        auto p = folders_.find(n.nidParent);
        if (p != folders_.end()) p->second->children.push_back(n.nid);
    }
    if (!folders_.count(NID_ROOT_FOLDER) || !ipmSubtree_ || !folders_.count(ipmSubtree_))
        return fail("the store has no root folder or no IPM subtree");
    for (auto [key, nid] : {std::pair<const char*, uint32_t>{"DeletedItems", deletedItems_},
                            {"Outbox", entryNid(PR_IPM_OUTBOX_ENTRYID)},
                            {"SentItems", entryNid(PR_IPM_SENTMAIL_ENTRYID)}})
        if (nid && folders_.count(nid)) standard_[key] = nid;
    // The others are named by the root folder.
    const Folder& root = *folders_[NID_ROOT_FOLDER];
    for (auto [key, id] : {std::pair<const char*, PropId>{"Calendar", TagId(PR_IPM_APPOINTMENT_ENTRYID)},
                           {"Contacts", TagId(PR_IPM_CONTACT_ENTRYID)},
                           {"Journal", TagId(PR_IPM_JOURNAL_ENTRYID)},
                           {"Notes", TagId(PR_IPM_NOTE_ENTRYID)},
                           {"Tasks", TagId(PR_IPM_TASK_ENTRYID)},
                           {"Drafts", TagId(PR_IPM_DRAFTS_ENTRYID)}}) {
        auto it = root.storedProps.find(id);
        if (it == root.storedProps.end() || it->second.bytes.size() != 24) continue;
        uint32_t nid = Get32(it->second.bytes.data() + 20);
        if (folders_.count(nid)) standard_[key] = nid;
    }
    return true;
}

bool Store::Close(std::string* err) {
    if (closed_) return true;
    closed_ = true;
    if (!db_.Close()) {
        if (err) *err = "cannot close the store: " + db_.Error();
        return false;
    }
    return true;
}

}  // namespace pst::messaging
