// The Outlook Express reader over one large folder: a store folder of N small messages
// (100,000 unless told) is written, listed as the message list does, and every message is
// exported as the save does, one after the other. Prints the time of the listing (one read
// of the folder's index), of all exports and of one export on average.
//
//   oe_export [--messages N] [--folder PATH]
//
// Without --folder the store is made in a fresh folder below the temporary folder and
// removed afterwards.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "mailbox/oe_handler.h"
#include "platform/core/guid.h"
#include "platform/dbx/store.h"

namespace fs = std::filesystem;

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

std::string Message(long n) {
    std::string subject = "Message " + std::to_string(n);
    return "From: Alice <alice@example.org>\r\nTo: Bob <bob@example.org>\r\nSubject: " + subject +
           "\r\nDate: Mon, 2 Mar 2020 10:00:00 +0100\r\nMessage-ID: <m" + std::to_string(n) +
           "@example.org>\r\n\r\nA short body line of the benchmark folder.\r\n";
}

int Usage() {
    std::fprintf(stderr, "usage: oe_export [--messages N] [--folder PATH]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    long count = 100000;
    fs::path folder;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--messages" && i + 1 < argc) count = std::atol(argv[++i]);
        else if (a == "--folder" && i + 1 < argc) folder = argv[++i];
        else return Usage();
    }
    if (count <= 0) return Usage();
    const bool own = folder.empty();
    if (own) folder = fs::temp_directory_path() / ("oe_export_" + mm::NewGuidText());
    mm::dbx::StoreSettings settings;
    settings.folder = folder;

    auto start = std::chrono::steady_clock::now();
    {
        mm::dbx::Store store;
        if (!store.Open(settings)) {
            std::fprintf(stderr, "cannot open the store: %s\n", store.LastError().c_str());
            return 1;
        }
        auto inbox = store.OpenFolder(2, true);
        if (!inbox) {
            std::fprintf(stderr, "cannot open the Inbox: %s\n", store.LastError().c_str());
            return 1;
        }
        for (long n = 1; n <= count; ++n) {
            std::string text = Message(n);
            uint32_t id = 0;
            if (inbox->Begin() != mm::dbx::MessageFile::Status::Ok ||
                inbox->Write(text.data(), text.size()) != mm::dbx::MessageFile::Status::Ok ||
                inbox->Commit(id) != mm::dbx::MessageFile::Status::Ok) {
                std::fprintf(stderr, "message %ld not written: %s\n", n, inbox->LastError().c_str());
                return 1;
            }
        }
    }
    std::printf("folder of %ld messages written in %.2f s\n", count, Seconds(start));

    COEHandler handler;
    if (!handler.Initialize(nullptr, settings)) {
        std::fprintf(stderr, "cannot open the store for reading: %s\n", handler.m_strLastErrorDetail.c_str());
        return 1;
    }
    start = std::chrono::steady_clock::now();
    handler.ListFolderMessages(2, nullptr, nullptr);
    const double listing = Seconds(start);
    start = std::chrono::steady_clock::now();
    long exported = 0;
    for (long n = 1; n <= count; ++n) {
        handler.ExportMessage(uint64_t(n));
        if (!handler.m_exported.path.empty()) ++exported;
    }
    const double exporting = Seconds(start);
    handler.ExportMessage(0);  // removes the last export
    handler.CloseFolder();
    std::printf("listing (one read of the index): %.3f s\n", listing);
    std::printf("%ld of %ld messages exported in %.2f s: %.3f ms a message\n", exported, count, exporting,
                exporting * 1000.0 / double(count));
    if (own) {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
    return exported == count ? 0 : 1;
}
