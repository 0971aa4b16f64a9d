// Messages into a PST store, the import of the next message overlapping the write of this one.
//
// Each message is imported the way a save imports it (items::ImportEml, its size as
// PR_MESSAGE_SIZE) and added to one folder of the store. With the overlap on, the
// next messages are read and imported on a second thread while these are written;
// the items are added on the caller's thread in the order the messages came, so the
// store is the same one the serial loop writes, and it stays committed after every
// item (a process killed midway leaves the items written so far, nothing half).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/pst/pst_writer.h"

namespace overlap {

// Puts the next message's bytes into RAW; false at the end. With the overlap it is called on the
// worker thread (never twice at once), so the reading overlaps the writing too.
using NextMessage = std::function<bool(std::string& raw)>;

struct StoreImportCounts {
    uint64_t written = 0;
    uint64_t unreadable = 0;  // the import threw: nothing was added for the message
};

// Imports every message NEXT gives into FOLDER of WRITER. False (ERROR says why) when the store
// refused an item; the items before it stay written.
bool ImportMessagesToStore(const NextMessage& next, pst::PstWriter& writer, pst::FolderId folder, bool overlap,
                           StoreImportCounts* counts, std::string* error);

}  // namespace overlap
