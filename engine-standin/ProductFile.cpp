/*
 * Parses the product description with a pull reader whose handler copies the attributes of the
 * product, name, plugin and text tags into a ProductFile, then checks what it got. readProductFile
 * first screens the path with stat (a regular file, no larger than the size cap), opens it, hands
 * it to parseProductFile and puts the path in front of any reason. The handler remembers the name
 * from the last startTag or emptyTag, so the attributes call that follows knows which element it
 * belongs to.
 */
#include "ProductFile.h"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>

#include "plugin/XmlPullReader.h"

namespace standin {

namespace {

// The whole text must be one int32 in decimal: "1024" gives true, while "12x", "" and out-of-range
// values give false, and from_chars leaves out unchanged on failure.
bool parseInt(const std::string& text, int32_t& out)
{
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, out);
    return ec == std::errc() && ptr == end && !text.empty();
}

class ProductHandler : public XmlReaderHandler {
public:
    explicit ProductHandler(ProductFile& out) : m_out(out) {}

    void startTag(const vngstring& name) override { tag(name); }
    void emptyTag(const vngstring& name) override { tag(name); }
    void attributes(const XmlAttributes& list) override
    {
        // Returns the first attribute with that key, or null; a later attribute with the same key
        // is ignored.
        auto get = [&](const char* key) -> const std::string* {
            for (const auto& [k, v] : list)
                if (k == key)
                    return &v;
            return nullptr;
        };
        // Tags are matched by name wherever they stand, so a second product tag sets m_formatOk
        // again, while m_numbersOk is and-ed, so one bad number anywhere fails the file; a missing
        // id or slots leaves 0.
        if (m_tag == "product") {
            m_sawProduct = true;
            const std::string* format = get("format");
            // The format must be present and exactly "1".
            m_formatOk = format != nullptr && *format == "1";
            if (const std::string* id = get("id"))
                m_numbersOk &= parseInt(*id, m_out.productId);
            if (const std::string* slots = get("slots"))
                m_numbersOk &= parseInt(*slots, m_out.slots);
        } else if (m_tag == "name") {
            if (const std::string* v = get("vendor"))
                m_out.vendor = *v;
            if (const std::string* p = get("product"))
                m_out.product = *p;
        } else if (m_tag == "plugin") {
            if (const std::string* l = get("library"))
                m_out.library = *l;
            if (const std::string* i = get("identifier"))
                m_out.identifier = *i;
        } else if (m_tag == "text") {
            // A text entry needs both attributes; a repeated key keeps the last value.
            const std::string* key = get("key");
            const std::string* value = get("value");
            if (key != nullptr && value != nullptr)
                m_out.texts[*key] = *value;
        }
    }
    void error(const vngstring& message, int64_t position) override
    {
        // Only the last reported error is kept.
        m_error = message + " at byte " + std::to_string(position);
    }

    bool sawProduct() const { return m_sawProduct; }
    bool formatOk() const { return m_formatOk; }
    bool numbersOk() const { return m_numbersOk; }
    const std::string& errorText() const { return m_error; }

private:
    void tag(const vngstring& name) { m_tag = name; }

    ProductFile& m_out;
    std::string m_tag;
    std::string m_error;
    bool m_sawProduct = false;
    bool m_formatOk = false;
    // Starts true, so a product tag without id or slots still passes.
    bool m_numbersOk = true;
};

}  // namespace

bool readProductFile(const std::string& path, ProductFile& out, std::string& why)
{
    // Reset first, so no field from an earlier read survives into this one.
    out = ProductFile{};
    struct stat st{};
    // Screening before opening gives a missing path, a folder or a FIFO a reason without ever
    // opening it.
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        why = "no product description at " + path;
        return false;
    }
    if (st.st_size > kMaxProductFileSize) {
        why = "product description too large: " + path;
        return false;
    }
    varnel::VNGFile file(path);
    if (!file.isOpen()) {
        why = "cannot open " + path;
        return false;
    }
    // The reason gets the path in front, e.g. "/p/Product.xml: not a product description of format
    // 1".
    if (!parseProductFile(file, out, why)) {
        why = path + ": " + why;
        return false;
    }
    return true;
}

bool parseProductFile(varnel::VirtualFile& file, ProductFile& out, std::string& why)
{
    // Reset again, as this may be called directly on an open file.
    out = ProductFile{};
    XmlPullReader reader;
    if (!reader.open(&file)) {
        why = "cannot read the product description";
        return false;
    }
    ProductHandler handler(out);
    if (!reader.parse(handler, 4096)) {
        // A parse failure the handler never heard of reads "unreadable".
        why = "malformed product description: " + (handler.errorText().empty() ? "unreadable" : handler.errorText());
        return false;
    }
    if (!handler.sawProduct() || !handler.formatOk() || !handler.numbersOk()) {
        why = "not a product description of format 1";
        return false;
    }
    // Only a plain file name inside the product folder is loaded.
    if (out.library.empty() || out.library.find('/') != std::string::npos || out.library == "." ||
        out.library == ".." || out.library.size() > 255) {
        // For example "Lib.so" passes, while "sub/Lib.so", "..", an empty name or one over 255
        // bytes fails.
        why = "the product description names no usable library";
        return false;
    }
    // The identifier must be 1 to 255 bytes; it is later compared with the name the library itself
    // reports.
    if (out.identifier.empty() || out.identifier.size() > 255) {
        why = "the product description names no instrument";
        return false;
    }
    return true;
}

}  // namespace standin
