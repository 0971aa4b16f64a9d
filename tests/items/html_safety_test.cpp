// Untrusted HTML made safe to open.
#include <gtest/gtest.h>

#include "platform/items/html_safety.h"
#include "platform/items/text_util.h"

namespace {

// One table row: a complete HTML input and two lists of strings to look for in the single output
// it yields. An empty list checks nothing, so a row with only gone entries would also pass if the
// output were empty.
struct Case {
    const char* html;
    // Keep entries narrow enough not to match markup that may stay, since the whole output is
    // searched, text and attribute values included.
    std::vector<const char*> gone;  // must not appear (compared in lower case)
    // Spelling and quoting count here: the input alt=A must come out as alt="A", so these entries
    // also pin how attributes are rewritten.
    std::vector<const char*> kept;  // must appear as written
};

}  // namespace

// The rows pin different outcomes: script and iframe vanish with their content, form and button
// lose their tags but leave "Go", and an img with a refused address loses only that attribute. In
// CSS the value is replaced, giving background:none. The check must follow decoding: in u\72l the
// escape \72 is the letter r and ends at l, which is no hex digit, so the word is url.
TEST(SanitizeHtml, RemovesCodeAndNeutralisesFetches) {
    std::vector<Case> cases = {
        {"<p>a</p><script>alert(1)</script><p>b</p>", {"<script", "alert"}, {"<p>a</p>", "<p>b</p>"}},
        {"<SCRIPT type=text/javascript>x()</SCRIPT >after", {"script", "x()"}, {"after"}},
        {"<script>never closed", {"script", "never"}, {}},
        {"<img src=x onerror=alert(1)><body ONLOAD='f()'>", {"onerror", "onload", "alert"}, {"<img>"}},
        {"<a href=\"javascript:alert(1)\">x</a>", {"javascript"}, {"<a>x</a>"}},
        {"<a href=\" java\tscript:alert(1)\">x</a>", {"script"}, {">x</a>"}},
        {"<a href=\"&#106;avascript:alert(1)\">x</a>", {"avascript"}, {">x</a>"}},
        {"<a href='vbscript:msgbox'>x</a>", {"vbscript"}, {}},
        {"<a href=\"data:text/html;base64,PHNjcmlwdD4=\">x</a>", {"data:"}, {}},
        {"<img src=\"http://127.0.0.1:9/a.png\" alt=A>", {"127.0.0.1"}, {"alt=\"A\""}},
        {"<img src=\"//evil.example/a.png\">", {"evil"}, {}},
        {"<img src=\"file:///etc/passwd\">", {"file:", "passwd"}, {}},
        {"<img srcset=\"http://x/1.png 1x\">", {"srcset", "http"}, {}},
        {"<table background=\"http://x/bg.png\"><td>t</td></table>", {"background", "http"}, {"<td>t</td>"}},
        {"<div style=\"background:url(http://x/a.png)\">d</div>", {"http"}, {"background:none", ">d</div>"}},
        {"<div style=\"background:u\\72l(http://x/a.png)\">d</div>", {"http"}, {"background:none"}},
        {"<div style=\"width:expression(alert(1))\">d</div>", {"expression("}, {}},
        {"<style>@import 'http://x/a.css'; p{color:red}</style>", {"@import", "http"}, {"p{color:red}"}},
        {"<p style=\"background-image:-webkit-image-set('http://x/a.png' 1x)\">q</p>",
         {"image-set(", "http"},
         {">q</p>"}},
        {"<style>p{background:url('https://x/a.png')}</style>", {"https"}, {"background:none"}},
        {"<iframe src=\"http://x/\">inside</iframe>after", {"iframe", "inside", "http"}, {"after"}},
        {"<object data=\"x.swf\"><param name=a value=b></object><embed src=y>", {"object", "embed", "swf"}, {}},
        {"<svg><script>a()</script><image href=\"http://x\"/></svg>ok", {"svg", "a()", "http"}, {"ok"}},
        {"<math><mtext>m</mtext></math>ok", {"math"}, {"ok"}},
        {"<meta http-equiv=refresh content=\"0;url=http://x\">", {"meta", "refresh", "http"}, {}},
        {"<base href=\"http://x/\"><link rel=stylesheet href=\"http://x/s.css\">", {"base", "link", "http"}, {}},
        {"<form action=\"http://x/post\"><input name=q><button formaction=\"http://y\">Go</button></form>",
         {"form", "input", "button", "http"},
         {"Go"}},
        {"<!--[if IE]><script>x</script><![endif]-->text", {"script", "[if"}, {"text"}},
        {"<scr<script>x</script>ipt>alert(1)</script>", {"<script"}, {}},
        {"<img src=\"cid:logo@x\"><img src=\"data:image/png;base64,AAAA\">",
         {},
         {"src=\"cid:logo@x\"", "src=\"data:image/png;base64,AAAA\""}},
        {"<img src=\"data:image/svg+xml;base64,PHN2Zz4=\">", {"svg"}, {"<img>"}},
        {"<a href=\"https://example.com/?a=1&amp;b=2\">link</a><a href=\"mailto:x@example.com\">m</a>",
         {},
         {"href=\"https://example.com/?a=1&amp;b=2\"", "href=\"mailto:x@example.com\"", "rel=\"noreferrer noopener\""}},
        {"<p title='a\"b'>q</p>", {}, {"title=\"a&quot;b\""}},
        {"<div x=1 <a>t</div>", {}, {"t</div>"}},
        // <embed> and <frame> are empty elements: the text after them stays.
        {"<p>a</p><embed src=\"x.swf\"><p>after it</p>", {"embed", "swf"}, {"<p>after it</p>"}},
        {"<p>a</p><FRAME src=\"left.html\">and on</frame>", {"frame", "left"}, {"<p>a</p>and on"}},
        // Left open, <object>, <applet>, <svg> and <math> lose only their start tag; closed, their content too.
        {"<object data=\"x.swf\"><p>text after A</p>", {"object", "swf"}, {"<p>text after A</p>"}},
        {"<APPLET code=X.class>text after B", {"applet", "class"}, {"text after B"}},
        {"<svg width=10><image href=\"http://x/a.png\"/>text after C", {"svg", "http"}, {"text after C"}},
        {"<math><mi>x</mi> text after D", {"math"}, {"<mi>x</mi> text after D"}},
        {"<object data=x><b>fallback</b></object>after", {"object", "fallback"}, {"after"}},
        // A value decoded once is written back escaped, so a browser cannot decode it a second time.
        {"<div style=\"background:u&amp;#x72;l(http://x/a.png)\">d</div>", {"u&#x72;l", "url("}, {"u&amp;#x72;l("}},
        {"<a href=\"https://example.com/&amp;amp;\" title=\"&lt;b&gt; &amp;\">x</a>",
         {},
         {"href=\"https://example.com/&amp;amp;\"", "title=\"&lt;b&gt; &amp;\""}},
        // CSS escapes spelling "</style>" do not end the style element.
        {"<style>p{}\\3c/style\\3e<script>alert(1)</script></style>ok", {"<script", "</style><"}, {"ok"}},
    };
    for (auto& c : cases) {
        std::string out = items::SanitizeHtml(c.html);
        // The lowered copy serves only the gone checks, where ONLOAD must count as onload. The
        // kept checks use the output itself.
        std::string lower = items::detail::AsciiLower(out);
        for (const char* g : c.gone)
            EXPECT_EQ(lower.find(items::detail::AsciiLower(g)), std::string::npos) << c.html << "\n=> " << out;
        // A sanitizer that returned nothing would satisfy every gone list, so these checks are
        // what prove harmless markup and text survive.
        for (const char* k : c.kept) EXPECT_NE(out.find(k), std::string::npos) << c.html << "\n=> " << out;
    }
}

// Hostile spellings of a remote fetch in CSS, in a style attribute and in a <style> element.
const char* const kHostileStyles[] = {
    "background:u&#10;rl($R)",
    "background:u\nrl($R)",
    "background:u\rrl($R)",
    "background:u&#13;&#10;rl($R)",
    "background:u\\\nrl($R)",
    "background:url&#10;($R)",
    "background:ur&#10;l($R)",
    "background:u\n\nr\r\nl($R)",
    "background:u&#9;rl($R)",
    "background:U&#12;RL ($R)",
    "background:u/**/rl($R)",
    "background:url(/*x*/$R)",
    "background:u/*a*/r/*b*/l/* c */($R)",
    "background:\\75 rl($R)",
    "background:\\000075\r\nrl($R)",
    "background:\\55\\52\\4c($R)",
    "background:u\\rl($R)",
    "background-image:image-set('$R' 1x)",
    "background-image:-webkit-image&#10;-set(\"$R\" 1x)",
    "background:src(\"$R\")",
    "} @import '$R'; p{",
    "} @im&#10;port url($R); p{",
    "} @\\69mport '$R'; p{",
    "} @font-face{font-family:x;src:url($R)} p{",
    "background:u//**/*x*/rl($R)",
    "background:url(data:image/png;b @import '$R';)",
};

// Each style is tried in two contexts because HTML and CSS decode in separate layers. For example,
// in \75 rl the CSS escape gives u, the space after it belongs to the escape, and the result is
// url. In \55\52\4c the three escapes give URL.
TEST(SanitizeHtml, RemoteFetchesInCssHoweverSpelled) {
    const std::string remote = "http://127.0.0.1:29999/x";
    for (const char* style : kHostileStyles) {
        std::string css = style;
        // Replaces the two characters of the first $R only. Every style must contain one, because
        // find would otherwise return npos and replace would throw std::out_of_range.
        css.replace(css.find("$R"), 2, remote);
        // The same CSS goes into an attribute and into a rule of a style element. Styles that
        // start with } close the surrounding p{ so that their at-rule stands at top level, and
        // their final p{ pairs with the closing brace added here.
        for (const std::string& html :
             {"<p style=\"" + css + "\">text</p>", "<style>p{" + css + "}</style><p>text</p>"}) {
            std::string out = items::SanitizeHtml(html);
            // Searching for the bare host catches the address wherever it ends up, even if the
            // url( or @import around it was broken up.
            EXPECT_EQ(out.find("127.0.0.1"), std::string::npos) << html << "\n=> " << out;
            // The paragraph after or around the style must survive, so a bad style may not swallow
            // the content that follows.
            EXPECT_NE(out.find("text</p>"), std::string::npos) << html << "\n=> " << out;
            // What is checked is written: no line break, comment, escape or entity a reader could decode again.
            size_t from = out.find("style");
            // Cuts out the style as written. Six characters skip either style= or style>, so for
            // an element the search passes the start tag's own bracket and stops at the end of
            // </style>. This relies on the output still containing "style" and on none of these
            // styles holding a > themselves.
            std::string written = out.substr(from, out.find('>', from + 6) - from);
            // The last entry is two backslashes in a row, not one: a single backslash is
            // legitimate in output, as the \26 case below shows.
            for (const char* raw : {"\n", "\r", "\t", "/*", "&#", "\\75", "\\\\"})
                EXPECT_EQ(written.find(raw), std::string::npos) << html << "\n=> " << out;
        }
    }
    // Ordinary styles come through as written, or with their line breaks as spaces.
    EXPECT_EQ(items::SanitizeHtml("<p style=\"color:red;&#10;font-weight:bold\">t</p>"),
              "<p style=\"color:red; font-weight:bold\">t</p>");
    // The line break and the comment between the two rules shrink to one space, while the >
    // combinator must stay a plain character, since &gt; would not be read as > inside a style
    // element.
    EXPECT_EQ(items::SanitizeHtml("<style>p{color:red}\n/* note */div > p{margin:0}</style>"),
              "<style>p{color:red} div > p{margin:0}</style>");
    // An escaped backslash decodes to a backslash, which is not written back to start a second escape.
    EXPECT_EQ(items::SanitizeHtml("<p style=\"background:\\\\75 rl(x)\">t</p>"),
              "<p style=\"background:75 rl(x)\">t</p>");
    // An embedded PNG needs no fetch, so this url() is kept whole where an http one becomes
    // background:none.
    EXPECT_EQ(items::SanitizeHtml("<p style=\"background:url(data:image/png;base64,AAAA)\">t</p>"),
              "<p style=\"background:url(data:image/png;base64,AAAA)\">t</p>");
    // The escape \201C becomes the quotation mark itself, and &amp; is decoded and written as the
    // CSS escape \26. The space after \26 is essential: b is a hex digit, so without it the escape
    // would read as \26b.
    EXPECT_EQ(items::SanitizeHtml("<style>p::before{content:\"\\201C a&amp;b\"}</style>"),
              "<style>p::before{content:\"\u201C"
              "a\\26 b\"}</style>");
}

TEST(SanitizeHtml, PicturesNamedByTheirContentLocation) {
    items::InlinePictures pictures("http://example.com/mail/page.html");
    pictures.Add("image1", "", "data:image/png;base64,ONE");
    // Matched below by " pics/photo.png", so the leading space is trimmed, the path resolved and
    // letter case ignored.
    pictures.Add("http://example.com/mail/pics/Photo.PNG", "", "cid:two@x");
    pictures.Add("logo.gif", "http://example.com/other/", "data:image/gif;base64,THREE");
    pictures.Add("evil", "", "http://evil.example/x.png");  // never a source of its own
    std::string out = items::SanitizeHtml(
        "<img src=\"image1\"><img src=\" pics/photo.png\"><img src=\"../other/logo.gif\">"
        "<td background=\"IMAGE1\">c</td><div style=\"background:url('pics/photo.png')\">d</div>"
        "<img src=\"pics/other.png\"><img src=\"evil\"><a href=\"image1\">link</a>",
        &pictures);
    EXPECT_NE(out.find("<img src=\"data:image/png;base64,ONE\">"), std::string::npos) << out;
    EXPECT_NE(out.find("<img src=\"cid:two@x\">"), std::string::npos) << out;
    EXPECT_NE(out.find("<img src=\"data:image/gif;base64,THREE\">"), std::string::npos) << out;
    EXPECT_NE(out.find("<td background=\"data:image/png;base64,ONE\">"), std::string::npos) << out;
    // The replacement also applies inside CSS, where the url is written back without its quotes.
    EXPECT_NE(out.find("background:url(cid:two@x)"), std::string::npos) << out;
    // No picture was added under this location, so the reference is dropped rather than left
    // pointing at the network.
    EXPECT_EQ(out.find("other.png"), std::string::npos) << out;
    EXPECT_EQ(out.find("evil"), std::string::npos) << out;
    EXPECT_NE(out.find("<a>link</a>"), std::string::npos) << out;  // links are not pictures
    // Without the pictures nothing but cid: and data: survives.
    EXPECT_EQ(items::SanitizeHtml("<img src=\"image1\">"), "<img>");

    // Covers an upper-case tag, another attribute before href, a leading space to trim and an
    // entity to decode.
    EXPECT_EQ(items::HtmlBaseHref("<head><BASE target=_top href=\" http://a/b/?x=1&amp;y=2\"></head>"),
              "http://a/b/?x=1&y=2");
    // The tag name must match as a whole: basefont merely begins with base.
    EXPECT_EQ(items::HtmlBaseHref("<p>no base</p><basefont size=3>"), "");
}

TEST(SanitizeHtml, KeepsOrdinaryMailMarkupAndText) {
    std::string html =
        "<table width=\"100%\" cellpadding=\"0\"><tr><td style=\"color:#333;font-family:Arial\">"
        "<b>Hello</b> &amp; <i>welcome</i><br>ünïcödé</td></tr></table>";
    // Equality holds because the input is already in the form the sanitizer writes: double-quoted
    // attributes, &amp; for the ampersand and plain UTF-8 text.
    EXPECT_EQ(items::SanitizeHtml(html), html);
}

TEST(HtmlHelpers, BodyStylesTextAndCharset) {
    std::string doc =
        "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=ISO-8859-1\">"
        "<style>p{}</style><title>T</title></head><BODY bgcolor=white><p>One</p><p>Two&nbsp;&lt;3&gt;</p>"
        "<ul><li>x</li><li>y</li></ul><table><tr><td>a</td><td>b</td></tr></table></BODY></html>";
    // Entities stay encoded here because the result is still HTML, unlike the plain text below.
    EXPECT_EQ(items::HtmlBodyContent(doc),
              "<p>One</p><p>Two&nbsp;&lt;3&gt;</p><ul><li>x</li><li>y</li></ul><table><tr><td>a</td><td>b</td></tr>"
              "</table>");
    EXPECT_EQ(items::HtmlHeadStyles(doc), "p{}\n");
    // Paragraphs, lists and tables are set apart by a blank line, list items by one line break and
    // cells by a tab. The title is left out, and &nbsp; becomes U+00A0, the bytes C2 A0, not an
    // ordinary space.
    EXPECT_EQ(items::HtmlToText(doc), "One\n\nTwo\xc2\xa0<3>\n\nx\ny\n\na\tb");
    EXPECT_EQ(items::HtmlMetaCharset(doc), "iso-8859-1");
    std::string utf = items::SetHtmlCharsetUtf8(doc);
    // The quote and bracket in the pattern show that only the charset value changed and the tag
    // still closes properly.
    EXPECT_NE(utf.find("charset=utf-8\">"), std::string::npos);
    EXPECT_EQ(items::HtmlMetaCharset(utf), "utf-8");
    EXPECT_EQ(items::HtmlMetaCharset("<meta charset='windows-1251'>"), "windows-1251");
    EXPECT_EQ(items::HtmlMetaCharset("<p>no meta</p>"), "");
    // Without a body element the whole input counts as the body.
    EXPECT_EQ(items::HtmlBodyContent("<p>fragment</p>"), "<p>fragment</p>");
    // Decimal 65 is A and hexadecimal 42 is B. An unknown entity stays as written, and the removed
    // script leaves no gap.
    EXPECT_EQ(items::HtmlToText("a&#65;&#x42;&unknown;<script>x</script>b"), "aAB&unknown;b");
    EXPECT_EQ(items::HtmlToText("<p>one</p><embed src=x><p>two</p><frame src=y>three"), "one\n\ntwo\nthree");
    // Left unclosed, these elements must not swallow the text after them, the same rule the
    // sanitizer rows set.
    for (const char* open : {"<object data=x>", "<applet code=x>", "<svg>", "<math>"})
        EXPECT_EQ(items::HtmlToText(std::string("<p>one</p>") + open + "<p>two</p>"), "one\n\ntwo") << open;
    EXPECT_EQ(items::HtmlToText("<p>one</p><svg><text>drawn</text></svg><p>two</p>"), "one\n\ntwo");
}

TEST(TextHelpers, CharsetConversions) {
    using items::detail::ToUtf8;
    struct Case {
        // A std::string rather than a pointer, because the last row holds a NUL byte that would
        // end a C string after "a".
        std::string bytes;
        const char* charset;
        const char* want;
    } cases[] = {
        {"caf\xe9", "iso-8859-1", "café"},
        {"\x93quoted\x94 \x80", "iso-8859-1", "\xe2\x80\x9cquoted\xe2\x80\x9d \xe2\x82\xac"},  // Windows-1252 extras
        {"caf\xc3\xa9", "", "café"},
        {"caf\xe9", "", "café"},  // not UTF-8: read as Windows-1252
        {"caf\xe9", "x-no-such-charset", "café"},
        {"\xf2\xc5\xd3\xd4", "koi8-r", "Рест"},
        {"\x82\xa0", "shift_jis", "あ"},
        {"\xc4\xe3", "gb2312", "你"},
        {std::string("a\0b", 3), "utf-8", "ab"},
    };
    // With no charset, valid UTF-8 is kept and anything else is read as Windows-1252: a final E9
    // would open a three-byte UTF-8 sequence that never comes, so it is read as é. The NUL row
    // expects the byte to be dropped.
    for (auto& c : cases) EXPECT_EQ(ToUtf8(c.bytes, c.charset), c.want) << c.charset;
}
