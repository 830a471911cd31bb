// The device factories the engine commands create device modules through, and the
// process-wide object that owns and registers them.
#pragma once

#include <cstdint>
#include <exception>
#include <map>
#include <string>
#include <vector>

#include "VNL/Singleton.h"
#include "saengine/DeviceModules.h"

namespace varnel {

class Context;
struct MIDIDeviceRecord;

class InstantiationException : public std::exception {
public:
    explicit InstantiationException(const std::string& message) : m_message(message) {}
    const char* what() const noexcept override { return m_message.c_str(); }

private:
    std::string m_message;
};

struct DeviceNamePair {
    std::string name;
    std::string displayName;
};

struct DeviceNameLess {
    bool operator()(const DeviceNamePair& a, const DeviceNamePair& b) const { return a.name < b.name; }
};

using DeviceNameTable = std::map<DeviceNamePair, int32_t, DeviceNameLess>;

class BaseFactory {
public:
    virtual ~BaseFactory() = default;
    virtual std::vector<DeviceNamePair> listDevices() = 0;
    virtual Module* createByName(Context* context, const std::string& name) = 0;
    virtual Module* createByDisplayName(Context*, const std::string&) { return nullptr; }
    virtual void clear() = 0;
};

class AudioDeviceFactory : public BaseFactory {
public:
    AudioDeviceFactory();
    ~AudioDeviceFactory() override;

    void buildNameTable();
    // Appends the ids of the offered devices in name order.
    void listDeviceIds(std::vector<int32_t>& ids);
    // Null when the id is unknown; throws InstantiationException when the context already
    // holds an audio device.
    AudioDeviceInterface* createById(Context* context, int32_t id);

    std::vector<DeviceNamePair> listDevices() override;
    Module* createByName(Context* context, const std::string& name) override;
    Module* createByDisplayName(Context* context, const std::string& displayName) override;
    void clear() override;

private:
    DeviceNameTable m_table;
};

class MIDIDeviceFactory : public BaseFactory, public Singleton<MIDIDeviceFactory> {
public:
    MIDIDeviceFactory();
    ~MIDIDeviceFactory() override;

    // Filter 0 or 1: devices of that kind; 2 all; anything else none.
    void listDeviceIds(std::vector<int32_t>& ids, int32_t filter);
    MIDIDeviceInterface* createById(Context* context, int32_t id);
    void addDevice(int32_t id);
    void removeDevice(int32_t id);
    void getAddedDevices(std::vector<DeviceNamePair>& out);
    void getRemovedDevices(std::vector<DeviceNamePair>& out);
    void clearAddedDevices();
    void clearRemovedDevices();

    std::vector<DeviceNamePair> listDevices() override;
    Module* createByName(Context* context, const std::string& name) override;
    Module* createByDisplayName(Context* context, const std::string& displayName) override;
    void clear() override;

private:
    // Files a usable record under its generated name; false for an unusable one.
    bool nameRecord(const MIDIDeviceRecord& record, const char* outputPrefix);

    DeviceNameTable m_table;
    DeviceNamePair m_lastNamed;
    int32_t m_inputCounter = 0;
    int32_t m_outputCounter = 0;
    int32_t m_virtualCounter = 0;
    std::vector<DeviceNamePair> m_addedDevices;
    std::vector<DeviceNamePair> m_removedDevices;
};

class Factory : public Singleton<Factory> {
public:
    // Creates the audio device factory and registers it and the MIDI device factory.
    Factory();
    virtual ~Factory();

    AudioDeviceFactory* getAudioDeviceFactory() { return m_audioDeviceFactory; }
    void registerFactory(BaseFactory* factory);
    void refreshFactory(BaseFactory* factory);
    void unregisterFactory(BaseFactory* factory);
    std::vector<DeviceNamePair> listAllDevices();
    bool lookupNames(const std::string& name, DeviceNamePair& out);
    Module* createByName(Context* context, const std::string& name);
    Module* createByDisplayName(Context* context, const std::string& displayName);
    void clear();

private:
    std::map<std::string, BaseFactory*> m_factoryTable;
    std::map<std::string, DeviceNamePair> m_nameTable;
    AudioDeviceFactory* m_audioDeviceFactory = nullptr;
};

// Frees the MIDI device registry and stops the MIDI device factory thread.
void shutdownMIDIDevices();

}  // namespace varnel
