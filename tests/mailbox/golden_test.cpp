// The mailbox reader over the golden folder (tests/mailbox/golden): each mailbox or message
// file sits beside "<name>.rows", the rows the reader must list for it (where each message
// starts and ends, its attachment mark, date, sender and subject), damaged files included.
// A new case is a new file and its rows. MM_GOLDEN_WRITE=1 writes the rows files from what the
// reader lists now; read every one you write before you keep it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "fakes.h"

namespace {

const fs::path kGolden = fs::path(MM_GOLDEN_DIR);

std::string RowsText(const FakeGrid& grid) {
    std::ostringstream out;
    for (const ItemRow& r : grid.rows) {
        out << r.start << " " << r.end << " attachment=" << (r.hasAttachment ? 1 : 0) << " kind=" << r.kindImage
            << " date=" << (r.dateValid ? std::to_string(r.dateUnix) : std::string("invalid")) << "\n"
            << "  from: " << r.from << "\n"
            << "  subject: " << r.subject << "\n";
    }
    return out.str();
}

std::string ReadText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream b;
    b << in.rdbuf();
    return b.str();
}

TEST(MailboxGolden, EveryFileListsItsRecordedRows) {
    const bool write = std::getenv("MM_GOLDEN_WRITE") && std::string(std::getenv("MM_GOLDEN_WRITE")) == "1";
    int cases = 0;
    for (const auto& e : fs::directory_iterator(kGolden)) {
        const fs::path source = e.path();
        if (source.extension() == ".rows") continue;
        SCOPED_TRACE(source.filename().string());
        ++cases;
        FakeGrid grid;
        CMboxReader reader;
        reader.ReadSourcePath(source.string(), 0, &grid, 0, false, nullptr);
        for (const ItemRow& r : grid.rows) {
            EXPECT_LE(0, r.start);
            EXPECT_LE(r.start, r.end);
            EXPECT_LE(r.end, static_cast<int64_t>(fs::file_size(source)));
        }
        const fs::path rows = source.string() + ".rows";
        const std::string listed = RowsText(grid);
        if (write) {
            std::ofstream(rows, std::ios::binary) << listed;
            continue;
        }
        ASSERT_TRUE(fs::exists(rows)) << "no " << rows.filename() << ": run with MM_GOLDEN_WRITE=1 and read it";
        EXPECT_EQ(listed, ReadText(rows));
    }
    EXPECT_GT(cases, 0) << "nothing in " << kGolden;
}

}  // namespace
