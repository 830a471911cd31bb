// Runs test code against the build's product folder (OstinelEngine.so, VarnelNUVAEmu.so,
// Product.xml) as an installed product is found: through the two system-level
// configurations, "Varnel/Ostinel" key "path" and "Varnel/koravenix NUVA" key
// "base_dir". The real /opt is never touched: the test process moves into a private mount
// namespace (once; needs root) and each sandbox mounts a fresh tmpfs on /opt, writes the
// configurations there and unmounts it again when it ends.
//
//   TEST(Engine, Loads) {
//       nuva_test::withProductConfig(nuva_test::ProductConfig::Complete, [] { ... });
//   }
//
// Where the namespace cannot be made, withProductConfig skips the test with the reason.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace nuva_test {

inline constexpr const char* kEngineConfigName = "Varnel/Ostinel";
inline constexpr const char* kEnginePathKey = "path";
inline constexpr const char* kProductConfigName = "Varnel/koravenix NUVA";
inline constexpr const char* kBaseDirKey = "base_dir";

enum class ProductConfig {
    Complete,           // both configurations point at the build's product folder
    MissingBaseDir,     // "Varnel/koravenix NUVA" has no "base_dir"
    MissingEnginePath,  // "Varnel/Ostinel" has no "path"
    BadEnginePath,      // "path" names a file that does not exist
    None,               // /opt is empty
};

// The build's product folder, without a trailing slash.
std::string productFolder();
// productFolder() + "/OstinelEngine.so".
std::string enginePath();

class ProductSandbox {
public:
    ProductSandbox() = default;
    ~ProductSandbox();
    ProductSandbox(const ProductSandbox&) = delete;
    ProductSandbox& operator=(const ProductSandbox&) = delete;

    // Empty when /opt is a fresh tmpfs holding the configurations of the variant;
    // otherwise why the sandbox could not be made.
    std::string enter(ProductConfig variant);
    // Writes one more system-level string (the configuration's folder is created).
    static bool writeSystemConfig(const std::string& name, const std::string& key, const std::string& value);

private:
    bool m_mounted = false;
};

// Runs body inside a sandbox of the given variant, or skips the calling test.
inline void withProductConfig(ProductConfig variant, const std::function<void()>& body)
{
    ProductSandbox sandbox;
    const std::string why = sandbox.enter(variant);
    if (!why.empty())
        GTEST_SKIP() << "no private /opt: " << why;
    body();
}

}  // namespace nuva_test
