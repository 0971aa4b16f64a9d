/*
 * Turns item rows into an HTML table and writes it to a newly created file in a folder.
 * WriteItemReport drives the work: it builds the whole text in memory once, then tries names from
 * FreeReportPath until one can be created exclusively. No file is touched before the text is
 * complete, and a failed write leaves none behind. Failure comes back as an empty path plus a
 * message in the caller's error string, which is left alone on success.
 */
#include "ui/item_report.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/core/fd_io.h"
#include "platform/core/html_escape.h"

namespace mm::ui {

// Distribution lists share the contact label, and a value outside the listed kinds, negative ones
// included, counts as an email.
std::string ItemTypeName(int kindImage) {
    switch (kindImage) {
        case ITEM_KIND_JOURNAL: return "Journal";
        case ITEM_KIND_TASK: return "Task";
        case ITEM_KIND_CALENDAR: return "Calendar";
        case ITEM_KIND_CONTACT:
        case ITEM_KIND_DISTLIST: return "Contact";
        default: return "Email";
    }
}

namespace {

constexpr const char* kEol = "\r\n";

void AppendCell(std::string& out, const std::string& text) {
    out += "<TD>";
    // The placeholder bypasses the escaping on purpose: escaped, its ampersand would show up as
    // literal text in the cell.
    out += text.empty() ? std::string("&nbsp;") : mm::HtmlEscape(text);
    out += "</TD>";
    out += kEol;
}

}  // namespace

std::string BuildItemReport(const std::vector<const ItemRow*>& rows) {
    std::string out;
    out += "<META CHARSET=\"UTF-8\">";
    out += kEol;
    for (const char* line : {"<TABLE BORDER=1>", "<TR>", "<TH>S.No</TH>", "<TH>Item Type</TH>", "<TH>Attachment</TH>",
                             "<TH>From</TH>", "<TH>Subject</TH>", "<TH>Date/Time</TH>", "<TH>Stat</TH>", "</TR>"}) {
        out += line;
        out += kEol;
    }
    int serial = 0;
    for (const ItemRow* row : rows) {
        // The serial number counts the rows passed in, from 1, so it need not match a row's
        // position in the list on screen.
        out += "<TR><TD>" + std::to_string(++serial) + "</TD>" + kEol;
        AppendCell(out, ItemTypeName(row->kindImage));
        AppendCell(out, row->hasAttachments ? "Yes" : "");
        AppendCell(out, row->from);
        AppendCell(out, row->subject);
        AppendCell(out, row->dateTime);
        AppendCell(out, row->lostDeleted);
        out += "</TR>";
        out += kEol;
    }
    out += "</TABLE BORDER=1>";
    out += kEol;
    return out;
}

// With the plain name and "(0)" both taken, the result is the "(1)" name. The link itself is
// examined, not its target, so a dangling symbolic link also counts as taken. If the status cannot
// be read, the name counts as free and the loop ends; creating the file then reports the real
// error.
std::string FreeReportPath(const std::string& folder) {
    namespace fs = std::filesystem;
    const fs::path dir(folder);
    fs::path candidate = dir / (std::string(kReportFileName) + ".html");
    std::error_code ec;
    for (int n = 0; fs::exists(fs::symlink_status(candidate, ec)); ++n)
        candidate = dir / (std::string(kReportFileName) + "(" + std::to_string(n) + ").html");
    return candidate.string();
}

std::string WriteItemReport(const std::string& folder, const std::vector<const ItemRow*>& rows, std::string& error) {
    const std::string content = BuildItemReport(rows);
    // The name is taken only when it is still free at creation; a name taken meanwhile moves on to the next one.
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Searched again on each attempt, so the scan sees the file that has just taken the
        // previous name.
        const std::string path = FreeReportPath(folder);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0) {
            // Only a taken name is worth another try; a missing folder or a denied permission
            // would fail the same way under the next name.
            if (errno == EEXIST) continue;
            error = path + ": " + std::strerror(errno);
            return "";
        }
        bool ok = mm::WriteAll(fd, content.data(), content.size());
        // The write's error code is saved here because close may overwrite errno.
        const int err = errno;
        // Some file systems report a delayed write error only at close, so a failed close also
        // makes the report a failure.
        if (::close(fd) != 0 && ok) ok = false;
        if (!ok) {
            // The exclusive creation above guarantees that the partial file removed here is this
            // call's own.
            error = path + ": " + std::strerror(err ? err : EIO);
            ::unlink(path.c_str());
            return "";
        }
        return path;
    }
    // Reached only after 100 attempts in a row each lost their name to another file.
    error = "no free file name in " + folder;
    return "";
}

std::string ReportNotOpenedMessage(const std::string& path) {
    return "The HTML report was written to " + path +
           ", but it could not be opened: no web browser is set up on this system.";
}

}  // namespace mm::ui
