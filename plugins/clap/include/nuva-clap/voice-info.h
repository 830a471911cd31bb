// CLAP "clap.voice-info" extension: how many voices the plug-in plays, so a host's own
// voice handling (polyphonic modulation) can follow it.
#pragma once

#include "clap/host.h"
#include "clap/plugin.h"

static const char CLAP_EXT_VOICE_INFO[] = "clap.voice-info";

#ifdef __cplusplus
extern "C" {
#endif

enum {
    // Overlapping note ons on one key are told apart by their note ids.
    CLAP_VOICE_INFO_SUPPORTS_OVERLAPPING_NOTES = 1 << 0,
};

typedef struct clap_voice_info {
    uint32_t voice_count;     // voices the current patch uses, 1..voice_capacity
    uint32_t voice_capacity;  // voices allocated
    uint64_t flags;
} clap_voice_info_t;

typedef struct clap_plugin_voice_info {
    // [main-thread && active]
    bool(CLAP_ABI* get)(const clap_plugin_t* plugin, clap_voice_info_t* info);
} clap_plugin_voice_info_t;

typedef struct clap_host_voice_info {
    // [main-thread]
    void(CLAP_ABI* changed)(const clap_host_t* host);
} clap_host_voice_info_t;

#ifdef __cplusplus
}
#endif
