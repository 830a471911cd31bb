/*
 * Tests the pull XML reader through a recording handler: parseText wraps a string in an in-memory
 * source, opens the reader on it and parses, while Recorder turns every callback into one text
 * line so the whole call sequence is compared at once. The tests cover the order of tag, attribute
 * and text reports, the byte position carried by each error under a small token buffer, and
 * opening from files, folders and sources. A parse stops at its first error, and parsing an opened
 * reader again starts over from the first byte.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../support/TempFolder.h"
#include "plugin/XmlPullReader.h"

namespace {

// Writes every report as one line: "start a", "attrs k=v;", "error <message> @<pos>", ...
class Recorder : public XmlReaderHandler {
public:
    void instruction(const vngstring& t) override { calls.push_back("pi " + t); }
    void startTag(const vngstring& n) override { calls.push_back("start " + n); }
    void endTag(const vngstring& n) override { calls.push_back("end " + n); }
    void emptyTag(const vngstring& n) override { calls.push_back("empty " + n); }
    // Each pair is appended as " name=value;", so an empty list yields the bare line "attrs" and
    // an attribute without a value yields "name=;".
    void attributes(const XmlAttributes& list) override
    {
        std::string line = "attrs";
        for (const auto& [name, value] : list)
            line += " " + name + "=" + value + ";";
        calls.push_back(line);
    }
    void text(const vngstring& t) override { calls.push_back("text " + t); }
    void error(const vngstring& m, int64_t at) override { calls.push_back("error " + m + " @" + std::to_string(at)); }

    std::vector<std::string> calls;
};

struct Parsed {
    bool ok;
    std::vector<std::string> calls;
};

// tokenBuffer bounds how long a single token may be; the error tests pass 8 so that a ten-letter
// tag name overflows it.
Parsed parseText(const std::string& xml, size_t tokenBuffer = 256)
{
    // The source reads the bytes of xml in place under the name mem.xml, so xml must stay alive
    // for the whole parse.
    varnel::VirtualFile source(xml.data(), static_cast<int64_t>(xml.size()), "mem.xml");
    XmlPullReader reader;
    EXPECT_TRUE(reader.open(&source));
    Recorder r;
    // The parse result travels with the recorded calls, because an error is both reported through
    // the handler and signalled by a false return.
    const bool ok = reader.parse(r, tokenBuffer);
    return {ok, r.calls};
}

using Calls = std::vector<std::string>;

}  // namespace

TEST(XmlPullReader, ReportsTagsAttributesAndTextInOrder)
{
    EXPECT_EQ(parseText(R"(<a k="v"></a>)").calls, (Calls{"start a", "attrs k=v;", "end a"}));
    // Nothing inside a comment is reported, not even the tag-like text "<b>".
    EXPECT_EQ(parseText("<a/><!-- not <b> reported --><c>x</c>").calls,
              (Calls{"empty a", "start c", "text x", "end c"}));

    // The document mixes CRLF and LF line ends, a spaced equal sign, a line break inside an
    // attribute value, an attribute without a value and a space before the closing ">".
    const std::string doc =
        "<?xml version=\"1.0\"?>\r\n"
        "<bank name=\"B 1\" size = \"32\">\r\n"
        "  <voice id=\"7\" text=\"two\r\nlines\"/>\n"
        "  first line\r\n"
        "  second line\n"
        "  <flag on/>\n"
        "</bank >\n";
    const Parsed p = parseText(doc);
    EXPECT_TRUE(p.ok);
    // Text is reported one line at a time with leading spaces removed; the CR before a CRLF stays
    // on the text line, while the CRLF inside an attribute value becomes a single LF.
    EXPECT_EQ(p.calls, (Calls{"pi xml version=\"1.0\"", "start bank", "attrs name=B 1; size=32;", "empty voice",
                              "attrs id=7; text=two\nlines;", "text first line\r", "text second line",
                              "empty flag", "attrs on=;", "end bank"}));

    // White space after the name opens the attribute list, which is reported at ">" even
    // when it stays empty; a bare name reports the tag alone.
    EXPECT_EQ(parseText("<a ><b /><c/></a>").calls,
              (Calls{"start a", "attrs", "empty b", "attrs", "empty c", "end a"}));

    // Text at the very end without a line end is still reported; empty input is fine.
    EXPECT_EQ(parseText("<a>\ntail").calls, (Calls{"start a", "text tail"}));
    // Empty input parses successfully without reporting anything.
    EXPECT_TRUE(parseText("").ok);
}

TEST(XmlPullReader, ErrorsCarryTheirBytePosition)
{
    struct Case {
        std::string xml;
        std::string error;
    };
    // Positions count bytes from 0: in <a b"x"> the quote met where an equal sign was expected is
    // byte 4, and an input cut off inside a tag, such as <a x="1", reports its own length, 8.
    const Case cases[] = {
        {R"(<a b"x">)", "error Missing equal sign @4"},
        {R"(<a "x">)", "error Missing equal sign @3"},
        {"<a <b>", "error Tag not closed @3"},
        {"<a x=\"1\" <b>", "error Tag not closed @9"},
        {"</a <b>", "error Tag not closed @4"},
        {"<?xml <a>", "error Instruction not closed @6"},
        {"<a x=1>", "error Missing quote @5"},
        {"<a x=\"1\"", "error Tag not closed @8"},
        {"<!-- open", "error Comment not closed @9"},
        {"<abcdefghij>", "error Token too long @9"},
    };
    for (const Case& c : cases) {
        // With a token buffer of 8, the name abcdefghij cannot fit, and the error is reported at
        // byte 9.
        const Parsed p = parseText(c.xml, 8);
        EXPECT_FALSE(p.ok) << c.xml;
        ASSERT_FALSE(p.calls.empty()) << c.xml;
        EXPECT_EQ(p.calls.back(), c.error) << c.xml;
    }
    // The parse ends at the first error.
    EXPECT_EQ(parseText("<a><b <c></a>").calls, (Calls{"start a", "error Tag not closed @6"}));
}

TEST(XmlPullReader, OpensFilesAndSources)
{
    TempFolder dir;
    writeWholeFile(dir / "doc.xml", "<r><i n=\"1\"/></r>");
    Recorder r;
    XmlPullReader reader;
    EXPECT_FALSE(reader.isOpen());
    // Parsing before any successful open fails.
    EXPECT_FALSE(reader.parse(r, 64));
    EXPECT_FALSE(reader.open(dir / "missing.xml"));
    // A folder is refused even though the path exists.
    EXPECT_FALSE(reader.open(dir.path()));  // a folder is no file to read
    EXPECT_FALSE(reader.open(nullptr));

    // A default-constructed VirtualFile has no memory behind it, so open refuses it.
    varnel::VirtualFile closed;  // no memory behind it
    EXPECT_FALSE(reader.open(&closed));

    // After the failed opens, the same reader can still open a real file and parse it.
    ASSERT_TRUE(reader.open(dir / "doc.xml"));
    EXPECT_TRUE(reader.parse(r, 64));
    EXPECT_EQ(r.calls, (Calls{"start r", "empty i", "attrs n=1;", "end r"}));

    // Parsing again starts over from the first byte.
    r.calls.clear();
    // The recorder was cleared, so the second parse reporting four calls again shows it re-read
    // the whole file rather than resuming at its end.
    EXPECT_TRUE(reader.parse(r, 64));
    EXPECT_EQ(r.calls.size(), 4u);
}
