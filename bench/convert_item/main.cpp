// convert_item IN.eml OUT: imports one message as an item and writes OUT in the
// format its extension names (.msg .txt .rtf .html .htm .mht .mhtml .eml .doc).
// With --repeat N, imports and renders the message N times and prints the rate.
// With --recipients N..., times the MSG and EML renderings of generated messages
// with N recipients each (the time should grow with N, not with its square).
// With --nested LEVELS..., times the import of generated messages of LEVELS nested
// multiparts (refused without a parse beyond the MIME layer's limit) against the
// import of a flat message of the same size in the same run.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gmime/gmime.h>

#include "platform/items/import_eml.h"
#include "platform/items/office.h"
#include "platform/items/render.h"
#include "platform/core/temp_base.h"
#include "platform/core/atomic_file.h"

namespace {

// A message with `count` recipients (To, Cc and Bcc in turn).
std::string MessageWithRecipients(int count) {
    // Recipient i goes to the list that i % 3 picks, so five recipients put 0 and 3 in To, 1 and 4
    // in Cc and 2 in Bcc.
    std::string to, cc, bcc;
    for (int i = 0; i < count; ++i) {
        std::string& list = i % 3 == 0 ? to : i % 3 == 1 ? cc : bcc;
        // The separator folds the header: a line that starts with a space continues the one above.
        // Without that space the next recipient would be read as a header line of its own.
        if (!list.empty()) list += ",\r\n ";
        list += "\"Reader " + std::to_string(i) + "\" <reader" + std::to_string(i) + "@example.org>";
    }
    return "From: Sender <sender@example.org>\r\nTo: " + to + "\r\nCc: " + cc + "\r\nBcc: " + bcc +
           "\r\nSubject: Many recipients\r\nDate: Tue, 01 Dec 2026 10:00:00 +0000\r\n\r\nHello all.\r\n";
}

// Times both renderings for each count in turn and keeps the seconds, so that neighbouring counts
// can be compared at the end. The first save that fails ends the run with 1.
int RecipientTimes(const std::vector<int>& counts, const std::filesystem::path& folder) {
    std::vector<double> msgSeconds, emlSeconds;
    for (int count : counts) {
        mapi::Message m = items::ImportEml(MessageWithRecipients(count));
        std::string err;
        // The clock starts after the import, so the MSG figure covers the save with its file,
        // while the EML figure covers a rendering in memory.
        auto t0 = std::chrono::steady_clock::now();
        if (!items::SaveItemAs(m, items::kSaveAsMsgUnicode, folder / "recipients.msg", nullptr, &err)) {
            std::fprintf(stderr, "convert_item: %s\n", err.c_str());
            return 1;
        }
        auto t1 = std::chrono::steady_clock::now();
        size_t emlBytes = items::RenderEml(m).size();
        auto t2 = std::chrono::steady_clock::now();
        msgSeconds.push_back(std::chrono::duration<double>(t1 - t0).count());
        emlSeconds.push_back(std::chrono::duration<double>(t2 - t1).count());
        std::printf("%d recipients: MSG %.3f s, EML %.3f s (%zu bytes)\n", count, msgSeconds.back(), emlSeconds.back(),
                    emlBytes);
    }
    std::filesystem::remove(folder / "recipients.msg");
    // Starts at 1 because each count is set against the one before it. Going from 1000 to 2000
    // recipients prints x2.0; a time ratio near 2 then means linear growth, one near 4 quadratic
    // growth.
    for (size_t i = 1; i < counts.size(); ++i)
        std::printf("%d -> %d recipients (x%.1f): MSG time x%.2f, EML time x%.2f\n", counts[i - 1], counts[i],
                    double(counts[i]) / counts[i - 1], msgSeconds[i] / msgSeconds[i - 1],
                    emlSeconds[i] / emlSeconds[i - 1]);
    return 0;
}

// A message of LEVELS nested multiparts with a short text at the bottom.
std::string NestedMessage(int levels) {
    std::string body;
    // Each part opened here declares the boundary that the next one uses. With 2 levels, part b0
    // declares b1 and part b1 declares b2, which then holds the text.
    for (int i = 0; i < levels; ++i)
        body += "--b" + std::to_string(i) + "\nContent-Type: multipart/mixed; boundary=\"b" + std::to_string(i + 1) +
                "\"\n\n";
    body += "--b" + std::to_string(levels) + "\nContent-Type: text/plain\n\ndeep text\n";
    // Closes the innermost boundary first. There are levels + 1 closing lines, because the
    // message's own header already opens b0.
    for (int i = levels; i >= 0; --i) body += "--b" + std::to_string(i) + "--\n";
    return "From: a@example.com\nTo: b@example.org\nSubject: Nested\nDate: Tue, 03 Mar 2020 09:15:00 +0000\n"
           "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"b0\"\n\n" +
           body;
}

// A refused message is a result to print here, not an error, so the run goes on and returns 0.
int NestedTimes(const std::vector<int>& levels) {
    auto ms = [](auto a, auto b) { return std::chrono::duration<double, std::milli>(b - a).count(); };
    for (int n : levels) {
        std::string nested = NestedMessage(n);
        // Grows in lines of 77 bytes until it is at least as long as the nested message, so it
        // ends at most 76 bytes longer.
        std::string flat = "From: a@example.com\nTo: b@example.org\nSubject: Flat\n\n";
        while (flat.size() < nested.size()) flat += std::string(76, 'x') + "\n";
        mapi::Message m;
        std::string error;
        bool cut = false;
        auto t0 = std::chrono::steady_clock::now();
        bool taken = items::TryImportEml(nested, m, &error, &cut);
        auto t1 = std::chrono::steady_clock::now();
        items::TryImportEml(flat, m, nullptr);
        auto t2 = std::chrono::steady_clock::now();
        // The cut flag counts only when the import succeeded; a refusal is printed as such
        // whatever the flag holds.
        std::printf("%d levels (%zu bytes): %s in %.2f ms; flat message of the same size imported in %.2f ms\n", n,
                    nested.size(), taken ? (cut ? "imported, cut" : "imported") : "refused", ms(t0, t1), ms(t1, t2));
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // The mode needs at least one value after it. A bare --nested falls through to the argument
    // check below and ends in the usage text.
    if (argc > 2 && std::strcmp(argv[1], "--nested") == 0) {
        std::vector<int> levels;
        for (int i = 2; i < argc; ++i) levels.push_back(std::atoi(argv[i]));
        return NestedTimes(levels);
    }
    if (argc > 2 && std::strcmp(argv[1], "--recipients") == 0) {
        std::vector<int> counts;
        for (int i = 2; i < argc; ++i) counts.push_back(std::atoi(argv[i]));
        std::filesystem::path base;
        std::string err;
        // The MSG files of this mode are scratch output, so they go to a private temporary folder
        // and no output path is asked for.
        if (!mm::TryPrivateTempBase(base, &err)) {
            std::fprintf(stderr, "convert_item: %s\n", err.c_str());
            return 1;
        }
        return RecipientTimes(counts, base);
    }
    int repeat = 0;
    int argi = 1;
    // Moves argi past the option and its number, so the check below counts just the two paths:
    // --repeat 5 a.eml b.msg gives 5 - 3 = 2.
    if (argc > 2 && std::strcmp(argv[1], "--repeat") == 0) {
        repeat = std::atoi(argv[2]);
        argi = 3;
    }
    if (argc - argi != 2) {
        std::fprintf(stderr,
                     "usage: convert_item [--repeat N] IN.eml OUT\n       convert_item --recipients N...\n"
                     "       convert_item --nested LEVELS...\n");
        return 2;
    }
    std::filesystem::path in = argv[argi], out = argv[argi + 1];
    // The output type is settled before the input is read. An unknown extension returns 2 like
    // wrong usage; failures while reading or saving return 1.
    int32_t code = items::SaveAsCodeForExtension(out);
    if (code < 0) {
        std::fprintf(stderr, "convert_item: unknown output type %s\n", out.extension().string().c_str());
        return 2;
    }
    std::string bytes;
    if (!mm::ReadWholeFile(in.string(), bytes)) {
        std::fprintf(stderr, "convert_item: cannot read %s\n", in.string().c_str());
        return 1;
    }

    auto t0 = std::chrono::steady_clock::now();
    mapi::Message m = items::ImportEml(bytes);
    auto t1 = std::chrono::steady_clock::now();
    // Declared outside the branch so that the converter lives on to the repeat loop at the end. It
    // stays null for the other formats. Its creation falls after t1 and so counts as save time.
    std::unique_ptr<items::OfficeConverter> office;
    if (code == items::kSaveAsDoc) office = std::make_unique<items::OfficeConverter>();
    std::string err;
    if (!items::SaveItemAs(m, code, out, office.get(), &err)) {
        std::fprintf(stderr, "convert_item: %s\n", err.c_str());
        return 1;
    }
    auto t2 = std::chrono::steady_clock::now();
    auto ms = [](auto a, auto b) { return std::chrono::duration<double, std::milli>(b - a).count(); };
    std::printf("import %.2f ms, save %.2f ms\n", ms(t0, t1), ms(t1, t2));

    // These passes render EML and HTML in memory whatever type OUT has, and import anew each time.
    if (repeat > 0) {
        auto r0 = std::chrono::steady_clock::now();
        size_t total = 0;
        for (int i = 0; i < repeat; ++i) {
            mapi::Message mm = items::ImportEml(bytes);
            total += items::RenderEml(mm).size() + items::RenderHtml(mm).size();
        }
        auto r1 = std::chrono::steady_clock::now();
        double s = std::chrono::duration<double>(r1 - r0).count();
        // Reference: a full GMime parse of the same bytes, writing it back out.
        g_mime_init();
        // Taken after the library's initialisation, which would otherwise count against the
        // reference.
        auto g0 = std::chrono::steady_clock::now();
        size_t refBytes = 0;
        for (int i = 0; i < repeat; ++i) {
            GMimeStream* in = g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size());
            GMimeParser* parser = g_mime_parser_new_with_stream(in);
            GMimeMessage* msg = g_mime_parser_construct_message(parser, nullptr);
            // An input that GMime cannot parse adds no bytes, but its pass still counts in the
            // rate.
            if (msg) {
                char* text = g_mime_object_to_string(GMIME_OBJECT(msg), nullptr);
                refBytes += text ? std::strlen(text) : 0;
                g_free(text);
                g_object_unref(msg);
            }
            // Each pass releases its own parser and stream, so memory does not grow with N.
            g_object_unref(parser);
            g_object_unref(in);
        }
        double gs = std::chrono::duration<double>(std::chrono::steady_clock::now() - g0).count();
        std::printf("%d x GMime parse+write (reference): %.3f s, %.1f items/s (%zu bytes out)\n", repeat, gs,
                    repeat / gs, refBytes);
        // MB means a million bytes: 100 passes over 50,000 bytes in 2 s print 50 items/s and 2.5
        // MB/s.
        std::printf("%d x import+EML+HTML: %.3f s, %.1f items/s, %.1f MB/s of input (%zu bytes out)\n", repeat, s,
                    repeat / s, repeat * double(bytes.size()) / s / 1e6, total);
    }
    if (repeat > 0 && office) {
        // Documents through the one running office: the first save above paid its start.
        auto d0 = std::chrono::steady_clock::now();
        // Saves the item imported at the start to the same path each time, so no import is in this
        // figure.
        for (int i = 0; i < repeat; ++i) {
            if (!items::SaveItemAs(m, code, out, office.get(), &err)) {
                std::fprintf(stderr, "convert_item: %s\n", err.c_str());
                return 1;
            }
        }
        double ds = std::chrono::duration<double>(std::chrono::steady_clock::now() - d0).count();
        std::printf(
            "%d x DOC through the running office: %.3f s, %.1f ms per item (first save with start-up: %.0f ms)\n",
            repeat, ds, ds * 1000 / repeat, ms(t1, t2));
    }
    return 0;
}
