// The wrapper's outside world for one test process: the shared product sandbox's private
// /opt (where system-level configurations live), left empty for each test to fill, and no
// dialog program (boxes go to standard output).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "FakeDialogPrograms.h"
#include "ProductSandbox.h"
#include "TempFolder.h"

class WrapperSandbox {
public:
    // Empty when the sandbox is in place; else why it cannot be.
    static std::string install()
    {
        static std::string why = [] {
            static nuva_test::ProductSandbox sandbox;
            const std::string reason = sandbox.enter(nuva_test::ProductConfig::None);
            if (!reason.empty()) {
                return reason;
            }
            return dialogs().install(FakeDialogPrograms::Hidden, FakeDialogPrograms::Hidden);
        }();
        return why;
    }

    // Removes every system-level configuration.
    static void clearConfigurations()
    {
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator("/opt", ignored)) {
            std::filesystem::remove_all(entry.path(), ignored);
        }
    }

    static void setSystemString(const std::string& name, const std::string& key, const std::string& value)
    {
        ASSERT_TRUE(nuva_test::ProductSandbox::writeSystemConfig(name, key, value)) << name << " " << key;
    }

    static void writeSystemFile(const std::string& name, const std::string& contents)
    {
        std::filesystem::create_directories("/opt/" + name);
        writeWholeFile("/opt/" + name + "/.config", contents);
    }

private:
    static FakeDialogPrograms& dialogs()
    {
        static FakeDialogPrograms programs;
        return programs;
    }
};

inline const char* kProductConfiguration = nuva_test::kProductConfigName;
inline const char* kEngineConfiguration = nuva_test::kEngineConfigName;
inline const char* kBoxNotice = "Varnel products require 'zenity' or 'kdialog' to interract with the user\n";
inline const char* kProductTitle = "Varnel Audio Systems koravenix NUVA";

// What an information box prints without a dialog program.
inline std::string consoleBox(const std::string& title, const std::string& text)
{
    return kBoxNotice + std::string("Varnel Info:") + title + ":" + text + "\n";
}
