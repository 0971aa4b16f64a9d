// The plain text of the two MIME text types with formatting commands, text/richtext and
// text/enriched: a message whose only body is one of them shows that text as its plain body.
#pragma once

#include <string>
#include <string_view>

namespace mime {

// True for "text/richtext" and "text/enriched" (lower case, no parameters).
bool IsRichTextType(std::string_view type);

// The text of a text/richtext body (`enriched` false) or a text/enriched one (true), formatting commands
// dropped: in richtext <lt> is '<', <nl> and <np> end a line and line breaks are spaces; in enriched text "<<"
// is '<', a run of N line breaks is N - 1 of them (one is a space) except inside <nofill>, and what
// <param> and <comment> hold is left out.
std::string RichTextToPlain(std::string_view text, bool enriched);

}  // namespace mime
