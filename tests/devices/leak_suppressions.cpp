// PortAudio's JACK host API asks for a server at start-up; where none runs, the JACK
// client library leaks its metadata database handles (libdb) on that failed attempt. That
// leak is outside this program; the leak checker is told to ignore it and nothing else.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libdb-5.3.so\n";
}
