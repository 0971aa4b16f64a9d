/*
 * Turns one set of expected messages into two forms: MAPI items, through ToMapi, and a JSON
 * manifest, through ManifestJson, so that a store written from the first can be compared with the
 * second. Both walk the same ExpectedMessage fields and recurse into embedded messages, so a new
 * field usually has to be handled on both sides. The remaining helpers supply repeatable
 * attachment bytes, a temporary directory, and a child process runner that reports failure through
 * its exit code instead of throwing.
 */
#include "tests/pst/store_fixture.h"

#include <fcntl.h>
#include <openssl/sha.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "platform/core/little_endian.h"
#include "platform/mapi/tags.h"

namespace psttest {

using namespace mapi;
using namespace mapi::tags;

namespace {

void AppendJsonString(std::string& out, const std::string& s) {
    out += '"';
    for (unsigned char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += char(c);
                }
        }
    }
    out += '"';
}

std::string Json(const std::string& s) {
    std::string out;
    AppendJsonString(out, s);
    return out;
}

std::string JsonList(const std::vector<std::string>& v) {
    std::string out = "[";
    for (size_t i = 0; i < v.size(); ++i) {
        if (i) out += ",";
        out += Json(v[i]);
    }
    return out + "]";
}

}  // namespace

// Class, subject and topic are written even when empty; most other fields leave their property out
// when empty. A time of 0 counts as not set, so the epoch itself cannot be expressed.
Message ToMapi(const ExpectedMessage& m) {
    Message msg;
    auto& p = msg.props;
    p.SetString(PR_MESSAGE_CLASS, m.messageClass);
    p.SetString(PR_SUBJECT, m.subject);
    p.SetString(PR_CONVERSATION_TOPIC, m.subject);
    if (!m.senderName.empty() || !m.senderEmail.empty()) {
        p.SetString(PR_SENDER_NAME, m.senderName);
        p.SetString(PR_SENDER_EMAIL_ADDRESS, m.senderEmail);
        p.SetString(PR_SENDER_ADDRTYPE, "SMTP");
        p.SetString(PR_SENT_REPRESENTING_NAME, m.senderName);
        p.SetString(PR_SENT_REPRESENTING_EMAIL_ADDRESS, m.senderEmail);
        p.SetString(PR_SENT_REPRESENTING_ADDRTYPE, "SMTP");
    }
    if (m.deliveryUnix) p.SetTime(PR_MESSAGE_DELIVERY_TIME, FileTime::FromUnix(m.deliveryUnix));
    if (m.submitUnix) p.SetTime(PR_CLIENT_SUBMIT_TIME, FileTime::FromUnix(m.submitUnix));
    if (!m.body.empty()) p.SetString(PR_BODY, m.body);
    if (!m.html.empty()) {
        p.SetBinary(PR_HTML, Binary(m.html.begin(), m.html.end()));
        // PR_HTML holds raw bytes, so the code page has to say how to decode them; 65001 is UTF-8.
        p.SetInt(PR_INTERNET_CPID, 65001);
    }
    int32_t flags = MSGFLAG_READ;
    if (!m.attachments.empty()) flags |= MSGFLAG_HASATTACH;
    p.SetInt(PR_MESSAGE_FLAGS, flags);
    if (!m.keywords.empty()) p.SetNamed(NamedKey::String(PS_PUBLIC_STRINGS, "Keywords"), PT_MV_UNICODE, m.keywords);
    for (const auto& x : m.props) {
        if (x.named) {
            p.SetNamed(x.key, x.type, x.value);
        } else {
            p.Set(x.tag, x.value);
        }
    }
    // The class must match exactly, so a longer class name gets neither time. A deliveryUnix of
    // 1000 gives 1000 and 4600, one hour apart.
    if (m.messageClass == "IPM.Appointment" && m.deliveryUnix) {
        p.SetNamed(NamedKey::Id(PSETID_Appointment, 0x820D), PT_SYSTIME, FileTime::FromUnix(m.deliveryUnix));
        p.SetNamed(NamedKey::Id(PSETID_Appointment, 0x820E), PT_SYSTIME, FileTime::FromUnix(m.deliveryUnix + 3600));
    }

    std::string to, cc;
    for (const auto& r : m.recipients) {
        Recipient rec;
        rec.props.SetInt(PR_RECIPIENT_TYPE, r.type);
        rec.props.SetString(PR_DISPLAY_NAME, r.name);
        rec.props.SetString(PR_EMAIL_ADDRESS, r.email);
        rec.props.SetString(PR_ADDRTYPE, "SMTP");
        rec.props.SetString(PR_SMTP_ADDRESS, r.email);
        rec.props.SetInt(PR_OBJECT_TYPE, 6);  // MAPI_MAILUSER
        rec.props.SetInt(PR_DISPLAY_TYPE, 0);
        msg.recipients.push_back(std::move(rec));
        std::string& list = r.type == MAPI_CC ? cc : to;
        // A BCC recipient is already in the recipient table but must not show up in the display
        // strings. To Ann, Bcc Bob, To Cy gives "Ann; Cy".
        if (r.type == MAPI_BCC) continue;
        if (!list.empty()) list += "; ";
        list += r.name;
    }
    if (!to.empty()) p.SetString(PR_DISPLAY_TO, to);
    if (!cc.empty()) p.SetString(PR_DISPLAY_CC, cc);

    for (size_t i = 0; i < m.attachments.size(); ++i) {
        const auto& a = m.attachments[i];
        Attachment att;
        if (a.embedded) {
            att.props.SetInt(PR_ATTACH_METHOD, ATTACH_EMBEDDED_MSG);
            att.props.SetString(PR_DISPLAY_NAME, a.name);
            att.props.SetInt(PR_RENDERING_POSITION, -1);
            // The recursion converts the whole inner message into a copy that the attachment owns.
            // Its data field is ignored in this case.
            att.embedded = std::make_unique<Message>(ToMapi(*a.embedded));
            msg.attachments.push_back(std::move(att));
            continue;
        }
        att.props.SetInt(PR_ATTACH_METHOD, ATTACH_BY_VALUE);
        att.props.SetString(PR_ATTACH_LONG_FILENAME, a.name);
        att.props.SetString(PR_ATTACH_FILENAME, a.name);
        att.props.SetString(PR_DISPLAY_NAME, a.name);
        auto dot = a.name.rfind('.');
        // The extension keeps its dot and starts at the last one: "a.tar.gz" gives ".gz", and a
        // name without a dot gets no extension property.
        if (dot != std::string::npos) att.props.SetString(PR_ATTACH_EXTENSION, a.name.substr(dot));
        att.props.SetString(PR_ATTACH_MIME_TAG, "application/octet-stream");
        att.props.SetInt(PR_RENDERING_POSITION, -1);
        att.data = a.data;
        msg.attachments.push_back(std::move(att));
    }
    return msg;
}

// The 16-byte header holds two sizes, the signature and a zero checksum. The first size counts
// everything after itself, hence the 12: five bytes of text give 17 and 5, and 21 bytes in all.
mapi::Binary MelaRtf(const std::string& rtf) {
    mapi::Binary b;
    mm::Append32(b, uint32_t(rtf.size() + 12));
    mm::Append32(b, uint32_t(rtf.size()));
    b.insert(b.end(), {'M', 'E', 'L', 'A', 0, 0, 0, 0});
    b.insert(b.end(), rtf.begin(), rtf.end());
    return b;
}

// Unsigned arithmetic wraps the same way everywhere, so a size and seed give the same bytes on
// each run. All 256 values occur only from a size of 256 up.
std::vector<uint8_t> PatternBytes(size_t size, uint32_t seed) {
    std::vector<uint8_t> v(size);
    uint32_t x = seed * 2654435761u + 12345u;
    for (size_t i = 0; i < size; ++i) {
        if (i % 4096 < 256) {
            v[i] = uint8_t(i % 256);  // every byte value, also 0x00 and 0xff
        } else {
            x = x * 1103515245u + 12345u;
            // Bits 16 to 23 are used because the low bits of such a generator repeat after short
            // cycles.
            v[i] = uint8_t(x >> 16);
        }
    }
    return v;
}

std::string Sha256Hex(const std::vector<uint8_t>& data) {
    unsigned char md[SHA256_DIGEST_LENGTH];
    SHA256(data.data(), data.size(), md);
    std::string hex;
    char buf[3];
    for (unsigned char c : md) {
        std::snprintf(buf, sizeof buf, "%02x", c);
        hex += buf;
    }
    return hex;
}

// Attachment content appears only as size and hash, which keeps the manifest small; an embedded
// message is written out in full by recursion.
std::string MessageJson(const ExpectedMessage& m) {
    std::string out = "{\"class\":" + Json(m.messageClass) + ",\"subject\":" + Json(m.subject) +
                      ",\"body\":" + Json(m.body) + ",\"html\":" + Json(m.html) +
                      ",\"sender_name\":" + Json(m.senderName) + ",\"sender_email\":" + Json(m.senderEmail) +
                      ",\"delivery\":" + std::to_string(m.deliveryUnix) +
                      ",\"submit\":" + std::to_string(m.submitUnix) + ",\"keywords\":" + JsonList(m.keywords) +
                      ",\"recipients\":[";
    for (size_t r = 0; r < m.recipients.size(); ++r) {
        if (r) out += ",";
        out += "{\"name\":" + Json(m.recipients[r].name) + ",\"email\":" + Json(m.recipients[r].email) +
               ",\"type\":" + std::to_string(m.recipients[r].type) + "}";
    }
    out += "],\"attachments\":[";
    for (size_t a = 0; a < m.attachments.size(); ++a) {
        const auto& at = m.attachments[a];
        if (a) out += ",";
        if (at.embedded) {
            out += "{\"name\":" + Json(at.name) + ",\"embedded\":" + MessageJson(*at.embedded) + "}";
        } else {
            out += "{\"name\":" + Json(at.name) + ",\"size\":" + std::to_string(at.data.size()) +
                   ",\"sha256\":" + Json(Sha256Hex(at.data)) + "}";
        }
    }
    out += "],\"props\":[";
    for (size_t i = 0; i < m.props.size(); ++i) {
        const auto& x = m.props[i];
        if (i) out += ",";
        if (x.named) {
            out += "{\"guid\":" + Json(x.key.set.ToString()) +
                   (x.key.isString ? ",\"name\":" + Json(x.key.name) : ",\"lid\":" + std::to_string(x.key.lid));
        } else {
            out += "{\"tag\":" + std::to_string(TagId(x.tag));
        }
        // The value is inserted unquoted, so x.json must already be valid JSON, with text in its
        // own quotes. An empty one would make the whole manifest unparsable.
        out += ",\"type\":" + std::to_string(x.type) + ",\"value\":" + x.json + "}";
    }
    return out + "]}";
}

std::string ManifestJson(const std::string& ipmName, const std::vector<ExpectedFolder>& folders) {
    std::string out = "{\"ipm\":" + Json(ipmName) + ",\"folders\":[";
    for (size_t f = 0; f < folders.size(); ++f) {
        const auto& fo = folders[f];
        if (f) out += ",\n";
        out += "{\"path\":" + Json(fo.path) + ",\"class\":" + Json(fo.containerClass) + ",\"messages\":[";
        for (size_t i = 0; i < fo.messages.size(); ++i) {
            if (i) out += ",\n";
            out += MessageJson(fo.messages[i]);
        }
        out += "]}";
    }
    return out + "]}\n";
}

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/mm-pst-test-XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs a writable, null-terminated copy.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    path_ = buf.data();
}

TempDir::~TempDir() {
    if (std::getenv("MM_KEEP_TEST_FILES")) {
        std::fprintf(stderr, "kept %s\n", path_.c_str());
        return;
    }
    // Removal errors land in ec and are dropped, because an exception leaving a destructor would
    // end the program.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

// The exit code is -1 if the pipe or fork fails and 127 if the program cannot be started. argv
// must hold at least the program name.
RunResult Run(const std::vector<std::string>& argv) {
    RunResult r;
    int fds[2];
    if (pipe(fds) != 0) return r;
    pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return r;
    }
    if (pid == 0) {
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        close(fds[0]);
        close(fds[1]);
        // With /dev/null as input, a child that reads stdin sees end of file instead of waiting on
        // a terminal.
        int devnull = open("/dev/null", O_RDONLY);
        if (devnull >= 0) dup2(devnull, 0);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        // _exit skips the exit handlers and stdio buffers inherited from the parent, which would
        // otherwise run or be flushed twice.
        _exit(127);
    }
    // While the parent holds this write end open, the read loop below would never see end of file.
    close(fds[1]);
    char buf[65536];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) r.out.append(buf, size_t(n));
    close(fds[0]);
    int status = 0;
    // Waiting comes after reading: a child that fills the pipe blocks until someone drains it, so
    // the reverse order could hang.
    waitpid(pid, &status, 0);
    // A child ended by a signal gets 128 plus its number, as in a shell: signal 9 gives 137.
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

bool ProgramExists(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string p = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= p.size()) {
        size_t end = p.find(':', start);
        if (end == std::string::npos) end = p.size();
        std::string dir = p.substr(start, end - start);
        // Empty PATH entries are skipped, so the current directory is not searched through them.
        if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

// The module is really imported, so one that is installed but fails to load counts as missing.
bool PythonModuleExists(const std::string& module) {
    if (access("/usr/bin/python3", X_OK) != 0) return false;
    return Run({"/usr/bin/python3", "-c", "import " + module}).exitCode == 0;
}

std::string CheckerScript() { return std::string(MM_PST_TEST_DIR) + "/pst_check.py"; }
std::string VerifierScript() { return std::string(MM_PST_TEST_DIR) + "/pst_verify.py"; }

void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary);
    f << text;
    // A failed open also makes the write fail, so this one check covers both.
    if (!f) throw std::runtime_error("cannot write " + path);
}

}  // namespace psttest
