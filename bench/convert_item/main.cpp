// convert_item IN.eml OUT: imports one message as an item and writes OUT in the
// format its extension names (.msg .txt .rtf .html .htm .mht .mhtml .eml .doc).
// With --repeat N, imports and renders the message N times and prints the rate.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <gmime/gmime.h>

#include "platform/items/import_eml.h"
#include "platform/items/office.h"
#include "platform/items/render.h"

int main(int argc, char** argv) {
    int repeat = 0;
    int argi = 1;
    if (argc > 2 && std::strcmp(argv[1], "--repeat") == 0) {
        repeat = std::atoi(argv[2]);
        argi = 3;
    }
    if (argc - argi != 2) {
        std::fprintf(stderr, "usage: convert_item [--repeat N] IN.eml OUT\n");
        return 2;
    }
    std::filesystem::path in = argv[argi], out = argv[argi + 1];
    int32_t code = items::SaveAsCodeForExtension(out);
    if (code < 0) {
        std::fprintf(stderr, "convert_item: unknown output type %s\n", out.extension().string().c_str());
        return 2;
    }
    std::ifstream f(in, std::ios::binary);
    if (!f) {
        std::fprintf(stderr, "convert_item: cannot open %s\n", in.string().c_str());
        return 1;
    }
    std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());

    auto t0 = std::chrono::steady_clock::now();
    mapi::Message m = items::ImportEml(bytes);
    auto t1 = std::chrono::steady_clock::now();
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
        auto g0 = std::chrono::steady_clock::now();
        size_t refBytes = 0;
        for (int i = 0; i < repeat; ++i) {
            GMimeStream* in = g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size());
            GMimeParser* parser = g_mime_parser_new_with_stream(in);
            GMimeMessage* msg = g_mime_parser_construct_message(parser, nullptr);
            if (msg) {
                char* text = g_mime_object_to_string(GMIME_OBJECT(msg), nullptr);
                refBytes += text ? std::strlen(text) : 0;
                g_free(text);
                g_object_unref(msg);
            }
            g_object_unref(parser);
            g_object_unref(in);
        }
        double gs = std::chrono::duration<double>(std::chrono::steady_clock::now() - g0).count();
        std::printf("%d x GMime parse+write (reference): %.3f s, %.1f items/s (%zu bytes out)\n", repeat, gs,
                    repeat / gs, refBytes);
        std::printf("%d x import+EML+HTML: %.3f s, %.1f items/s, %.1f MB/s of input (%zu bytes out)\n", repeat, s,
                    repeat / s, repeat * double(bytes.size()) / s / 1e6, total);
    }
    if (repeat > 0 && office) {
        // Documents through the one running office: the first save above paid its start.
        auto d0 = std::chrono::steady_clock::now();
        for (int i = 0; i < repeat; ++i) {
            if (!items::SaveItemAs(m, code, out, office.get(), &err)) {
                std::fprintf(stderr, "convert_item: %s\n", err.c_str());
                return 1;
            }
        }
        double ds = std::chrono::duration<double>(std::chrono::steady_clock::now() - d0).count();
        std::printf("%d x DOC through the running office: %.3f s, %.1f ms per item (first save with start-up: %.0f ms)\n",
                    repeat, ds, ds * 1000 / repeat, ms(t1, t2));
    }
    return 0;
}
