// The VST3 edit controller: shows the processor's engine parameters to the host and
// carries the engine's requests (parameter reports, gestures, editor services) to it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "EngineWrapper.h"
#include "HostTime.h"
#include "ReportQueue.h"
#include "ValuesAtHost.h"
#include "pluginterfaces/vst/ivstmidicontrollers.h"
#include "pluginterfaces/vst/ivstunits.h"
#include "public.sdk/source/vst/vsteditcontroller.h"

namespace nuva::vst3 {

class OstinelVST3Editor;

class PlugController : public Steinberg::Vst::EditController,
                       public Steinberg::Vst::IMidiMapping,
                       public Steinberg::Vst::IUnitInfo
{
public:
    struct UnitPath {
        std::string namePath;
        Steinberg::Vst::UnitID id;
    };

    PlugController();
    ~PlugController() override;

    static Steinberg::FUnknown* createInstance(void* context);
    static int32_t hostOpcodeCallback(int32_t op, void* p1, void* p2, int32_t i1, int32_t i2, int32_t i3, void* user,
                                      float f);

    Steinberg::tresult PLUGIN_API initialize(Steinberg::FUnknown* context) override;
    Steinberg::tresult PLUGIN_API terminate() override;
    Steinberg::tresult PLUGIN_API connect(Steinberg::Vst::IConnectionPoint* other) override;
    Steinberg::tresult PLUGIN_API disconnect(Steinberg::Vst::IConnectionPoint* other) override;
    Steinberg::tresult PLUGIN_API notify(Steinberg::Vst::IMessage* message) override;
    Steinberg::tresult PLUGIN_API setComponentState(Steinberg::IBStream* stream) override;
    Steinberg::int32 PLUGIN_API getParameterCount() override;
    Steinberg::tresult PLUGIN_API getParameterInfo(Steinberg::int32 paramIndex,
                                                   Steinberg::Vst::ParameterInfo& info) override;
    Steinberg::tresult PLUGIN_API getParamStringByValue(Steinberg::Vst::ParamID id,
                                                        Steinberg::Vst::ParamValue valueNormalized,
                                                        Steinberg::Vst::String128 string) override;
    Steinberg::tresult PLUGIN_API getParamValueByString(Steinberg::Vst::ParamID id, Steinberg::Vst::TChar* string,
                                                        Steinberg::Vst::ParamValue& valueNormalized) override;
    Steinberg::Vst::ParamValue PLUGIN_API normalizedParamToPlain(Steinberg::Vst::ParamID id,
                                                                 Steinberg::Vst::ParamValue valueNormalized) override;
    Steinberg::Vst::ParamValue PLUGIN_API plainParamToNormalized(Steinberg::Vst::ParamID id,
                                                                 Steinberg::Vst::ParamValue plainValue) override;
    Steinberg::Vst::ParamValue PLUGIN_API getParamNormalized(Steinberg::Vst::ParamID id) override;
    Steinberg::tresult PLUGIN_API setParamNormalized(Steinberg::Vst::ParamID id,
                                                     Steinberg::Vst::ParamValue value) override;
    Steinberg::IPlugView* PLUGIN_API createView(Steinberg::FIDString name) override;

    Steinberg::tresult PLUGIN_API getMidiControllerAssignment(Steinberg::int32 busIndex, Steinberg::int16 channel,
                                                              Steinberg::Vst::CtrlNumber controllerNumber,
                                                              Steinberg::Vst::ParamID& id) override;

    Steinberg::int32 PLUGIN_API getUnitCount() override;
    Steinberg::tresult PLUGIN_API getUnitInfo(Steinberg::int32 unitIndex, Steinberg::Vst::UnitInfo& info) override;
    Steinberg::int32 PLUGIN_API getProgramListCount() override;
    Steinberg::tresult PLUGIN_API getProgramListInfo(Steinberg::int32 listIndex,
                                                     Steinberg::Vst::ProgramListInfo& info) override;
    Steinberg::tresult PLUGIN_API getProgramName(Steinberg::Vst::ProgramListID listId, Steinberg::int32 programIndex,
                                                 Steinberg::Vst::String128 name) override;
    Steinberg::tresult PLUGIN_API getProgramInfo(Steinberg::Vst::ProgramListID listId, Steinberg::int32 programIndex,
                                                 Steinberg::Vst::CString attributeId,
                                                 Steinberg::Vst::String128 attributeValue) override;
    Steinberg::tresult PLUGIN_API hasProgramPitchNames(Steinberg::Vst::ProgramListID listId,
                                                       Steinberg::int32 programIndex) override;
    Steinberg::tresult PLUGIN_API getProgramPitchName(Steinberg::Vst::ProgramListID listId,
                                                      Steinberg::int32 programIndex, Steinberg::int16 midiPitch,
                                                      Steinberg::Vst::String128 name) override;
    Steinberg::Vst::UnitID PLUGIN_API getSelectedUnit() override { return 0; }
    Steinberg::tresult PLUGIN_API selectUnit(Steinberg::Vst::UnitID unitId) override;
    Steinberg::tresult PLUGIN_API getUnitByBus(Steinberg::Vst::MediaType type, Steinberg::Vst::BusDirection dir,
                                               Steinberg::int32 busIndex, Steinberg::int32 channel,
                                               Steinberg::Vst::UnitID& unitId) override;
    Steinberg::tresult PLUGIN_API setUnitProgramData(Steinberg::int32 listOrUnitId, Steinberg::int32 programIndex,
                                                     Steinberg::IBStream* data) override;

    OBJ_METHODS(PlugController, EditController)
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    REFCOUNT_METHODS(EditController)

    // The processor's wrapper while its holder is alive, else null.
    varnel::LUMOWrapper* wrapper() const;
    // The editor view closes; requests for it stop here.
    void editorGone(OstinelVST3Editor* editor);
    // UI thread: hands the host what the engine reported from other threads, in order, and
    // has it read every value again after blocks it gave no output list, or where it shows
    // other than the engine's value with nothing in flight. Does nothing on another thread
    // or while a report is being handed over.
    void deliverReports();

    void buildParameters();
    bool refreshParameters();

private:
    // Reports off the UI thread wait; 1024 covers a full bank of parameter changes.
    static constexpr size_t kReportCapacity = 1024;
    static constexpr size_t kSlots = size_t(ostinel::kParameterSlots);

    // deliverReports without asking the host to read every value again.
    void handOverWaiting();
    // Where what the host shows of a parameter differs from the engine's value while
    // nothing is in flight for it, the host reads every value again.
    void bringHostBack();
    // The host is asked to read every value again (flags: the restart's); until it reads
    // one, it is taken to show what getParamNormalized answers now.
    void hostReadsAll(Steinberg::int32 flags);
    // What getParamNormalized answers for an engine parameter (UI thread).
    float answerFor(int32_t id, varnel::LUMOWrapper& w);
    // The host's own value of id is on its way to the processor (UI thread).
    bool ownValueInFlight(int32_t id, varnel::LUMOWrapperHolder& holder);
    // The processor took a value of the host's own of id the host has not told here yet.
    bool takeUntold(int32_t id, const ValuesAtHost<kSlots>& atHost) const;
    // The host's clock for a call into the controller: only the UI thread's calls count.
    HostTime* uiCall() { return onUiThread() ? &m_time : nullptr; }
    // UI thread: reads the host's time; whether a span has passed since a mark of it.
    void observeTime(varnel::LUMOWrapperHolder& holder);
    // A span of the host's time: audio and a UI tick, or waiting while nothing plays;
    // times spans of audio and waiting, and as long of the UI's time.
    HostTime::Span span(const ValuesAtHost<kSlots>& atHost, uint32_t times = 1) const
    {
        return {atHost.spanFrames() * times, times == 1 ? kUiTick : kSpan * times, kSpan * times};
    }
    bool spanPassed(const HostTime::Mark& since, const ValuesAtHost<kSlots>& atHost) const
    {
        return m_time.passed(since, span(atHost));
    }
    // What a block made (a list carried, a value kept or taken), by the end of that block.
    // It is on its way no longer also once the host said it stops and its UI has had a
    // tick since: it passes lists on at that tick, but no block of its comes to make them
    // newer.
    bool blockSpanPassed(uint64_t end, const ValuesAtHost<kSlots>& atHost) const
    {
        HostTime::Mark mark;
        return m_time.markOfBlock(end, mark) && (m_time.stoppedFor(mark, kUiTick) || spanPassed(mark, atHost));
    }
    // Fewer corrections than kCorrectionsPerSecond in the last second of the host's time:
    // corrections come at a bounded rate whatever the host does.
    bool mayRestart(const ValuesAtHost<kSlots>& atHost) const;
    // Asks the host to read every value again to correct it (time observed).
    void correctHost();
    void noteShown(int32_t id, float value);
    // Whether values output lists carried of id still wait to be passed on here. A host
    // passes them on within a span, each or only the last (at its UI rate): the rest are
    // not waited for after that, nor, at a call that is no forward, once the host passed
    // on a value of id after the last list carried one.
    bool listsWaiting(int32_t id, const ValuesAtHost<kSlots>& atHost, bool forwardsDone);
    // Inside a forward: listings past their time are no longer waited for.
    void expireListings(varnel::LUMOWrapperHolder& holder);
    // Whether the host, showing shown, shows the engine's value: a stepped, list or on/off
    // parameter shows the step the engine takes for it.
    bool showsEngineValue(int32_t id, float shown, varnel::LUMOWrapper& w);
    void hostSets(int32_t id, float value, varnel::LUMOWrapperHolder& holder);
    int32_t receiveReport(int32_t op, const void* p1, int32_t i1, int32_t i2, int32_t i3, float f);
    bool onUiThread() const;
    void handleReport(const EngineReport& report);
    // stamp: a parameter value's place in the engine's order, 0 when it has none.
    void onHostOpcode(int32_t op, int32_t i1, int32_t i2, int32_t i3, float value, uint64_t stamp);
    void doTheRealInit(bool buildParameters);
    void withdrawHostCallback();
    void endGesture();
    void beginGesture(int32_t k, bool tellHost);
    varnel::LUMOWrapperHolder* liveHolder() const;
    std::string titleFor(const std::string& name, Steinberg::Vst::UnitID& unit, int32_t index);

    int32_t m_gestureParameter = -1;
    float m_gestureValue = 0.0f;
    // The processor's holder and its registry serial: both set by the handshake on the UI
    // thread and read together only there. The engine's processing call on the audio
    // thread reads the holder alone, hence the atomic; the handshake stores it only when
    // it changes, after the callback registered with the previous one is withdrawn.
    std::atomic<varnel::LUMOWrapperHolder*> m_holder{nullptr};
    uint64_t m_holderSerial = 0;
    OstinelVST3Editor* m_editor = nullptr;
    std::string m_hostName;
    bool m_realInitDone = false;
    bool m_parametersBuilt = false;
    std::map<Steinberg::Vst::UnitID, Steinberg::Vst::UnitInfo> m_units;
    std::map<std::string, UnitPath> m_unitPaths;
    std::map<int32_t, Steinberg::Vst::UnitID> m_parameterUnits;
    Steinberg::Vst::UnitID m_nextUnitId = 1;
    bool m_titlesWithUnitNames = true;
    bool m_unitInfoEnabled = true;
    std::thread::id m_uiThread;
    bool m_delivering = false;
    uint64_t m_droppedReports = 0;
    ReportQueue<kReportCapacity> m_reports;
    // UI thread: per parameter, the holder's last stamp when the host last set it here.
    std::array<uint64_t, kSlots> m_hostSetAt{};
    // UI thread, per engine parameter: what the host shows as far as the controller knows
    // (what it set here, was performed or read; NaN before it read it); the host's own value
    // that may still be on its way to the processor; and how many of the values output lists
    // carried the host has passed on here.
    std::array<float, kSlots> m_shown{};
    struct OwnValue {
        bool pending = false;  // told, and perhaps not taken by the processor yet
        float value = 0.0f;
        HostTime::Mark told;
        // How many of the host's values the processor took that the controller accounts
        // for: those the host told it, and all before its own value on its way.
        uint32_t takesSeen = 0;
    };
    std::array<OwnValue, kSlots> m_own{};
    // The last few values the host set here of each parameter: a host may tell its value
    // before or after the block that takes it.
    using Told = std::array<float, 4>;
    std::array<Told, kSlots> m_told;
    std::array<uint32_t, kSlots> m_passedOn{};
    // Per parameter: how many values lists had carried when the host last passed on the
    // last of them (0: it last passed on an older one).
    std::array<uint32_t, kSlots> m_listingsAtForward{};
    uint64_t m_passedOnTotal = 0;
    // What is on its way counts as such for this span of the host's time at most.
    static constexpr HostTime::Duration kSpan =
        std::chrono::microseconds(int64_t(ValuesAtHost<kSlots>::kSpanSeconds * 1e6));
    // The time a host's UI needs for a tick, a busy one's too: until then it may not have
    // passed on what its blocks made, however much audio they played.
    static constexpr HostTime::Duration kUiTick = std::chrono::milliseconds(150);
    HostTime m_time;
    HostTime::Mark m_expiredAt;  // the last expiry inside a forward
    bool m_expired = false;
    bool m_expiredStopped = false;
    // When the host was last asked, a few times, to read every value again to correct it.
    static constexpr uint32_t kCorrectionsPerSecond = 4;
    static_assert(ValuesAtHost<kSlots>::kSpanSeconds * kCorrectionsPerSecond == 1.0);
    std::array<HostTime::Mark, kCorrectionsPerSecond> m_corrections{};
    uint32_t m_correctionCount = 0;
    uint64_t m_shownChanges = 0;
    std::vector<int32_t> m_engineIds;  // the engine's parameters, once built
    // What the last look that found the host in agreement had seen; it looks again only
    // when something changed since.
    struct Agreed {
        bool valid = false;
        uint64_t stamp = 0;
        uint64_t listings = 0;
        uint64_t shownChanges = 0;
    } m_agreed;
    bool m_hostReading = false;
};

}  // namespace nuva::vst3
