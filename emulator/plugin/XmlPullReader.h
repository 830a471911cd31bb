// A small event-driven XML reader over a read-only virtual file. It reports
// instructions, tags, attribute lists and text lines to a handler as it meets them; it
// does not check nesting, resolve entities or keep a document. Not thread-safe; one
// reader per thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "VNL/PlatformTools.h"
#include "fileutil/VirtualFile.h"

using XmlAttributes = std::vector<std::pair<vngstring, vngstring>>;

// Receives the reader's reports; every operation does nothing unless overridden.
class XmlReaderHandler {
public:
    virtual ~XmlReaderHandler() = default;

    virtual void instruction(const vngstring& /*text*/) {}   // between "<?" and "?>"
    virtual void startTag(const vngstring& /*name*/) {}
    virtual void endTag(const vngstring& /*name*/) {}
    virtual void emptyTag(const vngstring& /*name*/) {}      // "<name/>" or "<name a="v"/>"
    // After its tag, whenever white space followed the tag's name (the list may be empty).
    virtual void attributes(const XmlAttributes& /*list*/) {}
    virtual void text(const vngstring& /*text*/) {}  // one line of text between tags, as read
    virtual void error(const vngstring& /*message*/, int64_t /*bytePosition*/) {}
};

class XmlPullReader {
public:
    XmlPullReader() = default;
    XmlPullReader(const XmlPullReader&) = delete;
    XmlPullReader& operator=(const XmlPullReader&) = delete;

    // Opens an existing file; the reader owns it, replacing any previous source.
    bool open(const vngstring& path);
    // Reads a source the caller owns and keeps open while parsing.
    bool open(varnel::VirtualFile* file);
    bool isOpen() const;

    // Reads the whole source from its start and reports to the handler. No
    // token (name, text line, attribute, instruction) may be longer than tokenBufferSize
    // bytes. The first error is reported with its byte position and ends the parse
    // (false); true when the source was read to its end without one.
    bool parse(XmlReaderHandler& handler, size_t tokenBufferSize);

private:
    std::unique_ptr<varnel::VNGFile> owned_;
    varnel::VirtualFile* file_ = nullptr;
};
