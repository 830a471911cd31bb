// A stream that dies while the engine plays, against a scripted PortAudio: the check the
// program polls finds it once and stops audio, and no stop or shut-down waits on a close
// that does not return. A stream that only stalled starts again once its device answers.
// The same check writes out what the audio thread queued for the log.
#include <chrono>
#include <thread>

#include "EngineFixture.h"
#include "FakePortAudio.h"

using namespace varnel;

namespace {

class AudioLoss : public EngineFixture {
protected:
    // other: a second device is listed beside the one that plays.
    void startPlaying(int hostApiType = paALSA, int other = -1)
    {
        audio.add(FakePortAudio::Device{"Interface", hostApiType, 0, 2});
        if (other >= 0)
            audio.add(FakePortAudio::Device{"Other", other, 0, 2});
        ASSERT_EQ(command(VE_ENGINE_INITIALIZE), VE_RESULT_OK);
        ASSERT_EQ(command(VE_ENGINE_AUDIODEVICE_SETTINGS, nullptr, nullptr, 48000, 256), VE_RESULT_OK);
        ASSERT_EQ(command(VE_ENGINE_AUDIODEVICE_SET, nullptr, nullptr, 0), VE_RESULT_OK);
        ASSERT_EQ(command(VE_ENGINE_AUDIO_START), VE_RESULT_OK);
    }
    bool playing()
    {
        uint8_t flag = 0;
        command(VE_ENGINE_AUDIO_ISPLAYING, &flag);
        return flag != 0;
    }
    // Whether audio waits for a stalled device to answer, to start again by itself.
    bool waiting()
    {
        uint8_t flag = 2;
        EXPECT_EQ(command(VE_ENGINE_AUDIO_WAITING, &flag), VE_RESULT_OK);
        return flag != 0;
    }
    // Polls the check as the program does until it reports a stop; "" when it never did.
    std::string checkUntilStopped()
    {
        for (int i = 0; i < 600; ++i) {
            std::string cause;
            if (command(VE_ENGINE_AUDIO_CHECK, &cause) == VE_RESULT_REFUSED)
                return cause;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return {};
    }
    // Polls the check for up to ms; the device started again after its stall, or "".
    std::string checkUntilResumed(int ms)
    {
        for (int waited = 0; waited < ms; waited += 50) {
            std::string cause, resumed;
            EXPECT_EQ(command(VE_ENGINE_AUDIO_CHECK, &cause, &resumed), VE_RESULT_OK) << cause;
            if (!resumed.empty())
                return resumed;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return {};
    }
    // The stream's callbacks stop coming, as when its server freezes.
    void stall(bool closeHangs)
    {
        audio.callbacksPaused = true;
        audio.jackServerFrozen = true;
        audio.closeHangs = closeHangs;
    }
    void answerAgain()
    {
        audio.callbacksPaused = false;
        audio.jackServerFrozen = false;
        audio.closeHangs = false;
    }

    FakePortAudio audio;
};

}  // namespace

// A playing stream passes the check, also while it keeps calling back for a while.
TEST_F(AudioLoss, APlayingStreamPassesTheCheck)
{
    ASSERT_NO_FATAL_FAILURE(startPlaying());
    for (int i = 0; i < 20; ++i) {
        std::string cause;
        EXPECT_EQ(command(VE_ENGINE_AUDIO_CHECK, &cause), VE_RESULT_OK);
        EXPECT_EQ(cause, "");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(playing());
    EXPECT_EQ(logText().find("VE_ENGINE_AUDIO_CHECK"), std::string::npos) << "the polled check is not logged";
}

struct Death {
    const char* what;
    int hostApiType;
    int other;         // the host API of a second listed device, -1 for none
    bool ends;         // the stream ends (its server went away) ...
    bool closeHangs;   // ... and closing it would wait inside the host API for good
    const char* cause;
    const char* advice;  // what the user is told to do, after the cause
};

const Death kDeaths[] = {
    {"stream ended", paALSA, -1, true, false, "Interface ended its stream", "; choose a device in Preferences"},
    // Preferences lists the dead JACK devices as unavailable: it is named only where it
    // offers another device.
    {"JACK server gone, no other device", paJACK, -1, true, true, "Interface ended its stream (its JACK server went away)",
     "; start the program again once a JACK server runs"},
    {"JACK server gone, another JACK device", paJACK, paJACK, true, true,
     "Interface ended its stream (its JACK server went away)", "; start the program again once a JACK server runs"},
    {"JACK server gone, an ALSA device", paJACK, paALSA, true, true,
     "Interface ended its stream (its JACK server went away)",
     "; choose another device in Preferences, or start the program again once a JACK server runs"},
    {"callbacks stopped", paALSA, -1, false, false, "Interface stopped asking for audio ",
     "; choose a device in Preferences"},
};

// Each death is reported once with its cause and what the user can do about it, and stops
// audio; a stream whose server went away is never called again (not even closed), so
// nothing waits for it.
TEST_F(AudioLoss, ADeadStreamIsFoundOnceAndStoppedWithoutWaitingForItsClose)
{
    for (const Death& death : kDeaths) {
        SCOPED_TRACE(death.what);
        ASSERT_NO_FATAL_FAILURE(startPlaying(death.hostApiType, death.other));
        const int closes = audio.closeCalls.load();
        audio.jackServerGone = death.hostApiType == paJACK;
        audio.closeHangs = death.closeHangs;
        if (death.ends)
            audio.streamActive = 0;
        else
            audio.callbacksPaused = true;
        const std::string cause = checkUntilStopped();
        EXPECT_EQ(cause.rfind(death.cause, 0), 0u) << cause;
        const std::string advice = death.advice;
        ASSERT_GE(cause.size(), advice.size()) << cause;
        EXPECT_EQ(cause.substr(cause.size() - advice.size()), advice) << cause;
        EXPECT_EQ(cause.find(';'), cause.size() - advice.size()) << "one piece of advice: " << cause;
        EXPECT_FALSE(playing());
        std::string again;
        EXPECT_EQ(command(VE_ENGINE_AUDIO_CHECK, &again), VE_RESULT_OK) << "reported once";
        EXPECT_EQ(again, "");
        EXPECT_NE(command(VE_ENGINE_AUDIO_STOP), VE_RESULT_OK);
        EXPECT_EQ(command(VE_ENGINE_SHUTDOWN), VE_RESULT_OK);
        const bool serverGone = death.hostApiType == paJACK;
        EXPECT_EQ(audio.closeCalls.load(), closes + (serverGone ? 0 : 1));
        EXPECT_EQ(audio.closing.load(), 0);
        EXPECT_EQ(audio.terminateCalls.load(), 1);
        // Each run writes a log of its own.
        const std::string log = logText();
        EXPECT_EQ(log.find("PortAudio is left as it is: a call into it has not returned"), std::string::npos);
        EXPECT_EQ(log.find("Interface's stream is left as it is: its JACK server went away") != std::string::npos,
                  serverGone)
            << log;
        // The close returns once the host lets go; the next run starts from a clean slate.
        audio.closeHangs = false;
        for (int i = 0; i < 2000 && audio.closing.load() != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        audio.streamActive = 1;
        audio.callbacksPaused = false;
        audio.jackServerGone = false;
        audio.terminateCalls = 0;
        audio.clear();
    }
}

// A stream given up while its JACK server is frozen is not closed then (the close would
// wait inside the host API, which stops the process when the server goes away meanwhile):
// it is kept, and closed once the server runs again, or never called again once the
// server went away. Nothing waits behind it then, and another device chosen plays.
TEST_F(AudioLoss, AStreamOfAFrozenServerIsClosedOnlyOnceItAnswers)
{
    auto status = [&] {
        std::string what;
        EXPECT_EQ(command(VE_ENGINE_AUDIO_STATUS, &what), VE_RESULT_OK);
        return what;
    };
    for (const bool goesAway : {false, true}) {
        SCOPED_TRACE(goesAway ? "the server goes away" : "the server answers again");
        ASSERT_NO_FATAL_FAILURE(startPlaying(paJACK, paALSA));
        ASSERT_EQ(command(VE_ENGINE_AUDIO_BACKGROUND, nullptr, nullptr, 1), VE_RESULT_OK);
        const int closes = audio.closeCalls.load();
        stall(true);
        EXPECT_EQ(command(VE_ENGINE_AUDIO_STOP), VE_RESULT_OK);
        for (int i = 0; i < 300 && status().empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(status(), "the audio device Interface to close its stream");
        EXPECT_EQ(audio.closeCalls.load(), closes) << "a close begun on a frozen server";
        if (goesAway) {
            audio.jackServerGone = true;
            audio.streamActive = 0;
        } else {
            answerAgain();
        }
        for (int i = 0; i < 300 && !status().empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(status(), "");
        EXPECT_EQ(audio.closeCalls.load(), closes + (goesAway ? 0 : 1));
        // The other device runs.
        audio.streamActive = 1;
        audio.callbacksPaused = false;
        ASSERT_EQ(command(VE_ENGINE_AUDIODEVICE_SET, nullptr, nullptr, 1), VE_RESULT_OK);
        ASSERT_EQ(command(VE_ENGINE_AUDIO_START), VE_RESULT_OK);
        std::string cause;
        for (int i = 0; i < 300 && logText().find("Other, has started Playing") == std::string::npos; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            EXPECT_EQ(command(VE_ENGINE_AUDIO_CHECK, &cause), VE_RESULT_OK) << cause;
        }
        EXPECT_NE(logText().find("Other, has started Playing"), std::string::npos);
        EXPECT_TRUE(playing());
        EXPECT_EQ(command(VE_ENGINE_SHUTDOWN), VE_RESULT_OK);
        answerAgain();
        audio.jackServerGone = false;
        audio.terminateCalls = 0;
        audio.clear();
    }
}

// A stop that meets a close which does not return gives up on it and leaves the engine
// stopped; the stream's later callbacks reach no device.
TEST_F(AudioLoss, AStopDoesNotWaitForACloseThatDoesNotReturn)
{
    ASSERT_NO_FATAL_FAILURE(startPlaying());
    audio.closeHangs = true;
    EXPECT_EQ(command(VE_ENGINE_AUDIO_STOP), VE_RESULT_OK);
    EXPECT_FALSE(playing());
    EXPECT_EQ(audio.closing.load(), 1);
    EXPECT_NE(logText().find("Interface::onStop() Pa_CloseStream did not return within"), std::string::npos);
    // The fake stream still calls back into what the device left behind.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(command(VE_ENGINE_AUDIODEVICE_SET, nullptr, nullptr, -1), VE_RESULT_OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

// A JACK server that goes away gives two notices: the stream ends, and the server's own
// shutdown notice comes. In either order the stop is told once with the server as its cause
// and the one thing that helps; a notice that comes late corrects the cause told without it,
// and a start is then refused with that cause.
TEST_F(AudioLoss, AGoneServerIsToldAsSuchInEitherOrderOfItsNotices)
{
    const char* const gone =
        "Interface ended its stream (its JACK server went away); start the program again once a JACK server runs";
    enum class Order { ServerFirst, StreamFirst, ServerMuchLater };
    for (const Order order : {Order::ServerFirst, Order::StreamFirst, Order::ServerMuchLater}) {
        SCOPED_TRACE(int(order));
        ASSERT_NO_FATAL_FAILURE(startPlaying(paJACK));
        if (order == Order::ServerFirst)
            audio.jackServerGone = true;
        audio.streamActive = 0;
        std::string cause;
        if (order == Order::StreamFirst) {
            // The server's notice is on its way: nothing is told without it meanwhile.
            EXPECT_EQ(command(VE_ENGINE_AUDIO_CHECK, &cause), VE_RESULT_OK) << cause;
            audio.jackServerGone = true;
        }
        cause = checkUntilStopped();
        if (order == Order::ServerMuchLater) {
            EXPECT_EQ(cause, "Interface ended its stream; choose a device in Preferences");
            audio.jackServerGone = true;
            cause.clear();
            EXPECT_EQ(command(VE_ENGINE_AUDIO_CHECK, &cause), VE_RESULT_AUDIO_CAUSE_CHANGED);
        }
        EXPECT_EQ(cause, gone);
        std::string again;
        EXPECT_EQ(command(VE_ENGINE_AUDIO_CHECK, &again), VE_RESULT_OK) << "told once: " << again;
        EXPECT_EQ(command(VE_ENGINE_AUDIO_START, &again), VE_RESULT_AUDIO_START_STOP_REFUSED);
        EXPECT_EQ(again,
                  "Interface cannot start (its JACK server went away); start the program again once a JACK server runs");
        EXPECT_EQ(command(VE_ENGINE_SHUTDOWN), VE_RESULT_OK);
        audio.streamActive = 1;
        audio.jackServerGone = false;
        audio.clear();
    }
}

// A start left to the background that fails is told once: with an empty cause where the
// settings are what the user can change, and corrected when the server's shutdown notice
// comes after it.
TEST_F(AudioLoss, AStartThatFailsInTheBackgroundIsToldOnceAndCorrectedByALateServerNotice)
{
    ASSERT_NO_FATAL_FAILURE(startPlaying(paJACK));
    ASSERT_EQ(command(VE_ENGINE_AUDIO_BACKGROUND, nullptr, nullptr, 1), VE_RESULT_OK);
    ASSERT_EQ(command(VE_ENGINE_AUDIO_STOP), VE_RESULT_OK);
    audio.openResult = paInsufficientMemory;
    ASSERT_EQ(command(VE_ENGINE_AUDIO_START), VE_RESULT_OK);
    std::string cause = "unset";
    int32_t result = VE_RESULT_OK;
    for (int i = 0; i < 500 && result == VE_RESULT_OK; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        cause = "unset";
        result = command(VE_ENGINE_AUDIO_CHECK, &cause);
    }
    EXPECT_EQ(result, VE_RESULT_AUDIO_START_STOP_REFUSED);
    EXPECT_EQ(cause, "");
    EXPECT_FALSE(playing());
    EXPECT_NE(logText().find("Pa_OpenStream: Error number: -9992"), std::string::npos);
    EXPECT_EQ(command(VE_ENGINE_AUDIO_CHECK, &cause), VE_RESULT_OK) << "told once";
    audio.jackServerGone = true;
    EXPECT_EQ(command(VE_ENGINE_AUDIO_CHECK, &cause), VE_RESULT_AUDIO_CAUSE_CHANGED);
    EXPECT_EQ(cause,
              "Interface could not start (its JACK server went away); start the program again once a JACK server runs");
    EXPECT_EQ(command(VE_ENGINE_AUDIO_CHECK, &cause), VE_RESULT_OK) << "corrected once";
}

// Once starts and stops no longer wait, neither waits for a close that has not returned
// (a frozen server), and the stream calls still come one at a time: the next start waits
// behind that close, the status says what audio waits for, and once the close returns audio
// plays, which the check tells.
TEST_F(AudioLoss, InTheBackgroundAStartWaitsBehindACloseThatHasNotReturned)
{
    ASSERT_NO_FATAL_FAILURE(startPlaying(paJACK));
    ASSERT_EQ(command(VE_ENGINE_AUDIO_BACKGROUND, nullptr, nullptr, 1), VE_RESULT_OK);
    const int starts = audio.startedStreams.load();
    stall(true);
    EXPECT_EQ(command(VE_ENGINE_AUDIO_STOP), VE_RESULT_OK);
    EXPECT_EQ(command(VE_ENGINE_AUDIO_START), VE_RESULT_OK);
    EXPECT_TRUE(playing()) << "a start under way counts as playing";
    std::string status;
    for (int i = 0; i < 200 && status.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        command(VE_ENGINE_AUDIO_STATUS, &status);
    }
    EXPECT_EQ(status, "the audio device Interface to close its stream");
    std::string cause;
    EXPECT_EQ(command(VE_ENGINE_AUDIO_CHECK, &cause), VE_RESULT_OK) << cause;
    EXPECT_EQ(audio.startedStreams.load(), starts) << "a stream started while a close was under way";
    auto startsLogged = [&] {
        const std::string log = logText();
        size_t n = 0;
        for (size_t at = log.find("Interface, has started Playing"); at != std::string::npos;
             at = log.find("Interface, has started Playing", at + 1))
            ++n;
        return n;
    };
    answerAgain();
    for (int i = 0; i < 500 && startsLogged() < 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(command(VE_ENGINE_AUDIO_CHECK, &cause), VE_RESULT_OK) << cause;
    }
    EXPECT_EQ(startsLogged(), 2u);
    EXPECT_EQ(audio.startedStreams.load(), starts + 1);
    EXPECT_TRUE(playing());
    EXPECT_EQ(audio.mostCallsAtOnce.load(), 1);
    EXPECT_EQ(command(VE_ENGINE_AUDIO_STATUS, &status), VE_RESULT_OK);
    EXPECT_EQ(status, "");
}

struct Stall {
    const char* what;
    int hostApiType;
    bool closeHangs;  // closing the stalled stream waits until the stall ends
    bool resumes;     // something tells when the device answers again
};

const Stall kStalls[] = {
    {"JACK server frozen, the stream's close waits for it", paJACK, true, true},
    {"JACK server frozen, the stream's close returns", paJACK, false, true},
    {"device stalled, the stream's close waits for it", paALSA, true, true},
    // Nothing tells that it answers again; a try would hold the program for seconds.
    {"device stalled, the stream's close returns", paALSA, false, false},
};

// A stream whose callbacks stopped is stopped and reported as before, and said to start
// again by itself where something can tell when its device answers (and then only that);
// audio waits for it meanwhile. It does not start while the stall lasts; once the device
// answers it starts again, said once.
TEST_F(AudioLoss, AStalledDeviceStartsAgainOnceItAnswers)
{
    for (const Stall& row : kStalls) {
        SCOPED_TRACE(row.what);
        ASSERT_NO_FATAL_FAILURE(startPlaying(row.hostApiType));
        EXPECT_FALSE(waiting());
        stall(row.closeHangs);
        const std::string cause = checkUntilStopped();
        EXPECT_EQ(cause.rfind("Interface stopped asking for audio ", 0), 0u) << cause;
        const std::string advice =
            row.resumes ? "; audio starts again by itself when it answers again" : "; choose a device in Preferences";
        ASSERT_GE(cause.size(), advice.size()) << cause;
        EXPECT_EQ(cause.substr(cause.size() - advice.size()), advice) << cause;
        EXPECT_EQ(cause.find(';'), cause.size() - advice.size()) << "one piece of advice: " << cause;
        EXPECT_EQ(checkUntilResumed(600), "") << "started while the stall lasted";
        EXPECT_FALSE(playing());
        EXPECT_EQ(waiting(), row.resumes);

        answerAgain();
        EXPECT_EQ(checkUntilResumed(row.resumes ? 4000 : 1000), row.resumes ? "Interface" : "");
        EXPECT_EQ(playing(), row.resumes);
        EXPECT_FALSE(waiting());
        EXPECT_EQ(checkUntilResumed(300), "") << "said once";
        if (row.resumes) {
            EXPECT_EQ(audio.openStreams.load(), 1) << "the stalled stream was closed, one new stream plays";
            EXPECT_NE(logText().find("the audio device Interface answers again after its stall"), std::string::npos);
        }
        EXPECT_EQ(command(VE_ENGINE_SHUTDOWN), VE_RESULT_OK);
        audio.terminateCalls = 0;
        audio.clear();
    }
}

// A stall is forgotten once the user changes the device: nothing starts behind their back.
TEST_F(AudioLoss, AStallIsForgottenWhenTheDeviceChanges)
{
    ASSERT_NO_FATAL_FAILURE(startPlaying(paJACK));
    stall(false);
    ASSERT_NE(checkUntilStopped(), "");
    EXPECT_TRUE(waiting());
    ASSERT_EQ(command(VE_ENGINE_AUDIODEVICE_SET, nullptr, nullptr, -1), VE_RESULT_OK);
    EXPECT_FALSE(waiting());
    answerAgain();
    EXPECT_EQ(checkUntilResumed(600), "");
    EXPECT_FALSE(playing());
}

// A line the audio thread queues during plain playback reaches the log through the check
// the program polls, while nothing else writes to the log.
TEST_F(AudioLoss, LinesQueuedByTheAudioThreadReachTheLogThroughThePolledCheck)
{
    ASSERT_NO_FATAL_FAILURE(startPlaying());
    // The engine's worker threads write their first lines once they get to run, which on a
    // loaded machine may be after the line below is queued: that would write it out.
    for (const char* first : {"Streamer::entry() in", "MIDIFactory::entry() in"}) {
        for (int waited = 0; waited < 10000 && logText().find(first) == std::string::npos; waited += 5)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_NE(logText().find(first), std::string::npos) << first;
    }
    std::thread([] { queueLogLine(LogLevel::Info, "a line queued while audio plays"); }).join();
    EXPECT_EQ(logText().find("a line queued while audio plays"), std::string::npos) << "written directly";
    std::string cause;
    EXPECT_EQ(command(VE_ENGINE_AUDIO_CHECK, &cause), VE_RESULT_OK);
    EXPECT_NE(logText().find("a line queued while audio plays"), std::string::npos);
}
