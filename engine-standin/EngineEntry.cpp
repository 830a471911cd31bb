// The engine's one C entry. Every opcode is checked against the handle kind it needs; no
// exception leaves it.
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "Editor.h"
#include "ProductFile.h"
#include "StandinEngine.h"
#include "ostinel/RecordText.h"

namespace standin {

namespace {

// Writes the engine's details text into p1. The field size given to copyToField is 128 when i1 is
// 1 and 32 for any other i1. A caller with a 128-byte buffer must therefore pass i1 == 1 to get
// the longer text.
int32_t queryDetails(void* p1, int32_t i1)
{
    if (p1 == nullptr)
        return kErrArgument;
    // Plug-ins give 128 bytes, the standalone 32.
    const size_t room = i1 == 1 ? 128 : 32;
    ostinel::copyToField(static_cast<char*>(p1), room, kEngineDetails);
    return kOk;
}

// Why the last creation failed. No host callback exists yet to tell, and the console is
// nobody's to write to: the caller asks for it (QUERY_CREATE_ERROR).
std::mutex createErrorLock;
// Holds the reason from the most recent createEngine call and is shared with queryCreateError. It
// is read and written only under createErrorLock.
std::string createError;

void keepCreateError(std::string why)
{
    std::lock_guard<std::mutex> guard(createErrorLock);
    createError = std::move(why);
}

// Copies the last creation error into p1, using i1 as the field size. A zero or negative i1 is
// refused before the cast to size_t, where a negative value would become a huge size.
int32_t queryCreateError(void* p1, int32_t i1)
{
    if (p1 == nullptr || i1 <= 0)
        return kErrArgument;
    std::lock_guard<std::mutex> guard(createErrorLock);
    ostinel::copyToField(static_cast<char*>(p1), size_t(i1), createError);
    return kOk;
}

// p1 goes straight to Engine::create; only p2 is checked here. On success the new engine is handed
// out through p2 as an opaque handle, and it lives until ENGINE_DESTROY deletes it.
int32_t createEngine(void* p1, void* p2)
{
    if (p2 == nullptr)
        return kErrArgument;
    std::string why;
    std::unique_ptr<Engine> engine = Engine::create(static_cast<const ostinel::EngineCreateInfo*>(p1), why);
    // Stored before the failure return, so every creation replaces what an earlier one left. A
    // success leaves an empty reason.
    keepCreateError(engine ? std::string() : why);
    if (!engine)
        return kErrFailed;
    *static_cast<void**>(p2) = engine.release();
    return kOk;
}

// p1 the product folder's description, p3 the instance.
int32_t createGui(void* p1, void* p2, void* p3)
{
    // The instance is checked before the arguments, so a bad p3 gives kErrHandle even when p1 or
    // p2 are also null.
    Engine* engine = Engine::fromHandle(p3);
    if (engine == nullptr)
        return kErrHandle;
    if (p1 == nullptr || p2 == nullptr)
        return kErrArgument;
    const char* path = static_cast<const char*>(p1);
    // strnlen reads at most kMaxPathLength + 1 bytes. An unterminated or overlong path yields a
    // length above kMaxPathLength and is refused.
    const size_t length = strnlen(path, kMaxPathLength + 1);
    if (length == 0 || length > kMaxPathLength)
        return kErrArgument;
    ProductFile product;
    std::string why;
    if (!readProductFile(std::string(path, length), product, why))
        return kErrFailed;
    // Delivers what is waiting before the editor is made, as the main-thread operations in
    // instanceOpcode do.
    engine->serviceMainThread();
    // The title joins the product file's vendor and product with a space: vendor "A" and product
    // "B" give "A B".
    auto editor = std::make_unique<Editor>(engine, product.vendor + " " + product.product);
    // The engine gets a non-owning pointer. Ownership leaves through p2 and ends with
    // ENGINE_DESTROY_GUI.
    engine->adoptEditor(editor.get());
    *static_cast<void**>(p2) = editor.release();
    return kOk;
}

int32_t editorOpcode(Editor& editor, int32_t op, void* p1, void* p2, int32_t i1)
{
    switch (op) {
    case ostinel::ENGINE_DESTROY_GUI:
        // The editor came from make_unique in createGui and was released, so this delete ends it.
        // The handle must not be used again.
        delete &editor;
        return kOk;
    case ostinel::ENGINE_GUI_SET_PARENT:
        return editor.setParent(p1);
    case ostinel::ENGINE_GUI_GET_SIZE:
        return editor.size(static_cast<int32_t*>(p1), static_cast<int32_t*>(p2));
    case ostinel::ENGINE_GUI_FD_READY:
        return editor.fdReady(i1);
    case ostinel::ENGINE_GUI_TIMER:
        return editor.timer(i1);
    default:
        return kErrUnsupported;
    }
}

// OPEN_EDITOR and CLOSE_EDITOR name an editor of this instance in p1.
int32_t editorOfInstance(Engine& e, int32_t op, void* p1)
{
    Editor* editor = Editor::fromHandle(p1);
    // An editor belonging to another instance is refused with kErrHandle. Only OPEN_EDITOR and
    // CLOSE_EDITOR reach this function, so any op that is not OPEN closes.
    if (editor == nullptr || editor->engine() != &e)
        return kErrHandle;
    if (op == ostinel::ENGINE_OPEN_EDITOR)
        return editor->open();
    editor->close();
    return kOk;
}

bool isReadOut(int32_t op)
{
    return op == ostinel::ENGINE_GET_PARAMETER_INFO || op == ostinel::ENGINE_GET_PARAMETER_NAME ||
           op == ostinel::ENGINE_GET_LATENCY;
}

int32_t instanceOpcode(Engine& e, int32_t op, void* p1, void* p2, int32_t i1, int32_t i2, float f)
{
    // Processing and parameter get and set return before the main-thread servicing below. Both
    // block versions share processBlock, with a version argument of 1 or 2.
    switch (op) {
    case ostinel::ENGINE_PROCESS:
        return e.processMidi(static_cast<const ostinel::EngineMidiEventBlock*>(p1), static_cast<float**>(p2), i1);
    case ostinel::ENGINE_PROCESS_BLOCK:
        return e.processBlock(static_cast<const ostinel::EngineProcessInfo*>(p1), 1);
    case ostinel::ENGINE_PROCESS_BLOCK_V2:
        return e.processBlock(static_cast<const ostinel::EngineProcessInfo*>(p1), 2);
    case ostinel::ENGINE_GET_PARAMETER:
        return e.getParameter(i1, static_cast<float*>(p1));
    case ostinel::ENGINE_SET_PARAMETER:
        return e.setParameter(i1, f);
    default: break;
    }

    // Read-outs a plug-in may make on its audio thread never deliver reports; every other
    // operation runs on the host's main thread and delivers what is waiting first (the
    // engine itself checks that it is on its main thread).
    if (!isReadOut(op))
        e.serviceMainThread();
    switch (op) {
    case ostinel::ENGINE_DESTROY:
        delete &e;
        return kOk;
    case ostinel::ENGINE_SET_AUDIO_SETTINGS:
        return e.setAudioSettings(i1, i2, false);
    case ostinel::ENGINE_SET_AUDIO_CONFIG:
        return e.setAudioConfig(static_cast<const ostinel::EngineAudioConfig*>(p1));
    case ostinel::ENGINE_START:
        return e.start(i1 != 0, static_cast<ostinel::LatencyInfo*>(p1));
    case ostinel::ENGINE_STOP:
        return e.stop();
    case ostinel::ENGINE_GET_LATENCY:
        // Of all the cases in this function, only GET_LATENCY checks p1 for null; the other cases
        // pass their pointers on as given.
        return p1 == nullptr ? kErrArgument : e.getLatency(static_cast<ostinel::LatencyInfo*>(p1));
    case ostinel::ENGINE_GET_PARAMETER_INFO:
        return e.getParameterInfo(i1, static_cast<const ParameterInfo**>(p1));
    case ostinel::ENGINE_GET_PARAMETER_NAME:
        return e.getParameterName(i1, static_cast<const char**>(p1));
    case ostinel::ENGINE_GET_CHUNK:
        return e.getChunk(static_cast<void**>(p1), static_cast<int32_t*>(p2));
    case ostinel::ENGINE_SET_CHUNK:
        return e.setChunk(p1, i1);
    case ostinel::ENGINE_LOAD_STATE_FILE:
        return e.loadStateFile(static_cast<const char*>(p1));
    case ostinel::ENGINE_DISPATCH:
        return e.dispatch(i1, p1);
    case ostinel::ENGINE_OPEN_EDITOR:
    case ostinel::ENGINE_CLOSE_EDITOR:
        return editorOfInstance(e, op, p1);
    case ostinel::ENGINE_SET_HOST_CALLBACK:
        // The callback travels in p1 and its user pointer in p2. add fails on a null callback or
        // when every entry is taken, and that failure becomes kErrArgument.
        return e.host().add(reinterpret_cast<ostinel::HostCallbackFn>(p1), p2, i1) ? kOk : kErrArgument;
    case ostinel::ENGINE_REMOVE_HOST_CALLBACK:
        return e.host().remove(reinterpret_cast<ostinel::HostCallbackFn>(p1), p2) ? kOk : kErrArgument;
    default:
        return kErrUnsupported;
    }
}

// The first four opcodes use no existing handle; CREATE_GUI takes its instance from p3. The GUI
// opcodes need an editor handle, and everything else needs an engine handle. i3 is unused.
int32_t handleOpcode(void* handle, int32_t op, void* p1, void* p2, void* p3, int32_t i1, int32_t i2, int32_t i3,
                     float f)
{
    (void)i3;
    switch (op) {
    case ostinel::ENGINE_QUERY_DETAILS:
        return queryDetails(p1, i1);
    case ostinel::ENGINE_CREATE:
        return createEngine(p1, p2);
    case ostinel::ENGINE_QUERY_CREATE_ERROR:
        return queryCreateError(p1, i1);
    case ostinel::ENGINE_CREATE_GUI:
        return createGui(p1, p2, p3);
    case ostinel::ENGINE_DESTROY_GUI:
    case ostinel::ENGINE_GUI_SET_PARENT:
    case ostinel::ENGINE_GUI_GET_SIZE:
    case ostinel::ENGINE_GUI_FD_READY:
    case ostinel::ENGINE_GUI_TIMER: {
        Editor* editor = Editor::fromHandle(handle);
        return editor == nullptr ? kErrHandle : editorOpcode(*editor, op, p1, p2, i1);
    }
    default: break;
    }
    // The handle is used only if Engine::fromHandle accepts it; otherwise the result is
    // kErrHandle.
    Engine* engine = Engine::fromHandle(handle);
    if (engine == nullptr)
        return kErrHandle;
    return instanceOpcode(*engine, op, p1, p2, i1, i2, f);
}

}  // namespace

}  // namespace standin

// The exported C symbol. noexcept plus the catch-all turns any exception from the handlers into
// kErrFailed instead of letting it cross into the C caller.
extern "C" __attribute__((visibility("default"))) int32_t ostinelOpcode(void* handle, int32_t op, void* p1, void* p2,
                                                                          void* p3, int32_t i1, int32_t i2, int32_t i3,
                                                                          float f) noexcept
{
    try {
        return standin::handleOpcode(handle, op, p1, p2, p3, i1, i2, i3, f);
    } catch (...) {
        return standin::kErrFailed;
    }
}
