// Benchmark: puts every message of an MBOX into a PST store as a mail item.
//
//   mbox_to_pst IN.mbox OUT.pst            convert; prints the item count and figures
//   mbox_to_pst --gmime-only IN.mbox       reference: full GMime parse of every message, nothing written
//   mbox_to_pst --compare IN.mbox OUT.pst  both in one run: the reference first, then the conversion, and their ratio
//   mbox_to_pst --repeat N IN.mbox OUT.pst convert the mailbox N times (one folder per pass), for large stores
//   mbox_to_pst --generate GB OUT.pst      write generated mails with 8 MB attachments until the store passes GB GiB
//   --serial                               (with a conversion) import each message only after the one before
//                                          was written, and write each commit at once: one core (by default the
//                                          next messages are imported on a second core, platform/overlap, and the
//                                          commits reach the file on a third, as the agent writes)
// Options: --index-cache N   keep at most N pages of each store B-tree in memory (0: all; default: the writer's)
//          --progress N      print the time and peak RSS every N messages read (to see whether items get slower)
//
// The mailbox is read as a stream (one message in memory at a time) and split on
// "From " lines that follow a line break; mboxrd ">From " quoting is undone.
// Every message becomes an item through the items layer's import, the same
// mapping a save uses (attached messages become embedded items, digests keep
// their parts), so the figure measures the real work.
#include <gmime/gmime.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/items/import_eml.h"
#include "platform/mapi/tags.h"
#include "platform/overlap/store_import.h"
#include "platform/pst/ndb/btree.h"
#include "platform/pst/pst_writer.h"

namespace {

using namespace mapi;
using namespace mapi::tags;

class MboxReader {
public:
    explicit MboxReader(FILE* f) : f_(f), buf_(1 << 20) {}

    // Next message without its "From " separator line; false at the end.
    bool Next(std::string& msg) {
        msg.clear();
        const char* line;
        size_t n;
        bool any = false;
        while (ReadLine(&line, &n)) {
            bool sep = n >= 5 && std::memcmp(line, "From ", 5) == 0;
            if (sep) {
                if (any) return true;
                sawSeparator_ = true;
                continue;
            }
            if (!sawSeparator_) continue;  // text before the first separator
            // mboxrd: ">From ", ">>From " ... lose one '>'.
            size_t q = 0;
            while (q < n && line[q] == '>') ++q;
            if (q > 0 && n - q >= 5 && std::memcmp(line + q, "From ", 5) == 0) {
                ++line;
                --n;
            }
            msg.append(line, n);
            any = true;
        }
        return any;
    }

private:
    // One line including its '\n' (the last line may lack it). The line points
    // into the read buffer when it lies there whole, else into carry_; it stays
    // valid until the next call.
    bool ReadLine(const char** line, size_t* size) {
        carry_.clear();
        for (;;) {
            if (pos_ == len_) {
                len_ = std::fread(buf_.data(), 1, buf_.size(), f_);
                pos_ = 0;
                if (len_ == 0) {
                    *line = carry_.data();
                    *size = carry_.size();
                    return !carry_.empty();
                }
            }
            const char* start = buf_.data() + pos_;
            const void* nl = std::memchr(start, '\n', len_ - pos_);
            if (nl) {
                size_t n = static_cast<const char*>(nl) - start + 1;
                pos_ += n;
                if (carry_.empty()) {
                    *line = start;
                    *size = n;
                } else {
                    carry_.append(start, n);
                    *line = carry_.data();
                    *size = carry_.size();
                }
                return true;
            }
            carry_.append(start, len_ - pos_);
            pos_ = len_;
        }
    }

    FILE* f_;
    std::vector<char> buf_;
    size_t pos_ = 0, len_ = 0;
    bool sawSeparator_ = false;
    std::string carry_;
};

// Decodes a part's content (one copy out of GMime's buffer).
void DecodedContent(GMimePart* part, Binary* out) {
    out->clear();
    GMimeDataWrapper* content = g_mime_part_get_content(part);
    if (!content) return;
    GMimeStream* mem = g_mime_stream_mem_new();
    g_mime_data_wrapper_write_to_stream(content, mem);
    GByteArray* arr = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(mem));
    out->assign(arr->data, arr->data + arr->len);
    g_object_unref(mem);
}

// The reference's work per part: text parts as text, every other leaf decoded.
void OnPart(GMimeObject*, GMimeObject* part, gpointer) {
    if (!GMIME_IS_PART(part)) return;
    if (GMIME_IS_TEXT_PART(part)) {
        g_free(g_mime_text_part_get_text(GMIME_TEXT_PART(part)));
        return;
    }
    Binary data;
    DecodedContent(GMIME_PART(part), &data);
}

// The reference: a bare GMime parse that decodes every part and builds nothing.
bool ParseOnly(const std::string& raw) {
    GMimeStream* stream = g_mime_stream_mem_new_with_buffer(raw.data(), raw.size());
    GMimeParser* parser = g_mime_parser_new_with_stream(stream);
    GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
    g_object_unref(parser);
    g_object_unref(stream);
    if (!message) return false;
    g_mime_message_foreach(message, OnPart, nullptr);
    g_object_unref(message);
    return true;
}

long PeakRssKb() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

// User and system time of the process so far.
double CpuSeconds() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

int Usage() {
    std::fprintf(stderr,
                 "usage: mbox_to_pst IN.mbox OUT.pst\n"
                 "       mbox_to_pst --gmime-only IN.mbox\n"
                 "       mbox_to_pst --compare IN.mbox OUT.pst\n"
                 "       mbox_to_pst --repeat N IN.mbox OUT.pst\n"
                 "       mbox_to_pst --generate GB OUT.pst\n");
    return 2;
}

int Generate(double gib, const std::string& out) {
    std::string err;
    auto w = pst::PstWriter::Create(out, std::filesystem::path(out).stem().string(), &err);
    if (!w) {
        std::fprintf(stderr, "cannot create %s: %s\n", out.c_str(), err.c_str());
        return 1;
    }
    auto folder = w->CreateFolder(w->IpmSubtree(), "Big", "IPF.Note", &err);
    if (!folder) {
        std::fprintf(stderr, "cannot create folder: %s\n", err.c_str());
        return 1;
    }
    const uint64_t target = uint64_t(gib * 1024 * 1024 * 1024);
    std::vector<uint8_t> block(8 * 1024 * 1024);
    uint32_t x = 1;
    for (auto& b : block) b = uint8_t((x = x * 1103515245u + 12345u) >> 16);
    auto t0 = std::chrono::steady_clock::now();
    uint64_t items = 0;
    while (w->FileSize() < target) {
        Message msg;
        msg.props.SetString(PR_MESSAGE_CLASS, "IPM.Note");
        msg.props.SetString(PR_SUBJECT, "Generated item " + std::to_string(items + 1));
        msg.props.SetString(PR_BODY, "Item " + std::to_string(items + 1) + " carries an 8 MB attachment.\r\n");
        msg.props.SetInt(PR_MESSAGE_FLAGS, MSGFLAG_READ | MSGFLAG_HASATTACH);
        Attachment att;
        att.props.SetInt(PR_ATTACH_METHOD, ATTACH_BY_VALUE);
        att.props.SetString(PR_ATTACH_LONG_FILENAME, "blob" + std::to_string(items + 1) + ".bin");
        att.props.SetString(PR_ATTACH_FILENAME, "blob" + std::to_string(items + 1) + ".bin");
        att.data = block;
        att.data[0] = uint8_t(items);  // each attachment differs
        msg.attachments.push_back(std::move(att));
        if (!w->AddMessage(*folder, msg, &err)) {
            std::fprintf(stderr, "item %llu: %s\n", (unsigned long long)items + 1, err.c_str());
            return 1;
        }
        ++items;
    }
    if (!w->Close(&err)) {
        std::fprintf(stderr, "close: %s\n", err.c_str());
        return 1;
    }
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("%llu\n", (unsigned long long)items);
    std::fprintf(stderr, "items %llu, store %llu bytes, %.2f s, peak RSS %ld KB\n", (unsigned long long)items,
                 (unsigned long long)std::filesystem::file_size(out), secs, PeakRssKb());
    return 0;
}

// Reads the mailbox; with `out` empty only parses (the reference), otherwise writes the store.
int Convert(const std::string& in, const std::string& out, int repeat, bool overlap, double* seconds,
            uint64_t progress = 0) {
    const bool gmimeOnly = out.empty();
    std::vector<std::string> args = {in, out};
    std::unique_ptr<pst::PstWriter> writer;
    std::string err;
    if (!gmimeOnly) {
        writer = pst::PstWriter::Create(args[1], std::filesystem::path(args[0]).stem().string(), &err);
        if (!writer) {
            std::fprintf(stderr, "cannot create %s: %s\n", args[1].c_str(), err.c_str());
            return 1;
        }
        // As the agent writes: each commit reaches the file on a thread of its own (not with --serial).
        if (overlap) writer->WriteBehind();
    }
    auto t0 = std::chrono::steady_clock::now();
    uint64_t items = 0, unreadable = 0;
    for (int pass = 0; pass < repeat; ++pass) {
        FILE* f = std::fopen(args[0].c_str(), "rb");
        if (!f) {
            std::fprintf(stderr, "cannot open %s: %s\n", args[0].c_str(), std::strerror(errno));
            return 1;
        }
        pst::FolderId folder = 0;
        if (writer) {
            if (repeat == 1) {
                folder = writer->StandardFolder(pst::StandardFolderId::Inbox).value_or(writer->IpmSubtree());
            } else {
                auto id = writer->CreateFolder(writer->IpmSubtree(), "Pass " + std::to_string(pass + 1), "IPF.Note",
                                               &err);
                if (!id) {
                    std::fprintf(stderr, "cannot create folder: %s\n", err.c_str());
                    return 1;
                }
                folder = *id;
            }
        }
        MboxReader reader(f);
        if (writer) {
            // The import and the writer a save through the agent uses; the next message is
            // imported on a second core while this one is written (unless --serial).
            overlap::StoreImportCounts counts;
            // Progress counts the messages read; with the overlap the writer is at most one batch behind.
            uint64_t read = 0;
            auto last = t0;
            double lastCpu = 0;
            auto next = [&](std::string& raw) {
                if (!reader.Next(raw)) return false;
                if (progress && ++read % progress == 0) {
                    auto now = std::chrono::steady_clock::now();
                    double cpu = CpuSeconds();
                    std::fprintf(stderr,
                                 "  %llu messages: %.2f s, these %llu in %.2f s (CPU %.2f s), peak RSS %ld KB\n",
                                 (unsigned long long)read, std::chrono::duration<double>(now - t0).count(),
                                 (unsigned long long)progress, std::chrono::duration<double>(now - last).count(),
                                 cpu - lastCpu, PeakRssKb());
                    last = now;
                    lastCpu = cpu;
                }
                return true;
            };
            bool ok = overlap::ImportMessagesToStore(next, *writer, folder, overlap, &counts, &err);
            items += counts.written;
            unreadable += counts.unreadable;
            if (!ok) {
                std::fprintf(stderr, "%s\n", err.c_str());
                std::fclose(f);
                return 1;
            }
        } else {
            std::string raw;
            while (reader.Next(raw)) {
                if (ParseOnly(raw)) ++items;
                else ++unreadable;
            }
        }
        std::fclose(f);
    }
    if (writer && !writer->Close(&err)) {
        std::fprintf(stderr, "close: %s\n", err.c_str());
        return 1;
    }
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("%llu\n", (unsigned long long)items);
    std::fprintf(stderr, "%s: items %llu, unreadable %llu, %.2f s, peak RSS %ld KB%s\n",
                 gmimeOnly ? "gmime-only"
                 : overlap ? "pst"
                           : "pst (serial)",
                 (unsigned long long)items, (unsigned long long)unreadable, secs, PeakRssKb(),
                 writer ? (", store " + std::to_string(std::filesystem::file_size(args[1])) + " bytes").c_str() : "");
    if (seconds) *seconds = secs;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    bool gmimeOnly = false, compare = false, overlap = true;
    int repeat = 1;
    uint64_t progress = 0;
    double generateGib = 0;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--gmime-only") {
            gmimeOnly = true;
        } else if (a == "--serial") {
            overlap = false;
        } else if (a == "--compare") {
            compare = true;
        } else if (a == "--repeat" && i + 1 < argc) {
            repeat = std::atoi(argv[++i]);
        } else if (a == "--index-cache" && i + 1 < argc) {
            pst::ndb::BTree::SetDefaultCacheLimit(size_t(std::atoll(argv[++i])));
        } else if (a == "--progress" && i + 1 < argc) {
            progress = uint64_t(std::atoll(argv[++i]));
        } else if (a == "--generate" && i + 1 < argc) {
            generateGib = std::atof(argv[++i]);
        } else {
            args.push_back(a);
        }
    }
    g_mime_init();
    if (generateGib > 0) {
        if (args.size() != 1) return Usage();
        return Generate(generateGib, args[0]);
    }
    if (args.size() != (gmimeOnly ? 1u : 2u) || repeat < 1) return Usage();

    if (compare) {
        if (args.size() != 2) return Usage();
        double parse = 0, write = 0;
        if (int rc = Convert(args[0], "", 1, false, &parse)) return rc;
        if (int rc = Convert(args[0], args[1], repeat, overlap, &write)) return rc;
        std::fprintf(stderr, "pst / gmime-only time: %.2f (target at most 2.5)\n", write / parse);
        return 0;
    }
    if (args.size() != (gmimeOnly ? 1u : 2u) || repeat < 1) return Usage();
    return Convert(args[0], gmimeOnly ? "" : args[1], repeat, overlap, nullptr, progress);
}
