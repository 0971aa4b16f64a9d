// Lists a mailbox file or folder through the reader the item list uses, with a
// counting grid in place of the window's grid, and prints the row count.
//
//   read_mailbox PATH            rows and seconds
//   read_mailbox PATH --rows     one tab-separated line per row: start, end,
//                                attachment flag (0/1), from, subject, date
//   read_mailbox PATH --gmime    the reference: a full GMime parse of every message
//   read_mailbox PATH --compare  both, one after the other in this process, with the ratio
//
// Peak memory: run each mode under /usr/bin/time -v.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gmime/gmime.h>
#include <string>
#include <sys/resource.h>

#include "mailbox/mbox_reader.h"

namespace {

// Receives the rows that CMboxReader delivers and keeps only totals, so the listing is timed
// without a real grid or stored rows. The bool argument of AddRow is ignored.
struct CountingGrid : IItemGrid {
    bool print = false;
    size_t rows = 0;
    size_t withAttachments = 0;
    size_t RowCount() const override { return rows; }
    void RemoveAllRows() override { rows = 0; }
    void AddRow(const ItemRow& row, bool) override {
        ++rows;
        // The flag adds 0 or 1, so this counts rows that have an attachment, not attachments.
        withAttachments += row.hasAttachment;
        if (print)
            std::printf("%lld\t%lld\t%d\t%s\t%s\t%s\n", (long long)row.start, (long long)row.end,
                        row.hasAttachment ? 1 : 0, row.from.c_str(), row.subject.c_str(), row.dateText.c_str());
    }
};

// The steady clock never goes backwards, so a change of the system time cannot distort a
// measurement.
double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// ru_maxrss is the process's high-water mark, in kilobytes on Linux. It never falls, so a reading
// also covers everything that ran before it.
long PeakKb() {
    struct rusage ru {};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

struct GmimeCount {
    size_t messages = 0;
    size_t withAttachments = 0;
};

// GMime calls this for the parts it walks. The flag is only ever set, never cleared, so one match
// settles the message; an embedded message counts as an attachment too.
void CountPart(GMimeObject*, GMimeObject* part, gpointer data) {
    bool* found = static_cast<bool*>(data);
    if (GMIME_IS_MESSAGE_PART(part) || (GMIME_IS_PART(part) && g_mime_part_is_attachment(GMIME_PART(part))))
        *found = true;
}

// Fetches subject, sender and date as well as the attachment flag, so the reference pass covers
// the fields a listing row shows.
void ParseOne(GMimeMessage* msg, GmimeCount& count) {
    volatile const char* subject = g_mime_message_get_subject(msg);
    (void)subject;
    InternetAddressList* from = g_mime_message_get_from(msg);
    // The string is newly allocated and must be freed, while the address list still belongs to the
    // message. Without a sender, text is null, which g_free accepts.
    char* text = from ? internet_address_list_to_string(from, nullptr, FALSE) : nullptr;
    g_free(text);
    GDateTime* date = g_mime_message_get_date(msg);
    (void)date;
    bool found = false;
    g_mime_message_foreach(msg, CountPart, &found);
    count.messages++;
    // A message with three attachments still adds 1, matching how CountingGrid counts rows.
    count.withAttachments += found;
}

// A folder is read one level deep, each regular file as a single message; any other path is parsed
// as an mbox. A path that cannot be opened gives zero counts.
GmimeCount GmimeParse(const std::string& path) {
    GmimeCount count;
    auto parseStream = [&](GMimeStream* stream, bool mbox) {
        GMimeParser* parser = g_mime_parser_new_with_stream(stream);
        if (mbox) g_mime_parser_set_format(parser, GMIME_FORMAT_MBOX);
        while (!g_mime_parser_eos(parser)) {
            GMimeMessage* msg = g_mime_parser_construct_message(parser, nullptr);
            // Ends the loop when no message can be built, even if the parser has not reached the
            // end of the stream.
            if (!msg) break;
            ParseOne(msg, count);
            g_object_unref(msg);
            if (!mbox) break;
        }
        g_object_unref(parser);
    };
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) {
        for (auto& e : std::filesystem::directory_iterator(path, ec)) {
            if (!e.is_regular_file()) continue;
            GMimeStream* s = g_mime_stream_fs_open(e.path().c_str(), O_RDONLY, 0, nullptr);
            if (!s) continue;
            parseStream(s, false);
            // The lambda releases only its parser; the stream reference stays with the caller,
            // which drops it here.
            g_object_unref(s);
        }
        return count;
    }
    GMimeStream* s = g_mime_stream_fs_open(path.c_str(), O_RDONLY, 0, nullptr);
    if (!s) return count;
    parseStream(s, true);
    g_object_unref(s);
    return count;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PATH [--rows | --gmime | --compare]\n", argv[0]);
        return 2;
    }
    std::string path = argv[1];
    std::string mode = argc > 2 ? argv[2] : "";
    if (!std::filesystem::exists(path)) {
        std::fprintf(stderr, "%s: no such file or folder\n", path.c_str());
        return 1;
    }
    g_mime_init();

    double listSeconds = 0;
    // An unrecognised mode also lands here and acts as a plain listing.
    if (mode != "--gmime") {
        CountingGrid grid;
        grid.print = mode == "--rows";
        CMboxReader reader;
        auto t0 = std::chrono::steady_clock::now();
        if (!reader.ReadSourcePath(path, 0, &grid, 0, false, nullptr)) {
            std::fprintf(stderr, "cannot make the reader's work folder\n");
            return 1;
        }
        listSeconds = Seconds(t0);
        // Leaves before the figures, so standard output holds nothing but the tab-separated rows.
        if (grid.print) return 0;
        std::printf("rows %zu\n", grid.rows);
        std::printf("rows with attachments %zu\n", grid.withAttachments);
        std::printf("listing seconds %.3f\n", listSeconds);
        // Read before the GMime pass, whose memory would otherwise raise the peak in --compare
        // mode.
        std::printf("peak memory after listing %ld KB\n", PeakKb());
    }
    if (mode == "--gmime" || mode == "--compare") {
        auto t0 = std::chrono::steady_clock::now();
        GmimeCount c = GmimeParse(path);
        double gmimeSeconds = Seconds(t0);
        std::printf("gmime messages %zu\n", c.messages);
        std::printf("gmime messages with attachments %zu\n", c.withAttachments);
        std::printf("gmime seconds %.3f\n", gmimeSeconds);
        // Only --compare has run both passes. A listing of 0.5 s against 2.0 s for GMime prints
        // 0.250, so below 1 the listing was faster.
        if (mode == "--compare") std::printf("listing / gmime %.3f\n", listSeconds / gmimeSeconds);
    }
    return 0;
}
