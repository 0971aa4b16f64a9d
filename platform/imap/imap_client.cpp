/*
 * Speaks the client side of IMAP over one NetStream, one command at a time. Connect tries one TLS
 * form and perhaps the other, Login follows, and the mailbox calls build argument lists for Run,
 * which sends them and reads replies up to the line with the command's tag. Untagged lines pass
 * through TakeUntagged, which notes capabilities, keeps what the caller wants and enforces the
 * limits. APPEND has its own path, split into SendAppend and FinishAppend; until the second has
 * run, m_pending blocks other commands. The searches need a mailbox opened with Examine first.
 */
#include "platform/imap/imap_client.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "platform/imap/mailbox_name.h"
#include "platform/core/text_case.h"

namespace imap {
namespace {

constexpr size_t kMaxLiteral = 256u << 20;  // a server literal larger than this is refused
// What one command's answer may hold besides its tagged line: the untagged replies the
// command asked for (LIST lines, the SEARCH line ...) up to this many bytes, and up to this
// many other untagged lines, which are read and dropped. Past either the command fails and
// the connection is closed, so a server that keeps sending cannot fill the memory.
constexpr size_t kMaxKeptBytes = 32u << 20;
constexpr size_t kMaxOtherResponses = 100000;

// "{123}" or "{123+}" at the end of a line: the literal's size.
bool LiteralSuffix(const std::string& line, size_t& size) {
    // At most twelve digits are accepted, so the conversion cannot overflow; the caller still has
    // to compare the size with kMaxLiteral. "{123+}" gives 123, while "{}" and "{12a}" are treated
    // as ordinary text.
    if (line.empty() || line.back() != '}') return false;
    size_t open = line.rfind('{');
    if (open == std::string::npos) return false;
    std::string digits = line.substr(open + 1, line.size() - open - 2);
    if (!digits.empty() && digits.back() == '+') digits.pop_back();
    if (digits.empty() || digits.size() > 12 || !std::all_of(digits.begin(), digits.end(), ::isdigit)) return false;
    size = std::strtoull(digits.c_str(), nullptr, 10);
    return true;
}

// The number after KEY in a response code such as "UIDVALIDITY 42"; 0 when absent.
uint32_t CodeNumber(const std::string& code, const char* key) {
    // The key must be given in upper case, since only the word from the server is converted. A
    // number that cannot be read also gives 0, so callers cannot tell it from an absent one.
    auto words = SplitWords(code);
    if (words.size() >= 2 && mm::AsciiUpper(words[0]) == key)
        return static_cast<uint32_t>(std::strtoul(words[1].c_str(), nullptr, 10));
    return 0;
}

bool IsSearchLine(const StatusLine& st) { return st.status == "SEARCH"; }

// Gathers the numbers of all SEARCH lines, in the order the server sent them. With fromUid 100 and
// a highest UID of 57, the range 100:* is answered with 57, which is dropped here; fromUid 0 drops
// nothing but zeros and words that are not numbers.
std::vector<uint32_t> ParseSearch(const std::vector<Response>& untagged, uint32_t fromUid) {
    std::vector<uint32_t> uids;
    for (const Response& r : untagged) {
        TokenReader tr(r);
        if (tr.Next().text != "*") continue;
        if (mm::AsciiUpper(tr.Next().text) != "SEARCH") continue;
        for (Token t = tr.Next(); t.kind == TokenKind::Atom; t = tr.Next()) {
            char* end = nullptr;
            unsigned long v = std::strtoul(t.text.c_str(), &end, 10);
            // "n:*" also names the highest UID when it is below n: such an answer is left out.
            if (end && *end == 0 && v > 0 && v >= fromUid) uids.push_back(static_cast<uint32_t>(v));
        }
    }
    return uids;
}

}  // namespace

const char* ImapStatusName(ImapStatus status) {
    switch (status) {
        case ImapStatus::Ok: return "ok";
        case ImapStatus::ConnectFailed: return "connect failed";
        case ImapStatus::NoTls: return "no TLS";
        case ImapStatus::CertificateInvalid: return "certificate invalid";
        case ImapStatus::TlsFailed: return "TLS failed";
        case ImapStatus::LoginFailed: return "login failed";
        case ImapStatus::Refused: return "refused";
        case ImapStatus::ConnectionLost: return "connection lost";
        case ImapStatus::ProtocolError: return "protocol error";
        case ImapStatus::NotConnected: return "not connected";
    }
    return "?";
}

CImapClient::CImapClient() = default;
// Closes without LOGOUT; Disconnect is the orderly way out.
CImapClient::~CImapClient() { m_stream.Close(); }

// TryConnect does not reset the counter, so tags go on rising over reconnects: M1, M2, M3.
std::string CImapClient::NextTag() { return "M" + std::to_string(++m_tagCounter); }

// Sets one limit for a whole exchange, on top of the timeouts given to SetTimeouts. A server that
// sends a little now and then could otherwise hold a command open without end. The steady clock
// keeps changes of the system time from moving the limit.
void CImapClient::ArmDeadline() {
    m_stream.SetDeadline(std::chrono::steady_clock::now() + std::chrono::seconds(m_commandSeconds));
}

namespace {
// Clears the stream's deadline when a command is done.
struct DeadlineEnd {
    NetStream& stream;
    ~DeadlineEnd() { stream.ClearDeadline(); }
};
}  // namespace

// Stores the text for later and returns the same text. Success does not clear m_lastError, so it
// is meaningful only after a failed call.
ImapResult CImapClient::Fail(ImapStatus status, std::string text) {
    m_lastError = text;
    return {status, std::move(text)};
}

// Drops the waiting APPEND as well, because its answer can no longer arrive on this connection.
// With the stream closed, the next Run reports NotConnected until Connect is called again.
ImapResult CImapClient::Lost(const NetError& error) {
    m_pending = PendingAppend();
    m_stream.Close();
    m_loggedIn = false;
    return Fail(ImapStatus::ConnectionLost, "the connection to the server was lost: " + error.detail);
}

// The stored words are in upper case, so the name may be given in any case.
bool CImapClient::HasCapability(std::string_view name) const {
    std::string up = mm::AsciiUpper(name);
    return std::find(m_capabilities.begin(), m_capabilities.end(), up) != m_capabilities.end();
}

// Replaces the whole list rather than adding to it: a server's capability line is complete, and
// words from an earlier state such as before login must not linger.
void CImapClient::ParseCapabilities(std::string_view words) {
    m_capabilities.clear();
    for (auto& w : SplitWords(words)) m_capabilities.push_back(mm::AsciiUpper(w));
}

// A server can announce capabilities as a line of their own or as a code inside an OK or PREAUTH
// line. The offsets 10 and 11 skip the word "CAPABILITY", in the second case with its space.
void CImapClient::NoteUntagged(const Response& response, const StatusLine& st) {
    if (st.status == "CAPABILITY") {
        std::string_view line = response.FirstLine();
        size_t at = mm::AsciiUpper(line).find("CAPABILITY");
        ParseCapabilities(line.substr(at + 10));
    } else if ((st.status == "OK" || st.status == "PREAUTH") && mm::AsciiUpper(st.code).rfind("CAPABILITY ", 0) == 0) {
        ParseCapabilities(std::string_view(st.code).substr(11));
    }
}

// Reads one logical response, which spans several lines when it holds literals. On success the
// parts alternate between line and literal and end with a line: a line ending in "{5}", then five
// bytes, then the rest of the line, possibly empty.
ImapResult CImapClient::ReadResponse(Response& response) {
    response.parts.clear();
    std::string line;
    NetError e = m_stream.ReadLine(line);
    if (!e.ok()) return Lost(e);
    for (;;) {
        size_t size = 0;
        bool literal = LiteralSuffix(line, size);
        response.parts.push_back(std::move(line));
        if (!literal) break;
        // The size is checked before any of the literal is read. The connection has to be closed,
        // as the unread bytes would otherwise be taken for response lines.
        if (size > kMaxLiteral) {
            m_stream.Close();
            m_loggedIn = false;
            return Fail(ImapStatus::ProtocolError, "the server sent an over-long answer");
        }
        std::string data;
        e = m_stream.ReadExact(size, data);
        if (!e.ok()) return Lost(e);
        response.parts.push_back(std::move(data));
        // The string was moved from above, so it is put back into a known state before it is
        // reused.
        line.clear();
        e = m_stream.ReadLine(line);
        if (!e.ok()) return Lost(e);
    }
    return {};
}

// Returns the final result of the command with this tag. Anything but OK, so both NO and BAD,
// becomes Refused with the server's text, or the bare status word when there is no text. The
// tagged line is copied out in both cases because callers read its response code.
ImapResult CImapClient::ReadUntilTagged(const std::string& tag, std::vector<Response>* untagged, StatusLine* tagged) {
    for (;;) {
        Response r;
        ImapResult rr = ReadResponse(r);
        if (!rr.ok()) return rr;
        StatusLine st = ParseStatusLine(r.FirstLine());
        if (st.tag == tag) {
            if (tagged) *tagged = st;
            if (st.status == "OK") {
                if (mm::AsciiUpper(st.code).rfind("CAPABILITY ", 0) == 0)
                    ParseCapabilities(std::string_view(st.code).substr(11));
                return {ImapStatus::Ok, st.text};
            }
            return Fail(ImapStatus::Refused, st.text.empty() ? st.status : st.text);
        }
        if (st.tag == "*") {
            ImapResult k = TakeUntagged(std::move(r), st, untagged);
            if (!k.ok()) return k;
        }
        // A continuation request where none is expected is ignored; BYE is followed by the
        // server closing the connection, which ends the loop as a lost connection.
    }
}

// Waits for the "+" that permits sending a literal. If the tagged line comes instead, finished is
// set and the result is a failure even for OK, since the literal was never sent. The flag lets
// callers tell an answered command from a broken connection, after which there is nothing more to
// read for this tag.
ImapResult CImapClient::WaitContinuation(const std::string& tag, std::vector<Response>* untagged, StatusLine* tagged,
                                         bool& finished) {
    for (;;) {
        Response r;
        ImapResult rr = ReadResponse(r);
        if (!rr.ok()) return rr;
        StatusLine st = ParseStatusLine(r.FirstLine());
        if (st.tag == "+") return {};
        if (st.tag == tag) {
            finished = true;
            if (tagged) *tagged = st;
            if (st.status == "OK") return Fail(ImapStatus::ProtocolError, "the server ended the command early");
            return Fail(ImapStatus::Refused, st.text.empty() ? st.status : st.text);
        }
        if (st.tag == "*") {
            ImapResult k = TakeUntagged(std::move(r), st, untagged);
            if (!k.ok()) return k;
        }
    }
}

// Collects the command in one buffer and writes early only when a literal needs the server's
// permission. With LITERAL+ the size is marked with "+" and the data follows at once. Raw
// arguments go out exactly as given, so they must already be valid IMAP syntax; the others are
// quoted or sent as literals as their content requires.
ImapResult CImapClient::SendArgs(const std::string& tag, const std::vector<Arg>& args, std::vector<Response>* untagged,
                                 StatusLine* tagged, bool& finished) {
    bool nonSync = HasCapability("LITERAL+");
    std::string out = tag;
    for (const Arg& a : args) {
        out += ' ';
        if (a.raw) {
            out += a.text;
        } else if (!NeedsLiteral(a.text)) {
            out += QuoteString(a.text);
        } else if (nonSync) {
            out += "{" + std::to_string(a.text.size()) + "+}\r\n";
            out += a.text;
        } else {
            out += "{" + std::to_string(a.text.size()) + "}\r\n";
            NetError e = m_stream.Write(out);
            if (!e.ok()) return Lost(e);
            out.clear();
            ImapResult c = WaitContinuation(tag, untagged, tagged, finished);
            if (!c.ok()) return c;
            // The literal's bytes start the next buffer, and following arguments are appended
            // behind them, which keeps the command in order on the wire.
            out = a.text;
        }
    }
    out += "\r\n";
    NetError e = m_stream.Write(out);
    if (!e.ok()) return Lost(e);
    return {};
}

// Capabilities are noted first, because the response may be moved away below. With a list but no
// filter, all lines are kept; without a list they are only counted.
ImapResult CImapClient::TakeUntagged(Response&& response, const StatusLine& st, std::vector<Response>* untagged) {
    NoteUntagged(response, st);
    if (untagged && (!m_answer.keep || m_answer.keep(st))) {
        // The fixed 64 per part makes even empty parts count towards the limit, so 32 MiB admits
        // at most 524,288 parts however short they are.
        for (const std::string& part : response.parts) m_answer.keptBytes += part.size() + 64;
        if (m_answer.keptBytes <= kMaxKeptBytes) {
            untagged->push_back(std::move(response));
            return {};
        }
    } else if (++m_answer.others <= kMaxOtherResponses) {
        return {};
    }
    // Reached when either limit is passed. The rest of the answer is still on its way, so the
    // connection cannot be used for another command.
    m_stream.Close();
    m_loggedIn = false;
    return Fail(ImapStatus::ProtocolError, "the server kept sending lines that do not belong to the answer");
}

// Must run before the first reply of each command is read; otherwise the counts and the filter of
// the previous command carry over.
void CImapClient::StartAnswer(bool (*keep)(const StatusLine&)) {
    m_answer = AnswerLimits();
    m_answer.keep = keep;
}

ImapResult CImapClient::Run(const std::vector<Arg>& args, std::vector<Response>* untagged, StatusLine* tagged,
                            bool (*keep)(const StatusLine&)) {
    if (!m_stream.IsOpen()) return Fail(ImapStatus::NotConnected, "not connected to the server");
    // Reading on for a new tag would skip the tagged line of the APPEND as a foreign one, and its
    // outcome would be lost.
    if (m_pending.active) return Fail(ImapStatus::ProtocolError, "an earlier APPEND is still waiting for its answer");
    std::string tag = NextTag();
    bool finished = false;
    StartAnswer(keep);
    ArmDeadline();
    DeadlineEnd end{m_stream};
    ImapResult s = SendArgs(tag, args, untagged, tagged, finished);
    // A command that failed or was answered while its arguments were being sent has no further
    // tagged line to wait for.
    if (!s.ok() || finished) return s;
    return ReadUntilTagged(tag, untagged, tagged);
}

// The first line comes from the server unasked and has no command tag, so it is read directly
// rather than through Run. The deadline is cleared before the possible CAPABILITY command, which
// arms its own.
ImapResult CImapClient::ReadGreeting(bool& hasStartTls) {
    Response r;
    StartAnswer(nullptr);
    ArmDeadline();
    ImapResult rr = ReadResponse(r);
    m_stream.ClearDeadline();
    if (!rr.ok()) return rr;
    StatusLine st = ParseStatusLine(r.FirstLine());
    if (st.tag != "*" || (st.status != "OK" && st.status != "PREAUTH")) {
        m_stream.Close();
        if (st.status == "BYE") return Fail(ImapStatus::Refused, "the server refused the connection: " + st.text);
        return Fail(ImapStatus::ProtocolError, "the server did not greet as an IMAP server");
    }
    m_capabilities.clear();
    NoteUntagged(r, st);
    // Many servers list their capabilities in the greeting, which saves a round trip; the rest are
    // asked.
    if (m_capabilities.empty()) {
        ImapResult c = Run({Raw("CAPABILITY")});
        if (!c.ok()) return c;
    }
    hasStartTls = HasCapability("STARTTLS");
    return {};
}

// Makes one full attempt with one TLS form and starts from a clean state, so that nothing from an
// earlier connection or attempt survives. With implicit TLS the handshake comes before the
// greeting; with STARTTLS the greeting and the first commands are in the clear, and the handshake
// follows the server's OK.
ImapResult CImapClient::TryConnect(const ImapConnectOptions& o, TlsMode mode) {
    m_stream.Close();
    m_pending = PendingAppend();
    m_loggedIn = false;
    m_capabilities.clear();
    m_stream.SetTimeouts(o.connectTimeoutSeconds, o.ioTimeoutSeconds);
    // Zero or a negative setting means 300 seconds.
    m_commandSeconds = o.commandTimeoutSeconds > 0 ? o.commandTimeoutSeconds : 300;
    NetError e = m_stream.Connect(o.host, o.port);
    if (!e.ok()) return Fail(ImapStatus::ConnectFailed, e.detail);
    bool startTls = false;
    if (mode == TlsMode::Implicit) {
        e = m_stream.StartTls(o.host, o.tls);
        if (!e.ok()) {
            m_stream.Close();
            if (e.status == NetStatus::CertificateInvalid) return Fail(ImapStatus::CertificateInvalid, e.detail);
            // Reported as ConnectFailed rather than TlsFailed so that Connect does not start a
            // second attempt after a timeout or a stop.
            if (e.status == NetStatus::Timeout || e.status == NetStatus::Stopped)
                return Fail(ImapStatus::ConnectFailed, e.detail);
            return Fail(ImapStatus::TlsFailed, e.detail);
        }
        ImapResult g = ReadGreeting(startTls);
        if (!g.ok()) return g;
    } else {
        ImapResult g = ReadGreeting(startTls);
        if (!g.ok()) return g;
        if (!startTls) {
            m_stream.Close();
            return Fail(ImapStatus::NoTls, "the server offers no encrypted connection (no TLS, no STARTTLS)");
        }
        ImapResult s = Run({Raw("STARTTLS")});
        if (!s.ok()) {
            m_stream.Close();
            if (s.status == ImapStatus::Refused)
                return Fail(ImapStatus::NoTls, "the server refused to start an encrypted connection (STARTTLS)");
            return s;
        }
        e = m_stream.StartTls(o.host, o.tls);
        if (!e.ok()) {
            m_stream.Close();
            if (e.status == NetStatus::CertificateInvalid) return Fail(ImapStatus::CertificateInvalid, e.detail);
            return Fail(ImapStatus::TlsFailed, e.detail);
        }
        // What the server said before TLS cannot be trusted: ask again.
        m_capabilities.clear();
        ImapResult c = Run({Raw("CAPABILITY")});
        if (!c.ok()) return c;
    }
    // Set only on success, so a failed attempt does not change the recorded mode.
    m_usedMode = mode;
    return {};
}

// Both attempts use the same host and port; only the TLS form differs.
ImapResult CImapClient::Connect(const ImapConnectOptions& options) {
    TlsMode first = options.firstMode;
    TlsMode second = first == TlsMode::Implicit ? TlsMode::StartTls : TlsMode::Implicit;
    ImapResult a = TryConnect(options, first);
    if (a.ok()) return a;
    // No second try when the address cannot be reached at all, or when the certificate
    // failed: another TLS form would meet the same server.
    if (a.status == ImapStatus::ConnectFailed || a.status == ImapStatus::CertificateInvalid) return a;
    ImapResult b = TryConnect(options, second);
    if (b.ok()) return b;
    if (b.status == ImapStatus::CertificateInvalid) return b;
    // Report the failure that explains most: a server that speaks no TLS at all.
    ImapResult implicitResult = first == TlsMode::Implicit ? a : b;
    ImapResult startResult = first == TlsMode::Implicit ? b : a;
    // A server without TLS fails the implicit handshake with TlsFailed and the other attempt with
    // NoTls. NoTls is returned whichever was tried first; in other combinations the second
    // attempt's failure is returned. Fail is called again so that m_lastError matches the returned
    // text.
    if (startResult.status == ImapStatus::NoTls && implicitResult.status == ImapStatus::TlsFailed)
        return Fail(startResult.status, startResult.text);
    return Fail(b.status, b.text);
}

// The checks come before Run because the password must not leave over a plain connection or to a
// server that has announced it takes no LOGIN. A refusal by the server is turned into LoginFailed,
// so callers can tell wrong credentials from other refusals.
ImapResult CImapClient::Login(const std::string& user, const std::string& password) {
    if (!m_stream.IsOpen()) return Fail(ImapStatus::NotConnected, "not connected to the server");
    if (!m_stream.IsTls()) return Fail(ImapStatus::NoTls, "the connection is not encrypted; the password is not sent");
    if (HasCapability("LOGINDISABLED")) return Fail(ImapStatus::LoginFailed, "the server does not accept LOGIN");
    StatusLine st;
    ImapResult r = Run({Raw("LOGIN"), Str(user), Str(password)}, nullptr, &st);
    if (r.status == ImapStatus::Refused) return Fail(ImapStatus::LoginFailed, r.text);
    if (!r.ok()) return r;
    m_loggedIn = true;
    // Only the code of the tagged line counts here. A capability line sent untagged during LOGIN
    // is noted too, but the question is still asked.
    if (mm::AsciiUpper(st.code).rfind("CAPABILITY ", 0) != 0) {
        // Capabilities may change after login; ask when the server did not tell.
        ImapResult c = Run({Raw("CAPABILITY")});
        if (!c.ok()) return c;
    }
    return {};
}

void CImapClient::Disconnect() {
    // With an answer pending, the connection is closed without LOGOUT: the caller gave up
    // on that answer.
    if (m_stream.IsOpen() && !m_pending.active) {
        std::string tag = NextTag();
        StartAnswer(nullptr);
        ArmDeadline();
        // LOGOUT is a courtesy: its result is ignored, and the stream is closed whatever the
        // server answers.
        if (m_stream.Write(tag + " LOGOUT\r\n").ok()) ReadUntilTagged(tag, nullptr, nullptr);
        m_stream.ClearDeadline();
    }
    m_stream.Close();
    m_pending = PendingAppend();
    m_loggedIn = false;
}

// Lines that do not parse are skipped without failing the call. The name is kept twice: wireName
// as the server wrote it, and name decoded for display and comparison.
ImapResult CImapClient::List(const std::string& reference, const std::string& pattern, std::vector<MailboxInfo>& out) {
    out.clear();
    std::vector<Response> untagged;
    ImapResult r = Run({Raw("LIST"), Str(EncodeMailboxName(reference)), Str(EncodeMailboxName(pattern))}, &untagged,
                       nullptr, [](const StatusLine& st) { return st.status == "LIST"; });
    if (!r.ok()) return r;
    for (const Response& resp : untagged) {
        TokenReader tr(resp);
        if (tr.Next().text != "*") continue;
        if (mm::AsciiUpper(tr.Next().text) != "LIST") continue;
        MailboxInfo info;
        if (tr.Next().kind != TokenKind::ListOpen) continue;
        // Stopping at the end of the response as well keeps a line without a closing parenthesis
        // from looping forever.
        for (Token t = tr.Next(); t.kind != TokenKind::ListClose && t.kind != TokenKind::End; t = tr.Next())
            info.flags.push_back(t.text);
        Token d = tr.Next();
        // The delimiter is a one-character string, or NIL for a mailbox without a hierarchy, which
        // leaves the field at its default.
        if (d.kind == TokenKind::String && d.text.size() == 1) info.delimiter = d.text[0];
        else if (d.kind != TokenKind::Nil) continue;
        Token n = tr.Next();
        if (n.kind != TokenKind::Atom && n.kind != TokenKind::String) continue;
        info.wireName = n.text;
        info.name = DecodeMailboxName(n.text);
        out.push_back(std::move(info));
    }
    return r;
}

// In IMAP, LIST with two empty strings asks for the delimiter alone and not for mailboxes. The
// result stays 0 when the call fails or the server returns no entry.
ImapResult CImapClient::HierarchyDelimiter(char& delimiter) {
    delimiter = 0;
    std::vector<MailboxInfo> boxes;
    ImapResult r = List("", "", boxes);
    if (!r.ok()) return r;
    if (!boxes.empty()) delimiter = boxes.front().delimiter;
    return r;
}

// IMAP servers answer NO for a mailbox that exists already, so that case arrives as Refused.
ImapResult CImapClient::Create(const std::string& mailbox) {
    return Run({Raw("CREATE"), Str(EncodeMailboxName(mailbox))});
}

// EXAMINE opens the mailbox read-only. The filter keeps only lines with a UIDVALIDITY code; the
// others, such as the flags and the message count, are dropped. The output stays 0 when the server
// does not give the number.
ImapResult CImapClient::Examine(const std::string& mailbox, uint32_t* uidValidity) {
    if (uidValidity) *uidValidity = 0;
    std::vector<Response> untagged;
    ImapResult r = Run({Raw("EXAMINE"), Str(EncodeMailboxName(mailbox))}, &untagged, nullptr, [](const StatusLine& st) {
        return st.status == "OK" && CodeNumber(st.code, "UIDVALIDITY") != 0;
    });
    if (r.ok() && uidValidity)
        for (const Response& resp : untagged) {
            StatusLine st = ParseStatusLine(resp.FirstLine());
            if (st.status == "OK" && CodeNumber(st.code, "UIDVALIDITY"))
                *uidValidity = CodeNumber(st.code, "UIDVALIDITY");
        }
    return r;
}

// An output of 0 means the server did not report that number.
ImapResult CImapClient::Status(const std::string& mailbox, uint32_t& uidNext, uint32_t& uidValidity) {
    uidNext = uidValidity = 0;
    std::vector<Response> untagged;
    ImapResult r = Run({Raw("STATUS"), Str(EncodeMailboxName(mailbox)), Raw("(UIDNEXT UIDVALIDITY)")}, &untagged,
                       nullptr, [](const StatusLine& st) { return st.status == "STATUS"; });
    if (!r.ok()) return r;
    for (const Response& resp : untagged) {
        TokenReader tr(resp);
        if (tr.Next().text != "*" || mm::AsciiUpper(tr.Next().text) != "STATUS") continue;
        Token name = tr.Next();
        if (name.kind == TokenKind::End || tr.Next().kind != TokenKind::ListOpen) continue;
        // Reads key and value in pairs until something other than an atom comes, normally the
        // closing parenthesis. "(UIDNEXT 4392 UIDVALIDITY 7)" sets uidNext to 4392 and uidValidity
        // to 7, in whichever order the server lists them.
        for (;;) {
            Token key = tr.Next();
            if (key.kind != TokenKind::Atom) break;
            Token value = tr.Next();
            if (value.kind != TokenKind::Atom) break;
            uint32_t v = static_cast<uint32_t>(std::strtoul(value.text.c_str(), nullptr, 10));
            if (mm::AsciiUpper(key.text) == "UIDNEXT") uidNext = v;
            else if (mm::AsciiUpper(key.text) == "UIDVALIDITY") uidValidity = v;
        }
    }
    return r;
}

// CLOSE removes messages marked as deleted when a mailbox is open for writing. Examine opens it
// read-only, so nothing is removed after it.
ImapResult CImapClient::CloseMailbox() { return Run({Raw("CLOSE")}); }

// HEADER matches when the field contains the value, so a hit need not be an exact match. UID
// SEARCH returns UIDs, which stay valid within one UIDVALIDITY, rather than sequence numbers that
// shift as messages are removed.
ImapResult CImapClient::SearchHeader(const std::string& field, const std::string& value, std::vector<uint32_t>& uids,
                                     uint32_t fromUid) {
    uids.clear();
    std::vector<Response> untagged;
    std::vector<Arg> args{Raw("UID"), Raw("SEARCH")};
    // The character set has to be named before the criteria. It is left out for plain values, so
    // servers that know no CHARSET can still answer those.
    if (NeedsLiteral(value) || NeedsLiteral(field)) {
        args.push_back(Raw("CHARSET"));
        args.push_back(Raw("UTF-8"));
    }
    if (fromUid > 0) {
        args.push_back(Raw("UID"));
        args.push_back(Raw(std::to_string(fromUid) + ":*"));
    }
    args.push_back(Raw("HEADER"));
    args.push_back(Str(field));
    args.push_back(Str(value));
    ImapResult r = Run(args, &untagged, nullptr, IsSearchLine);
    if (r.ok()) uids = ParseSearch(untagged, fromUid);
    return r;
}

// IMAP has no test for an exact size, and both of its comparisons are strict. Size 1000 is
// therefore asked as LARGER 999 SMALLER 1001.
ImapResult CImapClient::SearchSize(uint64_t size, std::vector<uint32_t>& uids, uint32_t fromUid) {
    uids.clear();
    std::vector<Response> untagged;
    std::vector<Arg> args{Raw("UID"), Raw("SEARCH")};
    if (fromUid > 0) {
        args.push_back(Raw("UID"));
        args.push_back(Raw(std::to_string(fromUid) + ":*"));
    }
    for (const char* key : {"LARGER", "SMALLER"}) {
        args.push_back(Raw(key));
        // The guard for 0 keeps the unsigned subtraction from wrapping round to a huge number.
        args.push_back(Raw(std::to_string(key[0] == 'L' ? (size > 0 ? size - 1 : 0) : size + 1)));
    }
    ImapResult r = Run(args, &untagged, nullptr, IsSearchLine);
    if (r.ok()) uids = ParseSearch(untagged, fromUid);
    return r;
}

// The outputs are cleared here as well as in FinishAppend, because a failed send returns before
// that is called.
ImapResult CImapClient::Append(const std::string& mailbox, std::string_view message,
                               const std::optional<InternalDate>& date, uint32_t* uid, uint32_t* uidValidity) {
    if (uid) *uid = 0;
    if (uidValidity) *uidValidity = 0;
    ImapResult r = SendAppend(mailbox, message, date);
    if (!r.ok()) return r;
    return FinishAppend(uid, uidValidity);
}

// Sends the whole message but does not wait for the final answer, so the caller can do other work
// meanwhile. An ok result means only that FinishAppend has something to report, which may be an
// early refusal, not that the message was stored.
ImapResult CImapClient::SendAppend(const std::string& mailbox, std::string_view message,
                                   const std::optional<InternalDate>& date) {
    if (m_pending.active) return Fail(ImapStatus::ProtocolError, "an earlier APPEND is still waiting for its answer");
    if (!m_stream.IsOpen()) return Fail(ImapStatus::NotConnected, "not connected to the server");
    // Closing the stream reports nothing by itself; the code carries on, and the failure is left
    // to the next stream call.
    auto stage = [this](AppendStage s) {
        if (m_observer && m_observer->OnAppendStage(s) == FaultAction::DropConnection) m_stream.Close();
    };
    // Line ends are converted before the size is announced, since the literal's length must equal
    // the bytes actually sent.
    std::string body = ToCrlf(message);
    stage(AppendStage::BeforeCommand);
    PendingAppend pending;
    pending.tag = NextTag();
    StartAnswer(nullptr);  // the answer is read here (a continuation) and in FinishAppend
    const std::string& tag = pending.tag;
    std::string head = tag + " APPEND ";
    std::string box = EncodeMailboxName(mailbox);
    bool nonSync = HasCapability("LITERAL+");
    // The server's early answer (a refusal instead of the continuation request) is kept
    // for FinishAppend, so both ways of sending report the same.
    auto answeredEarly = [&](const ImapResult& c) {
        pending.active = true;
        pending.finished = true;
        pending.early = c;
        // The move also takes the string that the tag reference points to, so the function must
        // return right after calling this.
        m_pending = std::move(pending);
        return ImapResult{};
    };
    // The mailbox name is ASCII after encoding; it is sent as a literal only when it is too
    // long or holds control characters.
    if (NeedsLiteral(box)) {
        if (nonSync) {
            head += "{" + std::to_string(box.size()) + "+}\r\n" + box;
        } else {
            head += "{" + std::to_string(box.size()) + "}\r\n";
            NetError e = m_stream.Write(head);
            if (!e.ok()) return Lost(e);
            // The deadline covers only the waits for the server. Sending a large message is not
            // charged against the command's time limit.
            ArmDeadline();
            ImapResult c = WaitContinuation(tag, nullptr, &pending.status, pending.finished);
            m_stream.ClearDeadline();
            // Tested before the result, because an early answer is always a failed result and
            // would otherwise be returned here instead of by FinishAppend.
            if (pending.finished) return answeredEarly(c);
            if (!c.ok()) return c;
            head = box;
        }
    } else {
        head += QuoteString(box);
    }
    // Without a date the server records its own time of arrival.
    if (date) head += " " + FormatInternalDate(date->utc, date->utcOffsetMinutes);
    head += " {" + std::to_string(body.size()) + (nonSync ? "+}\r\n" : "}\r\n");
    NetError e = m_stream.Write(head);
    if (!e.ok()) return Lost(e);
    if (!nonSync) {
        ArmDeadline();
        ImapResult c = WaitContinuation(tag, nullptr, &pending.status, pending.finished);
        m_stream.ClearDeadline();
        if (pending.finished) return answeredEarly(c);
        if (!c.ok()) return c;
    }
    // The two writes exist so that the observer is called with the message really half sent. A
    // body of 5 bytes goes out as 2 and 3.
    size_t half = body.size() / 2;
    e = m_stream.Write(std::string_view(body).substr(0, half));
    if (!e.ok()) return Lost(e);
    stage(AppendStage::MiddleOfMessage);
    e = m_stream.Write(std::string_view(body).substr(half));
    // The literal does not end the command; without this line end the server would go on waiting
    // for the rest.
    if (e.ok()) e = m_stream.Write("\r\n");
    if (!e.ok()) return Lost(e);
    pending.active = true;
    m_pending = std::move(pending);
    return {};
}

// The waiting state is cleared before anything can fail, so other commands are free again whatever
// the outcome. If the connection is lost here, the message may still have been stored, as all of
// it was sent; a caller should look for it before sending it again.
ImapResult CImapClient::FinishAppend(uint32_t* uid, uint32_t* uidValidity) {
    if (uid) *uid = 0;
    if (uidValidity) *uidValidity = 0;
    if (!m_pending.active) return Fail(ImapStatus::ProtocolError, "no APPEND is waiting for its answer");
    PendingAppend pending = std::move(m_pending);
    m_pending = PendingAppend();
    if (pending.finished) return pending.early;
    if (m_observer && m_observer->OnAppendStage(AppendStage::BeforeAnswer) == FaultAction::DropConnection)
        m_stream.Close();
    ArmDeadline();
    ImapResult r = ReadUntilTagged(pending.tag, nullptr, &pending.status);
    m_stream.ClearDeadline();
    if (r.ok()) {
        auto words = SplitWords(pending.status.code);
        // "APPENDUID 7 4392" gives uidValidity 7 and uid 4392. Servers that do not report this
        // leave both at 0 although the message was stored, so 0 is not a sign of failure.
        if (words.size() == 3 && mm::AsciiUpper(words[0]) == "APPENDUID") {
            if (uid) *uid = static_cast<uint32_t>(std::strtoul(words[2].c_str(), nullptr, 10));
            if (uidValidity) *uidValidity = static_cast<uint32_t>(std::strtoul(words[1].c_str(), nullptr, 10));
        }
    }
    return r;
}

}  // namespace imap
