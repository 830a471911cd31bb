/*
 * Runs one small state machine per channel over control changes and reports each finished
 * parameter message to the listener. State 0 waits for a parameter-number half, either 101/100
 * (registered) or 99/98 (non-registered). States 1-4 each wait for the matching other half, state
 * 5 waits for the first data byte (6 or 38), and states 6 and 7 wait for whichever data byte is
 * still missing. Any unexpected controller before the data stage returns the channel to state 0.
 */
#include "framework/XRPNDecoder.h"

namespace VSQ {

void XRPNDecoder::reset(uint8_t channel)
{
    channels_[channel & 15] = ChannelState{};
}

void XRPNDecoder::complete(uint8_t channel)
{
    ChannelState& s = channels_[channel & 15];
    // Joins the two 7-bit halves into one number. For example, paramMsb 1 and paramLsb 2 give 130.
    const uint16_t number = static_cast<uint16_t>((s.paramMsb << 7) | s.paramLsb);
    const bool rpn = s.isRpn;
    const uint8_t msb = s.dataMsb;
    const uint8_t lsb = s.dataLsb;
    // The fields are copied and the channel is reset before the callback, so a listener that feeds
    // the decoder again starts from a clean state.
    reset(channel);
    if (!listener_)
        return;
    if (rpn)
        listener_->rpnCompleted(channel & 15, number, msb, lsb);
    else
        listener_->nrpnCompleted(channel & 15, number, msb, lsb);
}

void XRPNDecoder::controlChange(uint8_t channel, uint8_t c, uint8_t v)
{
    channel &= 15;
    ChannelState& s = channels_[channel];
    switch (s.state) {
    case 0:
        switch (c) {
        case 101: s.paramMsb = v; s.state = 1; break;
        case 100: s.paramLsb = v; s.state = 2; break;
        case 99: s.paramMsb = v; s.state = 3; break;
        case 98: s.paramLsb = v; s.state = 4; break;
        // Controller 121 clears the channel even when it arrives at state 0.
        case 121: reset(channel); break;
        default: break;
        }
        break;
    case 1:
    case 2:
    case 3:
    case 4: {
        // Each state accepts only the other half of the parameter number it started with.
        static constexpr uint8_t kExpected[5] = {0, 100, 101, 98, 99};
        if (c != kExpected[s.state]) {
            reset(channel);
            break;
        }
        if (c == 100 || c == 98)
            s.paramLsb = v;
        else
            s.paramMsb = v;
        // Either half decides the kind, because only the pairs 101/100 and 99/98 can reach this
        // point.
        s.isRpn = c == 100 || c == 101;
        s.state = 5;
        break;
    }
    case 5:
        if (c == 6) {
            s.dataMsb = v;
            s.state = 6;
        } else if (c == 38) {
            s.dataLsb = v;
            s.state = 7;
        } else {
            reset(channel);
        }
        break;
    case 6:
        if (c == 38)
            s.dataLsb = v;
        // Any controller finishes the message here, but only 38 supplies a value. A 7 arriving
        // after 6 completes the message with dataLsb still 0, and the 7 itself is not processed
        // further.
        complete(channel);
        break;
    case 7:
        if (c == 6)
            s.dataMsb = v;
        complete(channel);
        break;
    default:
        reset(channel);
        break;
    }
}

} // namespace VSQ
