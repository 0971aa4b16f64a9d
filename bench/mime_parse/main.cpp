// mime_parse MBOX: reads every message of an mbox file twice, once with a bare GMime
// parse (the reference) and once through the email object (load, subject, sender,
// date, attachment flag), and prints both rates and their ratio. Messages are read
// one at a time, so memory stays bounded by the largest message.
#include <gmime/gmime.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

#include "platform/mime/email.h"

namespace {

// Calls fn for each message of the mbox ("From " after a line end starts one).
size_t ForEachMessage(const char* path, const std::function<void(const std::string&)>& fn) {
    std::ifstream in(path, std::ios::binary);
    std::string line, message;
    size_t count = 0;
    while (std::getline(in, line)) {
        if (line.rfind("From ", 0) == 0 && !message.empty()) {
            fn(message);
            ++count;
            message.clear();
        }
        message += line;
        message += '\n';
    }
    if (!message.empty()) {
        fn(message);
        ++count;
    }
    return count;
}

double Seconds(const std::function<void()>& fn) {
    auto start = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: mime_parse MBOX\n");
        return 2;
    }
    mime::DecodeHeaderText("");  // starts the library outside the timings
    size_t bytes = 0, messages = 0, withAttachments = 0, reference = 0;
    double gmime = Seconds([&] {
        messages = ForEachMessage(argv[1], [&](const std::string& m) {
            bytes += m.size();
            GMimeStream* stream = g_mime_stream_mem_new_with_buffer(m.data(), m.size());
            GMimeParser* parser = g_mime_parser_new_with_stream(stream);
            g_mime_parser_set_format(parser, GMIME_FORMAT_MBOX);
            GMimeMessage* msg = g_mime_parser_construct_message(parser, nullptr);
            if (msg) {
                reference += g_mime_message_get_subject(msg) != nullptr;
                g_object_unref(msg);
            }
            g_object_unref(parser);
            g_object_unref(stream);
        });
    });
    double email = Seconds([&] {
        ForEachMessage(argv[1], [&](const std::string& m) {
            mime::Email e;
            if (!e.LoadFromMemory(m)) return;
            (void)e.Subject();
            (void)e.FromText();
            (void)e.UtcTime();
            withAttachments += e.HasAttachments();
        });
    });
    double mb = double(bytes) / (1024.0 * 1024.0);
    std::printf("messages: %zu (%zu with attachments), %.1f MB\n", messages, withAttachments, mb);
    std::printf("GMime parse (reference): %.2f s, %.1f MB/s\n", gmime, mb / gmime);
    std::printf("email object:            %.2f s, %.1f MB/s\n", email, mb / email);
    std::printf("email object / reference: %.2f\n", email / gmime);
    return 0;
}
