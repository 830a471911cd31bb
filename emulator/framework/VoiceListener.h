#pragma once

#include <cstdint>

namespace VSQ {

// Receives the voice events of a voice manager; the owner drives the sound from them.
class VoiceListener {
public:
    virtual ~VoiceListener() = default;
    // A free voice, or the voice that already carries the note id, starts a note.
    virtual void voiceStarted(uint64_t layer, uint64_t voice, uint8_t key, uint8_t velocity) = 0;
    // A sounding voice takes a note: the same key or a stolen voice (retrigger true), or a mono
    // voice returning to a key that is still held (retrigger false).
    virtual void voiceRetriggered(uint64_t layer, uint64_t voice, uint8_t key, uint8_t velocity,
                                  bool retrigger) = 0;
    virtual void voiceReleased(uint64_t layer, uint64_t voice, uint8_t key, uint8_t releaseVelocity) = 0;
    virtual void voiceKilled(uint64_t layer, uint64_t voice, uint8_t key) = 0;
    // Read the new frequency with VoiceManager::getVoiceFrequency.
    virtual void voicePitchChanged(uint64_t layer, uint64_t voice) = 0;
    // Read the new gain with VoiceManager::getVoiceGain.
    virtual void voiceAmplitudeChanged(uint64_t layer, uint64_t voice) = 0;
    // The last gated voice was released.
    virtual void allVoicesReleased(uint64_t /*layer*/) {}
    virtual void voiceExpressionChanged(uint64_t layer, uint64_t voice) = 0;
};

} // namespace VSQ
