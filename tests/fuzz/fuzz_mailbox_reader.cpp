// Fuzz target: the mailbox reader over one MBOX file (where messages start and end, and each
// listed message's row: sender, subject, date, attachment mark). Every row must lie inside
// the file, in order and without overlap; anything else is a fault of the reader.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "mailbox/mbox_reader.h"
#include "mailbox/reader_interfaces.h"
#include "platform/core/temp_base.h"

namespace {

struct Rows : IItemGrid {
    int64_t size = 0;
    int64_t lastEnd = 0;
    size_t count = 0;
    size_t RowCount() const override { return count; }
    void RemoveAllRows() override {
        count = 0;
        lastEnd = 0;
    }
    void AddRow(const ItemRow& row, bool) override {
        if (row.start < lastEnd || row.start > row.end || row.end > size) std::abort();
        lastEnd = row.end;
        ++count;
    }
};

const std::string& MailboxPath() {
    static const std::string path = [] {
        const std::filesystem::path folder = mm::PrivateTempBase() / ("fuzz-mailbox-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        return (folder / "box.mbox").string();
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& path = MailboxPath();
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    Rows rows;
    rows.size = static_cast<int64_t>(size);
    CMboxReader reader;
    reader.ReadSourcePath(path, 0, &rows, 0, false, nullptr);
    return 0;
}
