// The sound libraries under PortAudio and PortMidi (ALSA, JACK) write their complaints to
// the console: probing the devices of a machine without some card, or without a JACK
// server, fills the terminal with lines nobody has to act on. They go to the log instead.
#pragma once

namespace varnel {

// Once per process, before the libraries are first used; from any thread. The messages
// may come on any thread, the audio threads too: they are queued, not written at once.
void routeSoundLibraryMessagesToLog();

}  // namespace varnel
