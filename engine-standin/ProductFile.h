// The product folder's description file, "Product.xml": which product lives there, its
// texts, and which engine plug-in library (and instrument identifier) the engine loads.
//
//   <product format="1" id="1" slots="1024">
//     <name vendor="..." product="..."/>
//     <plugin library="VarnelNUVAEmu.so" identifier="com.varnel.Emulator.NUVA"/>
//     <text key="url" value="..."/>
//   </product>
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace varnel {
class VirtualFile;
}

namespace standin {

struct ProductFile {
    int32_t productId = 0;
    int32_t slots = 0;
    std::string vendor;
    std::string product;
    std::string library;     // a file name inside the product folder
    std::string identifier;  // the instrument identifier handed to newInstance
    std::map<std::string, std::string> texts;

    std::string text(const std::string& key) const
    {
        const auto it = texts.find(key);
        return it == texts.end() ? std::string() : it->second;
    }
};

// Largest description file read.
inline constexpr int64_t kMaxProductFileSize = 64 * 1024;

// Reads and checks the file; false with a reason when it is missing, too large, not well
// formed, of another format, or names no usable library.
bool readProductFile(const std::string& path, ProductFile& out, std::string& why);
// The same for a description already open.
bool parseProductFile(varnel::VirtualFile& file, ProductFile& out, std::string& why);

}  // namespace standin
