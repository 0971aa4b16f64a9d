// Converts MSG files to PDF, DOC or DOCX through the bridge library, as a save does:
// the first N messages of a mailbox are written as MSG files beforehand (not timed),
// then each is converted through the library's export. Prints the office start-up
// time (the first conversion) and the rate of the others.
//
// Usage: msg_to_document [--count N] [--format pdf|doc|docx] MAILBOX OUT_FOLDER
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/items/import_eml.h"
#include "platform/msg/msg_file.h"
#include "platform/pstbridge/bridge_loader.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The office processes this program runs (its soffice.bin children).
std::vector<std::string> OfficeChildren() {
    std::vector<std::string> pids;
    std::string self = std::to_string(::getpid());
    for (auto& e : fs::directory_iterator("/proc")) {
        std::string name = e.path().filename().string();
        if (name.empty() || name[0] < '0' || name[0] > '9') continue;
        std::ifstream stat(e.path() / "stat");
        std::string line;
        std::getline(stat, line);
        auto open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::string comm = line.substr(open + 1, close - open - 1);
        std::string rest = line.substr(close + 2);
        std::string ppid = rest.substr(2, rest.find(' ', 2) - 2);
        if (ppid == self && comm.rfind("soffice", 0) == 0) pids.push_back(name);
    }
    return pids;
}

int main(int argc, char** argv) {
    int count = 200;
    int option = PSTBRIDGE_CONVERT_PDF;
    std::string ext = "pdf";
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--count" && i + 1 < argc) {
            count = std::atoi(argv[++i]);
        } else if (a == "--format" && i + 1 < argc) {
            ext = argv[++i];
            option = ext == "doc"    ? PSTBRIDGE_CONVERT_DOC
                     : ext == "docx" ? PSTBRIDGE_CONVERT_DOCX
                                     : PSTBRIDGE_CONVERT_PDF;
        } else {
            args.push_back(a);
        }
    }
    if (args.size() != 2 || count < 2) {
        std::fprintf(stderr, "usage: %s [--count N] [--format pdf|doc|docx] MAILBOX OUT_FOLDER\n", argv[0]);
        return 2;
    }
    fs::path out = args[1];
    fs::create_directories(out);

    // The MSG files, written beforehand from the first messages of the mailbox.
    std::ifstream in(args[0], std::ios::binary);
    std::vector<fs::path> msgs;
    std::string message, line;
    auto flush = [&] {
        if (message.empty()) return;
        mapi::Message m = items::ImportEml(message);
        fs::path p = out / (std::to_string(msgs.size() + 1) + ".MSG");
        std::string err;
        if (msg::WriteMsg(m, p.string(), &err)) msgs.push_back(p);
        else std::fprintf(stderr, "skipped a message: %s\n", err.c_str());
        message.clear();
    };
    bool blank = true;
    while (int(msgs.size()) < count && std::getline(in, line)) {
        if (blank && line.rfind("From ", 0) == 0) {
            flush();
            blank = false;
            continue;
        }
        blank = line.empty() || line == "\r";
        message += line;
        message += '\n';
    }
    if (int(msgs.size()) < count) flush();
    std::printf("MSG files written: %zu\n", msgs.size());
    if (msgs.size() < 2) return 1;

    CPstBridgeLoader bridge;
    if (!bridge.Load()) {
        std::fprintf(stderr, "cannot load the bridge: %s\n", bridge.LastError().c_str());
        return 1;
    }
    auto convert = bridge.ConvertMsgToOtherFormat();
    auto target = [&](size_t i) { return (out / (std::to_string(i + 1) + "." + ext)).string(); };

    auto t0 = Clock::now();
    bool firstOk = convert(msgs[0].c_str(), option, target(0).c_str());
    auto t1 = Clock::now();
    size_t ok = firstOk, failed = !firstOk;
    std::vector<std::string> officeAtStart = OfficeChildren();
    for (size_t i = 1; i < msgs.size(); ++i) {
        if (convert(msgs[i].c_str(), option, target(i).c_str())) ++ok;
        else ++failed;
    }
    auto t2 = Clock::now();
    std::vector<std::string> officeAtEnd = OfficeChildren();
    double start = std::chrono::duration<double>(t1 - t0).count();
    double rest = std::chrono::duration<double>(t2 - t1).count();
    std::printf("first conversion (office start-up included): %.2f s\n", start);
    std::printf("next %zu conversions: %.2f s, %.1f per second\n", msgs.size() - 1, rest,
                double(msgs.size() - 1) / rest);
    std::printf("converted: %zu, failed: %zu\n", ok, failed);
    std::printf("office processes: %zu after the first conversion, %zu at the end, %s\n", officeAtStart.size(),
                officeAtEnd.size(), officeAtStart == officeAtEnd ? "the same (started once)" : "not the same");
    return failed == 0 ? 0 : 1;
}
