/*
 * Turns a byte stream into handler calls with a state machine that takes one byte at a time. parse
 * rewinds the source and feeds each byte with its offset to a Parser, then calls finish so that a
 * construct still open at the end is reported. The Parser reuses one token buffer and one name
 * buffer across constructs, both sized to the token limit. A tag's start or empty-tag report waits
 * for its closing '>' so that its attributes follow it in one list. The first failing step reports
 * through error and stops the parse.
 */
#include "plugin/XmlPullReader.h"

namespace {

// Only these four bytes count as white space; every other control byte is an ordinary token byte.
bool isSpace(uint8_t c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

enum class State {
    Outside,      // between markup
    Text,         // a text line
    MarkupStart,  // just after "<"
    Instruction,  // after "<?"
    EndTag,       // after "</"
    TagName,
    Comment,      // after "<!--"
    InTag,        // after the tag name: attributes, "/" or ">"
    AttrName,     // up to "="
    AttrEqual,    // after "=", before the opening quote
    AttrValue,    // between the quotes
};

class Parser {
public:
    Parser(XmlReaderHandler& handler, size_t limit) : handler_(handler), limit_(limit)
    {
        // append refuses a byte once a buffer holds limit bytes, so neither buffer grows past this
        // reservation.
        token_.reserve(limit);
        name_.reserve(limit);
    }

    // False once an error was reported.
    bool feed(uint8_t c, int64_t at);
    bool finish(int64_t at);

private:
    bool fail(const char* message, int64_t at)
    {
        handler_.error(message, at);
        return false;
    }

    // Refuses only when the buffer is already full, so a token of exactly limit bytes passes; with
    // a limit of 0 the first byte fails.
    bool append(vngstring& to, uint8_t c, int64_t at)
    {
        if (to.size() >= limit_)
            return fail("Token too long", at);
        to.push_back(static_cast<char>(c));
        return true;
    }

    // '<a/>' gets emptyTag and no attribute call, while '<a />' gets emptyTag and then an empty
    // list, because the space set hasAttributeList_.
    void closeTag()
    {
        if (empty_)
            handler_.emptyTag(name_);
        else
            handler_.startTag(name_);
        if (hasAttributeList_)
            handler_.attributes(attributes_);
        attributes_.clear();
        state_ = State::Outside;
    }

    // token_ holds 'name=value' because AttrName appends the '=' itself. The first '=' splits it,
    // so a value that contains '=' stays whole, and a name with no '=' gets an empty value.
    void addAttribute()
    {
        const size_t eq = token_.find('=');
        attributes_.emplace_back(token_.substr(0, eq), eq == vngstring::npos ? vngstring() : token_.substr(eq + 1));
        token_.clear();
    }

    XmlReaderHandler& handler_;
    size_t limit_;
    State state_ = State::Outside;
    vngstring token_;
    vngstring name_;
    bool empty_ = false;
    bool hasAttributeList_ = false;  // white space after the name opened the attribute list
    XmlAttributes attributes_;
};

bool Parser::feed(uint8_t c, int64_t at)
{
    switch (state_) {
    case State::Outside:
        if (isSpace(c))
            return true;
        if (c == '<') {
            state_ = State::MarkupStart;
            return true;
        }
        // A byte other than white space or '<' starts a text line, so white space at the start of
        // a line is dropped.
        token_.clear();
        state_ = State::Text;
        return append(token_, c, at);

    case State::Text:
        // A line ends at a newline or at '<'; a trailing '\r' or spaces stay in it, so 'ab\r\n'
        // reports 'ab\r'.
        if (c == '\n' || c == '<') {
            handler_.text(token_);
            token_.clear();
            state_ = c == '<' ? State::MarkupStart : State::Outside;
            return true;
        }
        return append(token_, c, at);

    // The byte after '<' decides the construct; resetting all per-tag state here keeps the
    // previous tag's flags and attributes out of this one.
    case State::MarkupStart:
        name_.clear();
        token_.clear();
        empty_ = false;
        hasAttributeList_ = false;
        attributes_.clear();
        if (c == '?') {
            state_ = State::Instruction;
            return true;
        }
        if (c == '/') {
            state_ = State::EndTag;
            return true;
        }
        if (c == '<')
            return fail("Tag not closed", at);
        state_ = State::TagName;
        // The same byte is fed again in TagName so that it becomes the first byte of the name.
        return feed(c, at);

    case State::Instruction:
        if (c == '<')
            return fail("Instruction not closed", at);
        if (c == '>') {
            // Drops the '?' of '?>', so '<?xml version="1.0"?>' reports 'xml version="1.0"'.
            if (!token_.empty() && token_.back() == '?')
                token_.pop_back();
            handler_.instruction(token_);
            state_ = State::Outside;
            return true;
        }
        return append(token_, c, at);

    case State::EndTag:
        if (c == '<')
            return fail("Tag not closed", at);
        if (c == '>') {
            handler_.endTag(name_);
            state_ = State::Outside;
            return true;
        }
        // White space anywhere in an end tag is skipped, so '</a b>' reports the name 'ab'.
        if (isSpace(c))
            return true;
        return append(name_, c, at);

    case State::TagName:
        if (c == '<')
            return fail("Tag not closed", at);
        if (c == '>') {
            closeTag();
            return true;
        }
        if (isSpace(c)) {
            state_ = State::InTag;
            hasAttributeList_ = true;
            return true;
        }
        // A '/' right after the name marks the tag empty, and '<a/>' then closes in InTag.
        if (c == '/') {
            empty_ = true;
            state_ = State::InTag;
            return true;
        }
        if (!append(name_, c, at))
            return false;
        // A comment is recognized once the first three name bytes are '!--'; from then on its body
        // is not measured against the limit.
        if (name_ == "!--") {
            token_.clear();
            state_ = State::Comment;
        }
        return true;

    case State::Comment:
        // Only the last two bytes matter for the closing "-->".
        if (c == '>' && token_ == "--") {
            state_ = State::Outside;
            return true;
        }
        // Only the last two bytes are kept, so a comment of any length needs three bytes at most.
        // For '--->', the window holds '--' when '>' arrives.
        token_.push_back(static_cast<char>(c));
        if (token_.size() > 2)
            token_.erase(0, token_.size() - 2);
        return true;

    case State::InTag:
        if (isSpace(c))
            return true;
        if (c == '<')
            return fail("Tag not closed", at);
        if (c == '>') {
            closeTag();
            return true;
        }
        if (c == '/') {
            empty_ = true;
            return true;
        }
        // A quote where a name should start means a value with no name and no '='.
        if (c == '"')
            return fail("Missing equal sign", at);
        token_.clear();
        state_ = State::AttrName;
        return append(token_, c, at);

    case State::AttrName:
        if (c == '<')
            return fail("Tag not closed", at);
        if (c == '"')
            return fail("Missing equal sign", at);
        // The '=' is kept in token_ so that addAttribute can split the name from the value.
        if (c == '=') {
            state_ = State::AttrEqual;
            return append(token_, c, at);
        }
        // The '>' or '/' is fed again in InTag so that the tag closes there or is marked empty.
        if (c == '>' || c == '/') {  // a name without a value
            addAttribute();
            state_ = State::InTag;
            return feed(c, at);
        }
        // White space inside a name is skipped, so 'a b="1"' gives the name 'ab'.
        if (isSpace(c))
            return true;
        return append(token_, c, at);

    case State::AttrEqual:
        if (isSpace(c))
            return true;
        if (c == '"') {
            state_ = State::AttrValue;
            return true;
        }
        return fail(c == '<' ? "Tag not closed" : "Missing quote", at);

    case State::AttrValue:
        if (c == '"') {
            addAttribute();
            state_ = State::InTag;
            return true;
        }
        // Carriage returns inside a value are dropped, so a CRLF inside a value reads as '\n'.
        if (c == '\r')
            return true;
        return append(token_, c, at);
    }
    return true;
}

// Open text at the end is a last line with no newline and is reported. In Outside, everything was
// closed. Every other state, including MarkupStart, was cut off.
bool Parser::finish(int64_t at)
{
    switch (state_) {
    case State::Outside:
        return true;
    case State::Text:
        handler_.text(token_);
        return true;
    case State::Instruction:
        return fail("Instruction not closed", at);
    case State::Comment:
        return fail("Comment not closed", at);
    default:
        return fail("Tag not closed", at);
    }
}

}  // namespace

bool XmlPullReader::open(const vngstring& path)
{
    // Drops any file it owned before checking the path, so a failed open leaves the reader closed.
    owned_.reset();
    file_ = nullptr;
    if (!fileExists(path, 0))
        return false;
    owned_ = std::make_unique<varnel::VNGFile>(path);
    file_ = owned_.get();
    return file_->isOpen();
}

bool XmlPullReader::open(varnel::VirtualFile* file)
{
    // Releases an owned file; from here the reader only borrows file.
    owned_.reset();
    file_ = file;
    return isOpen();
}

bool XmlPullReader::isOpen() const
{
    return file_ != nullptr && file_->isOpen();
}

bool XmlPullReader::parse(XmlReaderHandler& handler, size_t tokenBufferSize)
{
    if (!isOpen())
        return false;
    // Rewinding lets a second parse of the same source start again from the first byte.
    file_->seek(0);
    Parser parser(handler, tokenBufferSize);
    const int64_t size = file_->size();
    // Each byte's offset is its error position; finish uses the size as the position for errors at
    // the end of input.
    for (int64_t at = 0; at < size; ++at)
        if (!parser.feed(file_->readU8(), at))
            return false;
    return parser.finish(size);
}
