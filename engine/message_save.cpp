// The message save: every message the reader cuts out of a checked folder arrives
// here as a temporary EML file; the filters decide whether it is saved, and the
// route's item saver writes it.
#include "engine/pst_parser.h"
#include "mailbox/item_fields.h"
#include "mailbox/mbox_reader.h"

void CHalcinePstParser::SaveMessage(CMboxReader& reader, const std::string& emlPath, bool& kept) {
    // The reader already refused pieces without header fields; every message that
    // arrives here is a message and stays one.
    kept = true;
    // Stop takes effect at the item boundary.
    if (StopRequested()) return;
    ++m_nMessagesSeen;

    // The fields are read when a filter needs them or the item goes to the agent; the
    // direct routes copy the message as it is.
    const CDlgSaving2Data* f = m_pFilterPage;
    bool filtering = f && !(m_pServices && m_pServices->m_bSavingFromFind) &&
                     (f->m_filterFrom.m_nMode != TEXT_FILTER::All || f->m_filterTo.m_nMode != TEXT_FILTER::All ||
                      f->m_filterSubject.m_nMode != TEXT_FILTER::All ||
                      f->m_filterItemType.m_nMode != ITEM_TYPE_FILTER::All ||
                      f->m_filterDateRange.m_nMode != DATE_RANGE_FILTER::SaveAll);
    bool needed = filtering || m_settings.m_bRoute || m_settings.m_nTargetKind == TARGET_KIND_IMAP_SERVER;
    ItemFields fields;
    if (!emlPath.empty() && needed) {
        const std::string* bytes = reader.HandedMessage(emlPath);
        fields = bytes ? ReadItemFields(std::string_view(*bytes)) : ReadItemFields(emlPath);
    }
    // A message without a usable Date has no sent time: the item's date stays 0 and the
    // item keeps the times its own headers give.
    mapi::FileTime date = fields.dateValid ? mapi::FileTime::FromUnix(fields.dateUnix) : mapi::FileTime{0};
    m_itemDetails.date = date.ticks;
    m_itemDetails.subject = fields.subject;

    if (filtering) {
        COleDateTimeValue when = fields.dateValid ? FileTimeToLocalText(date)
                                                  : COleDateTimeValue(0, COleDateTimeValue::invalid);
        if (!PassesSaveFilters(m_pFilterPage, fields.from, fields.to, fields.subject, when, std::string())) return;
    }

    ++m_nSelectionCount;
    ++m_nFolderItem;
    ++reader.m_nSavedCount;
    if (m_pServices && m_pServices->m_pPump)
        m_pServices->m_pPump->SetProgressText("Saving Item(s) " + std::to_string(reader.m_nSavedCount) + " ");

    if (!m_strFailEveryItem.empty()) {
        ItemFailed(m_strFailEveryItem);
        return;
    }
    if (emlPath.empty()) {
        ItemFailed("the message could not be cut out of the mailbox (temporary file not written)");
        return;
    }
    bool ok = (m_settings.m_nTargetKind == TARGET_KIND_IMAP_SERVER || m_settings.m_bRoute)
                  ? SaveItemThroughAgent(emlPath, {})
                  : SaveItemDirect(emlPath);
    if (ok && !ItemsPending() && !m_uploadInFlight.active)
        ++m_nSaved;  // an item in flight is counted when its answer comes
}
