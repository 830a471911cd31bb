#pragma once

#include <cstdint>

namespace VSQ {

// Receives completed registered and non-registered parameter messages.
class XRPNListener {
public:
    virtual ~XRPNListener() = default;
    virtual void rpnCompleted(uint8_t channel, uint16_t number, uint8_t dataMsb, uint8_t dataLsb) = 0;
    virtual void nrpnCompleted(uint8_t channel, uint16_t number, uint8_t dataMsb, uint8_t dataLsb) = 0;
};

// Per-channel decoder of RPN/NRPN control-change sequences (101/100 or 99/98, then 6 and 38).
// A message completes once both data bytes arrived, or when any other control change follows
// a single data byte.
class XRPNDecoder {
public:
    struct ChannelState {
        uint8_t state = 0;
        uint8_t paramMsb = 127;
        uint8_t paramLsb = 127;
        uint8_t dataMsb = 0;
        uint8_t dataLsb = 0;
        bool isRpn = false;
    };

    explicit XRPNDecoder(XRPNListener* listener = nullptr) : listener_(listener) {}

    void setListener(XRPNListener* listener) { listener_ = listener; }
    // Feeds one control change of a channel (0-15; higher bits are ignored).
    void controlChange(uint8_t channel, uint8_t controller, uint8_t value);
    void reset(uint8_t channel);
    const ChannelState& channelState(uint8_t channel) const { return channels_[channel & 15]; }

private:
    void complete(uint8_t channel);

    XRPNListener* listener_;
    ChannelState channels_[16];
};

} // namespace VSQ
