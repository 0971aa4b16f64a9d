#include "engine/job_work.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/core/guid.h"
#include "platform/core/paths.h"
#include "platform/core/temp_base.h"

namespace fs = std::filesystem;

std::string OwnPrivateFolder(std::string& made, const char* prefix) {
    if (made.empty()) {
        fs::path base;
        if (!mm::TryPrivateTempBase(base)) return {};
        std::string path = (base / (prefix + mm::NewGuidText())).string();
        if (::mkdir(path.c_str(), 0700) != 0) return {};
        made = path;
    }
    return mm::WithTrailingSlash(made);
}

void RemoveUnansweredItemFile(const std::string& target) {
    ::unlink(target.c_str());
    const fs::path file(target);
    const std::string prefix = "." + file.filename().string() + ".";
    std::error_code ec;
    for (fs::directory_iterator it(file.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0)
            ::unlink(it->path().c_str());
    }
}

void RemoveOwnFolder(const std::string& path) {
    if (path.empty()) return;
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(path, ec))) return;
    fs::remove_all(path, ec);
}

std::string ClaimOutputFolder(const std::string& base, const std::string& name, std::string* why) {
    std::error_code ec;
    fs::create_directories(base, ec);
    for (int k = 0; k < 1000000; ++k) {
        std::string candidate = k == 0 ? name : name + "(" + std::to_string(k) + ")";
        if (::mkdir((base + candidate).c_str(), 0777) == 0) return candidate;
        if (errno != EEXIST) break;
    }
    if (why) *why = errno == EEXIST ? "no free name is left" : std::strerror(errno);
    return {};
}

SaveAgentStart StartSaveAgent(C1TobrinOutlookComunicator& agent, bool openStore, const std::string& destination,
                              const std::string& storeName, std::string& why) {
    if (!openStore)
        return agent.StartAgent({}, {}, {}, {}, {}, {}, 0) ? SaveAgentStart::Started : SaveAgentStart::NotStarted;
    // The store's folder is made as the item-file routes make theirs; the agent would refuse a
    // store in a folder that is not there.
    std::error_code ec;
    fs::create_directories(destination, ec);
    if (!ec && !fs::is_directory(destination, ec)) ec = std::make_error_code(std::errc::not_a_directory);
    if (ec) {
        why = ec.message();
        return SaveAgentStart::NoDestination;
    }
    return agent.StartAgent(destination, storeName, {}, {}, {}, {}, 0) ? SaveAgentStart::Started
                                                                       : SaveAgentStart::NotStarted;
}
