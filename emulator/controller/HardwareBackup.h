// Backup files of dumps received from an attached hardware instrument: every received
// buffer that carries a voice or a voice bank is kept in the backup directory, so a bank
// sent by the hardware is never lost to a later edit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

// directory + "/hw_backup_type_" + type + "_date_" + month + "_" + day + "_" + year + "_" +
// hour and minute written one after the other + "_" + counter + ".syx"; decimal numbers
// without leading zeros (9:05 gives "95").
std::string hardwareBackupFileName(const std::string& directory, int type, const std::tm& local,
                                   unsigned counter);

// The number the next backup name takes: one counter for the whole process, starting at 0.
unsigned hardwareBackupCounter();

// Writes the received bytes to a new file named by hardwareBackupFileName with the next
// counter values; the file is created exclusively, so an earlier backup is never replaced: on a
// clash the counter moves on. Returns the path written, empty when nothing could be written
// (a partly written file is removed). `local` is the local time the name carries.
std::string writeHardwareBackup(const std::string& directory, int type, const uint8_t* data, size_t length,
                                const std::tm& local);
// The same at the present local time.
std::string writeHardwareBackup(const std::string& directory, int type, const uint8_t* data, size_t length);
