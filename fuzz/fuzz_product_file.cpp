// The product description the engine reads at creation and for its editor: any bytes parse
// or are refused without reading outside them, and what is accepted names a plain library
// file inside the product folder and an instrument.
#include <cstdint>
#include <string>

#include "FuzzCheck.h"
#include "ProductFile.h"
#include "fileutil/VirtualFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    varnel::VirtualFile file(data, static_cast<int64_t>(size));
    standin::ProductFile product;
    std::string why;
    if (!standin::parseProductFile(file, product, why)) {
        check(!why.empty());
        return 0;
    }
    check(!product.library.empty() && product.library.size() <= 255);
    check(product.library.find('/') == std::string::npos && product.library != ".." && product.library != ".");
    check(!product.identifier.empty() && product.identifier.size() <= 255);
    return 0;
}
