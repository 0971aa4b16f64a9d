#include "platform/overlap/store_import.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "platform/items/import_eml.h"
#include "platform/mapi/tags.h"
#include "platform/overlap/one_ahead.h"

namespace overlap {

namespace {

// The messages handed over at once: a hand-over wakes the other thread, which on a busy machine
// may wait for a core, so it is done per batch rather than per message. A batch ends after
// kBatchMessages messages or once it holds kBatchBytes (a large message is a batch alone).
constexpr size_t kBatchMessages = 64;
constexpr size_t kBatchBytes = 4u << 20;

// Messages on their way: their bytes, then their items (empty where the import failed).
struct Batch {
    std::vector<std::string> raw;
    std::vector<std::optional<mapi::Message>> items;
    size_t count = 0;
};

// Fills BATCH from NEXT; false when the source had nothing more.
bool Fill(const NextMessage& next, Batch& batch) {
    batch.count = 0;
    size_t bytes = 0;
    while (batch.count < kBatchMessages && bytes < kBatchBytes) {
        if (batch.raw.size() <= batch.count) batch.raw.emplace_back();
        std::string& raw = batch.raw[batch.count];
        if (!next(raw)) break;
        bytes += raw.size();
        ++batch.count;
    }
    return batch.count > 0;
}

// The items of the batch before are freed here too, on the thread that made them (a block freed
// on another thread than the one that took it costs more).
void Import(Batch& batch) {
    batch.items.resize(batch.count);
    for (size_t i = 0; i < batch.count; ++i) {
        auto& item = batch.items[i];
        item.reset();
        try {
            mapi::Message message = items::ImportEml(batch.raw[i]);
            message.props.SetInt(mapi::tags::PR_MESSAGE_SIZE,
                                 int32_t(std::min<size_t>(batch.raw[i].size(), 0x7fffffff)));
            item = std::move(message);
        } catch (const std::exception&) {
            // counted as unreadable by the writer's side
        }
        // A large message's bytes are not kept for the batch after next.
        if (batch.raw[i].capacity() > kBatchBytes) std::string().swap(batch.raw[i]);
    }
}

}  // namespace

// The job of the worker: the next batch read from the source and imported.
void FillAndImport(const NextMessage& next, Batch& batch) {
    if (Fill(next, batch)) Import(batch);
}

bool ImportMessagesToStore(const NextMessage& next, pst::PstWriter& writer, pst::FolderId folder, bool overlap,
                           StoreImportCounts* counts, std::string* error) {
    StoreImportCounts local;
    StoreImportCounts& c = counts ? *counts : local;
    OneAhead ahead(overlap);
    Batch batches[2];
    int current = 0;
    ahead.Start([&next, &batches, current] { FillAndImport(next, batches[current]); });
    for (;;) {
        ahead.Wait();
        Batch& batch = batches[current];
        if (batch.count == 0) return true;
        // The next messages are read and imported while these are written.
        const int following = current ^ 1;
        ahead.Start([&next, &batches, following] { FillAndImport(next, batches[following]); });
        for (size_t i = 0; i < batch.count; ++i) {
            auto& item = batch.items[i];
            if (!item) {
                ++c.unreadable;
                continue;
            }
            std::string why;
            if (!writer.AddMessage(folder, *item, &why)) {
                if (error) *error = "item " + std::to_string(c.written + c.unreadable + 1) + ": " + why;
                ahead.Wait();
                return false;
            }
            ++c.written;
        }
        current = following;
    }
}

}  // namespace overlap
