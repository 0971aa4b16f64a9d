// Stores written through our PST writer for the store reader's tests: a small
// folder tree with messages of several kinds, in any block encoding.
#pragma once

#include <cstdint>
#include <string>

namespace pstreadertest {

struct SampleOptions {
    uint8_t encoding = 0;     // 0 none, 1 permutative, 2 cyclic
    bool bigTables = false;   // add a message with 400 attachments and one with 200 recipients
    bool lostFolder = false;  // add the folder "Lost" with three messages
};

// Writes the store; false and *err on failure.
bool WriteSampleStore(const std::string& path, const SampleOptions& options, std::string* err);

}  // namespace pstreadertest
