// Relative addresses resolved the way browsers and web archives resolve them.
#include <gtest/gtest.h>

#include "platform/core/url.h"

TEST(ResolveUrl, ReferenceResolutionExamples) {
    // The examples of RFC 3986 section 5.4.
    const char* base = "http://a/b/c/d;p?q";
    // A relative path replaces what follows the last slash of the base path, then dot segments are
    // removed: "../../g" becomes /b/c/../../g and so /g. A further ".." at the root is dropped. An
    // empty reference keeps the query of the base, while "?y" replaces it.
    const std::pair<const char*, const char*> cases[] = {
        {"g", "http://a/b/c/g"},
        {"./g", "http://a/b/c/g"},
        {"g/", "http://a/b/c/g/"},
        {"/g", "http://a/g"},
        {"//g", "http://g"},
        {"?y", "http://a/b/c/d;p?y"},
        {"g?y", "http://a/b/c/g?y"},
        {"#s", "http://a/b/c/d;p?q#s"},
        {"g#s", "http://a/b/c/g#s"},
        {";x", "http://a/b/c/;x"},
        {"", "http://a/b/c/d;p?q"},
        {".", "http://a/b/c/"},
        {"./", "http://a/b/c/"},
        {"..", "http://a/b/"},
        {"../", "http://a/b/"},
        {"../g", "http://a/b/g"},
        {"../..", "http://a/"},
        {"../../g", "http://a/g"},
        {"../../../g", "http://a/g"},
        {"/./g", "http://a/g"},
        {"/../g", "http://a/g"},
        {"g.", "http://a/b/c/g."},
        {"..g", "http://a/b/c/..g"},
        {"./../g", "http://a/b/g"},
        {"g;x=1/../y", "http://a/b/c/y"},
        {"g:h", "g:h"},
    };
    for (auto& [ref, want] : cases) EXPECT_EQ(mm::ResolveUrl(base, ref), want) << ref;
}

TEST(ResolveUrl, WebArchiveAddresses) {
    EXPECT_EQ(mm::ResolveUrl("file:///C:/Users/me/page.htm", "page_files/image001.jpg"),
              "file:///C:/Users/me/page_files/image001.jpg");
    // The base has no path, so a slash must be put between host and name.
    EXPECT_EQ(mm::ResolveUrl("http://example.com", "logo.png"), "http://example.com/logo.png");
    // Blanks and tabs around either address are dropped before resolving.
    EXPECT_EQ(mm::ResolveUrl(" http://example.com/mail/ ", "\tpics/a.png "), "http://example.com/mail/pics/a.png");
    // Without a base the reference comes back as it is.
    EXPECT_EQ(mm::ResolveUrl("", "image1"), "image1");
    // A base without a scheme still lends its folder.
    EXPECT_EQ(mm::ResolveUrl("parts/", "image1"), "parts/image1");
    // The scheme is recognised in capitals, so the base is ignored, and its spelling is kept.
    EXPECT_EQ(mm::ResolveUrl("http://example.com/a/", "HTTP://other/x.png"), "HTTP://other/x.png");
}
