// Builds PST stores through the public writer API from generated items, and
// describes what was written as a JSON manifest that tests/pst/pst_check.py
// compares with what the outside readers (pypff, pffexport, readpst) find.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/mapi/property.h"

namespace psttest {

struct ExpectedMessage;

struct ExpectedAttachment {
    std::string name;
    std::vector<uint8_t> data;
    std::shared_ptr<ExpectedMessage> embedded;  // set: an attached message instead of data
};

// A property set as given; `json` is its value as the checker expects it
// (numbers, true/false, text, hex text for binary, lists for multi-valued).
struct ExpectedProp {
    bool named = false;
    mapi::PropTag tag = 0;  // tagged: id and type
    mapi::NamedKey key;     // named
    uint16_t type = 0;
    mapi::Value value;
    std::string json;
};

struct ExpectedRecipient {
    std::string name;
    std::string email;
    int type = 1;  // MAPI_TO, MAPI_CC, MAPI_BCC
};

struct ExpectedMessage {
    std::string messageClass = "IPM.Note";
    std::string subject;
    std::string body;
    std::string html;
    std::string senderName;
    std::string senderEmail;
    int64_t deliveryUnix = 0;
    int64_t submitUnix = 0;
    std::vector<ExpectedRecipient> recipients;
    std::vector<ExpectedAttachment> attachments;
    std::vector<std::string> keywords;  // PS_PUBLIC_STRINGS "Keywords" named property
    std::vector<ExpectedProp> props;    // further properties, checked value by value
};

struct ExpectedFolder {
    std::string path;  // below the IPM subtree, levels joined by '/'
    std::string containerClass;
    std::vector<ExpectedMessage> messages;
};

// Adds a property to M's further properties; JSON is its value as the checker expects it (empty
// when the message is not checked by the outside readers).
template <typename T>
void AddTagged(ExpectedMessage& m, uint16_t id, uint16_t type, T value, std::string json = {}) {
    ExpectedProp p;
    p.tag = mapi::MakeTag(id, type);
    p.type = type;
    p.value = mapi::Value(std::move(value));
    p.json = std::move(json);
    m.props.push_back(std::move(p));
}
template <typename T>
void AddNamed(ExpectedMessage& m, const mapi::Guid& set, uint32_t lid, uint16_t type, T value, std::string json = {}) {
    ExpectedProp p;
    p.named = true;
    p.key = mapi::NamedKey::Id(set, lid);
    p.type = type;
    p.value = mapi::Value(std::move(value));
    p.json = std::move(json);
    m.props.push_back(std::move(p));
}

// RTF text in the compressed-RTF container, stored uncompressed ("MELA").
mapi::Binary MelaRtf(const std::string& rtf);

// Turns an expected message into the MAPI item a mail importer would produce.
mapi::Message ToMapi(const ExpectedMessage& m);

// Deterministic bytes of the given size (every byte value occurs).
std::vector<uint8_t> PatternBytes(size_t size, uint32_t seed);

std::string Sha256Hex(const std::vector<uint8_t>& data);

// The manifest: {"ipm": NAME, "folders": [{path, class, messages: [...]}, ...]}.
std::string ManifestJson(const std::string& ipmName, const std::vector<ExpectedFolder>& folders);

// A private temporary folder, removed by the destructor.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

struct RunResult {
    int exitCode = -1;
    std::string out;  // stdout and stderr together
};

// Runs argv (no shell) and collects its output.
RunResult Run(const std::vector<std::string>& argv);

bool ProgramExists(const std::string& name);
bool PythonModuleExists(const std::string& module);

// Absolute paths of tests/pst/pst_check.py (outside readers) and
// tests/pst/pst_verify.py (structural check of the file layout).
std::string CheckerScript();
std::string VerifierScript();

void WriteFile(const std::string& path, const std::string& text);

}  // namespace psttest
