// Find over a mailbox against listing it, in one run: the listing is what the item list does (the reader with a
// counting grid, as bench/read_mailbox), the Find is the Find dialog's search (its session over one checked
// mailbox node with a From criterion), and a sender report is the analysis walk. The runs alternate (list, find,
// list, find, ...) so that the file cache and the machine's load treat both alike; the figures are the medians.
//
//   find_messages PATH [--from TEXT] [--rounds N]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "dialogs/find_model.h"
#include "mailbox/mbox_reader.h"
#include "widgets/tree_model.h"

namespace {

struct CountingGrid : IItemGrid {
    size_t rows = 0;
    size_t RowCount() const override { return rows; }
    void RemoveAllRows() override { rows = 0; }
    void AddRow(const ItemRow&, bool) override { ++rows; }
};

struct Pump : IMessagePump {
    long calls = 0;
    bool PumpMessages() override {
        ++calls;
        return false;
    }
};

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: find_messages PATH [--from TEXT] [--rounds N]\n");
        return 2;
    }
    const std::filesystem::path path = std::filesystem::absolute(argv[1]);
    std::string from = "user1";
    int rounds = 3;
    for (int i = 2; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--from")) from = argv[i + 1];
        if (!std::strcmp(argv[i], "--rounds")) rounds = std::max(1, std::atoi(argv[i + 1]));
    }
    mm::ui::FolderTreeModel main;
    const mm::ui::NodeId root = main.InsertRoot(path.parent_path().string(), mm::ui::FOLDER_IMAGE_SOURCE);
    main.AddFolderPathToTree(path.filename().string() + "\\", root);

    std::vector<double> list, find, report;
    size_t listed = 0, found = 0, names = 0;
    for (int r = 0; r < rounds; ++r) {
        {
            CountingGrid grid;
            Pump pump;
            CMboxReader reader;
            reader.m_pPump = &pump;
            auto t = std::chrono::steady_clock::now();
            reader.ReadSourcePath(path.string(), 0, &grid, 0, false, nullptr);
            list.push_back(Seconds(t));
            listed = grid.rows;
        }
        {
            mm::dialogs::FindSession session(main);
            session.Sources().CopyFrom(main);
            session.Sources().ToggleCheck(session.Sources().Copies().back());
            mm::dialogs::FindInput in;
            in.from = from;
            Pump pump;
            std::string error;
            auto t = std::chrono::steady_clock::now();
            session.FindNow(in, pump, error);
            find.push_back(Seconds(t));
            found = session.Results().RowCount();
            if (!error.empty()) std::fprintf(stderr, "find: %s\n", error.c_str());
        }
        {
            mm::dialogs::FindSession session(main);
            session.SetReportMode(REPORT_BY_SENDER);
            session.Sources().CopyFrom(main);
            session.Sources().ToggleCheck(session.Sources().Copies().back());
            Pump pump;
            std::string error;
            auto t = std::chrono::steady_clock::now();
            session.FindNow({}, pump, error);
            report.push_back(Seconds(t));
            names = session.Criteria().m_listNames.size();
        }
        std::printf("round %d: list %.3f s, find %.3f s, sender report %.3f s\n", r + 1, list.back(), find.back(),
                    report.back());
    }
    const double l = Median(list), f = Median(find), rep = Median(report);
    std::printf("listing:       %zu rows, median %.3f s\n", listed, l);
    std::printf("find (From \"%s\"): %zu rows, median %.3f s, %.2f x the listing\n", from.c_str(), found, f,
                l > 0 ? f / l : 0);
    std::printf("sender report: %zu names, median %.3f s, %.2f x the listing\n", names, rep, l > 0 ? rep / l : 0);
    std::printf("target: find at most 1.20 x the listing: %s\n", f <= 1.2 * l ? "met" : "NOT met");
    return 0;
}
