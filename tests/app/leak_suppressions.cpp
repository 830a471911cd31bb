// The preferences dialog runs in this test program: the toolkit's font cache, GLib's type
// data, the session-bus connection and PortMidi's default-device names stay allocated for
// the life of the process. Those allocations are outside the program; the leak checker
// ignores them and nothing else.
// Exported, so the sanitizer runtime finds it under the hidden default visibility.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\nleak:libglib-2.0.so\nleak:libdbus-1.so\nleak:libportmidi.so\n";
}
