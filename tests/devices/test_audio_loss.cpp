// A stream that dies while the engine plays, against a scripted PortAudio: the check the
// program polls finds it once and stops audio, and no stop or shut-down waits on a close
// that does not return.
#include <chrono>
#include <thread>

#include "EngineFixture.h"
#include "FakePortAudio.h"

using namespace varnel;

namespace {

class AudioLoss : public EngineFixture {
protected:
    void startPlaying(int hostApiType = paALSA)
    {
        audio.add(FakePortAudio::Device{"Interface", hostApiType, 0, 2});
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
    bool ends;         // the stream ends (its server went away) ...
    bool closeHangs;   // ... and closing it waits inside the host API
    const char* cause;
};

const Death kDeaths[] = {
    {"stream ended", paALSA, true, false, "Interface ended its stream"},
    {"JACK server gone", paJACK, true, true,
     "Interface ended its stream (its JACK server went away; JACK is found again when the program starts again)"},
    {"callbacks stopped", paALSA, false, false, "Interface stopped asking for audio "},
};

// Each death is reported once with its cause and stops audio; a close that does not
// return is left running instead of holding the caller, and PortAudio is then not
// terminated at shut-down (that would close the same stream again).
TEST_F(AudioLoss, ADeadStreamIsFoundOnceAndStoppedWithoutWaitingForItsClose)
{
    for (const Death& death : kDeaths) {
        SCOPED_TRACE(death.what);
        audio.jackServerGone = death.hostApiType == paJACK;
        audio.closeHangs = death.closeHangs;
        ASSERT_NO_FATAL_FAILURE(startPlaying(death.hostApiType));
        if (death.ends)
            audio.streamActive = 0;
        else
            audio.callbacksPaused = true;
        const std::string cause = checkUntilStopped();
        EXPECT_EQ(cause.rfind(death.cause, 0), 0u) << cause;
        EXPECT_FALSE(playing());
        std::string again;
        EXPECT_EQ(command(VE_ENGINE_AUDIO_CHECK, &again), VE_RESULT_OK) << "reported once";
        EXPECT_EQ(again, "");
        // The command thread came back while the close still waits.
        EXPECT_EQ(audio.closing.load(), death.closeHangs ? 1 : 0);
        EXPECT_NE(command(VE_ENGINE_AUDIO_STOP), VE_RESULT_OK);
        EXPECT_EQ(command(VE_ENGINE_SHUTDOWN), VE_RESULT_OK);
        EXPECT_EQ(audio.terminateCalls.load(), death.closeHangs ? 0 : 1);
        if (death.closeHangs) {
            EXPECT_NE(logText().find("PortAudio is left as it is: a stream close still waits inside it"),
                      std::string::npos);
        }
        // The close returns once the host lets go; the next run starts from a clean slate.
        audio.closeHangs = false;
        for (int i = 0; i < 2000 && audio.closing.load() != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        audio.streamActive = 1;
        audio.callbacksPaused = false;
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
    EXPECT_NE(logText().find("Interface::closeStream() Pa_CloseStream did not return within"), std::string::npos);
    // The fake stream still calls back into what the device left behind.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(command(VE_ENGINE_AUDIODEVICE_SET, nullptr, nullptr, -1), VE_RESULT_OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}
