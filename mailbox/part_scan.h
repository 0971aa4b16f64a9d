// Cheap looks at a message's raw bytes that the reader needs for every candidate
// and every row, without a full MIME parse: whether a piece of text carries a header
// block at all, and whether a message has an attachment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mbox {

// Skips what may come before a message's header block: leading blank lines, one
// mbox "From " line, an EMLX byte-count line and a UTF-8 byte-order mark (before
// the "From " line or before the headers). Returns the offset of the first header
// line.
size_t SkipEnvelope(std::string_view text);

// Whether the header block at the start of `text` (ended by a blank line, or by the
// first line that is no header field) holds at least one well-known header field
// (From, To, Date, Subject, Message-ID, Received, MIME fields, X- fields ...).
bool HasHeaderFields(std::string_view text);

// Offset just past the blank line that ends the header block at the start of
// `text`, or npos when the block does not end inside `text`.
size_t HeaderBlockEnd(std::string_view text);

// The verdict of the attachment scan.
enum class AttachmentVerdict { None, Found, Unsure };

// Streams over a message line by line (LF, CR LF or lone CR line ends), reading only
// the header blocks of its parts,
// and tells whether the message has an attachment or an attached message. The rule is
// the email object's: a leaf part that is not a related part of multipart/related is an
// attachment when it has Content-Disposition "attachment", a file name, or a type other
// than text/*; message/rfc822 parts are attached messages. Anything it cannot follow
// with certainty (no boundary, unclosed multipart, digest, deep nesting) gives Unsure.
class AttachmentScanner {
public:
    // Feeds the next bytes of the message (any split).
    void Feed(const char* data, size_t len);
    // Ends the input; returns the verdict.
    AttachmentVerdict Finish();
    // True once the verdict cannot change (an attachment was seen, or Unsure).
    bool Decided() const { return m_verdict != AttachmentVerdict::None; }

private:
    struct Frame {
        std::string boundary;
        bool related = false;
        std::string rootType;  // of multipart/related: the type its root part should have
        bool digest = false;
        int childIndex = -1;  // -1 in the preamble
    };
    enum class State { Envelope, Headers, Body };

    // What a line too long to keep is, judged by its start.
    enum class LongLineKindValue { Ignored, Matters, Content };
    LongLineKindValue LongLineKind(std::string_view start) const;
    void LongLine();
    void Line(std::string_view line);
    void EndOfHeaders();
    bool MatchBoundary(std::string_view line);

    State m_state = State::Envelope;
    bool m_sawFromLine = false;  // an mbox "From " line was skipped
    bool m_sawCount = false;     // an EMLX byte-count line was skipped
    bool m_finished = false;     // the last part's headers have been seen
    std::vector<Frame> m_frames;
    std::string m_partial;           // an unfinished line (kept up to a bound)
    bool m_partialOverflow = false;  // the unfinished line is too long to keep
    LongLineKindValue m_overflowKind = LongLineKindValue::Ignored;
    bool m_pendingCR = false;   // the input so far ended with a CR
    std::string m_contentType;  // of the part whose headers are being read
    std::string m_disposition;
    std::string* m_lastField = nullptr;
    AttachmentVerdict m_verdict = AttachmentVerdict::None;
};

// The lower-case "type/subtype" of a Content-Type value ("" when none) and the value
// of one parameter (quotes removed); `found` tells whether the parameter is present.
std::string MediaType(std::string_view contentType);
std::string Parameter(std::string_view value, std::string_view name, bool* found = nullptr);
// Whether the value has a parameter of that name, counting RFC 2231 forms (name*, name*0 ...).
bool HasParameter(std::string_view value, std::string_view name);

}  // namespace mbox
