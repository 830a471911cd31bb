// Interfaces between the chip host and the synthesizer: the host's master settings and its
// per-key tuning source.
#pragma once

#include <cstdint>

namespace varnel {
class Mutex;
}

namespace VSQ {

class NoteTuningSource {
public:
    virtual ~NoteTuningSource() = default;
    virtual double getNoteTuning(uint32_t key) = 0;
    virtual double getNoteFrequency(uint32_t key) = 0;
    virtual bool hasNoteTuning(uint32_t key) = 0;
};

// The host's master-setting messages, by id: 1, 2, 3, 6, 4, 10 (tuning source), 7, 11, 9,
// 0x10000 + n (global options) and 0x20000 + n (instrument actions).
class MasterSettingsListener {
public:
    virtual ~MasterSettingsListener() = default;
    virtual void setMasterSetting1(float value) = 0;
    virtual void setMasterSetting2(float value) = 0;
    virtual void setMasterSetting3(int64_t value) = 0;
    virtual void setMasterSetting6(bool value) = 0;
    virtual void setMasterSetting4(float value) = 0;
    virtual void setNoteTuningSource(NoteTuningSource* source) = 0;
    virtual void setMasterSetting7(uint32_t value) = 0;
    virtual void setMasterSetting11(int8_t value) = 0;
    virtual void setMasterSetting9(bool value) = 0;
    // The host's lock arrives with the message but is not held.
    virtual void setGlobalOption(uint32_t id, varnel::Mutex* lock, double value) = 0;
    virtual void setGlobalOption2(uint32_t id, varnel::Mutex* lock, double value) = 0;
};

}  // namespace VSQ
