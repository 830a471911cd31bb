// The wrapper's outside world for one test process: a private mount namespace with /opt
// (where system-level configurations live) as an empty tmpfs, no dialog program (boxes
// go to standard output) and HOME in a temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <sys/mount.h>

#include <filesystem>
#include <string>

#include "FakeDialogPrograms.h"
#include "TempFolder.h"
#include "VNL/Config.h"

class WrapperSandbox {
public:
    // Empty when the sandbox is in place; else why it cannot be.
    static std::string install()
    {
        static std::string why = [] {
            std::string reason;
            if (!enterPrivateMounts(reason)) {
                return reason;
            }
            if (mount("tmpfs", "/opt", "tmpfs", 0, "mode=0755") != 0) {
                return std::string("tmpfs over /opt failed: ") + strerror(errno);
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
        std::filesystem::create_directories("/opt/" + name);
        ASSERT_TRUE(varnel::setConfigString(name, key, value, varnel::CONFIG_LEVEL_SYSTEM)) << name << " " << key;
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

inline const char* kProductConfiguration = "Varnel/koravenix NUVA";
inline const char* kEngineConfiguration = "Varnel/Ostinel";
inline const char* kBoxNotice = "Varnel products require 'zenity' or 'kdialog' to interract with the user\n";
inline const char* kProductTitle = "Varnel Audio Systems koravenix NUVA";

// What an information box prints without a dialog program.
inline std::string consoleBox(const std::string& title, const std::string& text)
{
    return kBoxNotice + std::string("Varnel Info:") + title + ":" + text + "\n";
}
