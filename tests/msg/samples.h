// Items built in memory for the item-file tests, and helpers shared by them.
#pragma once

#include <filesystem>
#include <string>

#include "platform/mapi/property.h"

namespace msgtest {

// Named-property keys used by the samples.
mapi::NamedKey LidKey();     // PSETID_Common, LID 0x8580 (a numeric name)
mapi::NamedKey StringKey();  // PS_PUBLIC_STRINGS, "Keywords"-like string name
mapi::NamedKey HeaderKey();  // PS_INTERNET_HEADERS, "x-mailer"

mapi::Message PlainMessage();
// HTML and plain bodies; To, Cc and Bcc recipients; Cyrillic, CJK and emoji text;
// a small (< 4096 bytes) and a large (> 4096 bytes) attachment; an embedded
// message with its own attachment; numeric and string named properties; values
// of every fixed and multi-valued type.
mapi::Message FullMessage();
// Deterministic bytes.
mapi::Binary Pattern(size_t size, uint32_t seed);

// What `m` reads back as after it was written: strings are stored as
// Unicode, the top level's store support mask says so, and display lists the
// item lacks are derived from its recipients.
mapi::Message ExpectedAfterWrite(const mapi::Message& m);

// Empty means equal; otherwise the first difference, readable.
std::string Diff(const mapi::Message& a, const mapi::Message& b);

// A private temporary folder, removed with its contents on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::filesystem::path& path() const { return path_; }
    std::string File(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

// Runs a shell command; returns its exit status and collects stdout+stderr.
int Run(const std::string& command, std::string* output);
std::string ReadFile(const std::string& path);

}  // namespace msgtest
