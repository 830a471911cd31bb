#include "saapp/RunningCopy.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "VNL/Folders.h"
#include "VNL/Log.h"
#include "saengine/EngineManager.h"

namespace varnel {

namespace {

// The interface and object path a copy of this program answers on, the ones the toolkit's
// own application object uses, so a copy of any build reaches any other.
constexpr const char* kInterface = "org.freedesktop.Application";
constexpr const char* kIntrospection =
    "<node><interface name='org.freedesktop.Application'>"
    "<method name='Activate'><arg type='a{sv}' name='platform_data' direction='in'/></method>"
    "</interface></node>";

std::string objectPath(const std::string& applicationId)
{
    std::string path = "/" + applicationId;
    for (char& c : path)
        if (c == '.')
            c = '/';
        else if (c == '-')
            c = '_';
    return path;
}

// Only the session named in the environment: looking for another one (X11 autolaunch)
// would start programs and wait for them.
const char* sessionBusAddress()
{
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    return address != nullptr && *address != '\0' ? address : nullptr;
}

constexpr GDBusConnectionFlags kBusFlags = GDBusConnectionFlags(
    G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);

// One a process, for as long as it runs: the bus may let this copy in at any time.
struct Offer {
    std::string applicationId;
    std::function<void(const std::string&)> present;
    GDBusConnection* connection = nullptr;
};

void onMethodCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
                  GDBusMethodInvocation* invocation, gpointer data)
{
    auto* offer = static_cast<Offer*>(data);
    if (std::strcmp(method, "Activate") != 0) {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "%s", method);
        return;
    }
    GVariant* platformData = g_variant_get_child_value(parameters, 0);
    const gchar* startupId = nullptr;
    std::string id;
    if (g_variant_lookup(platformData, "desktop-startup-id", "&s", &startupId))
        id = startupId;
    g_variant_unref(platformData);
    logInfo("another copy handed over to this one");
    offer->present(id);
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

void onNameAcquired(GDBusConnection*, const gchar* name, gpointer)
{
    logInfo("running copy offered on the session bus as ", name);
}

void onNameLost(GDBusConnection* connection, const gchar* name, gpointer)
{
    // Another owner (a copy of another home, or one still ending) holds it: this copy waits
    // in the bus's queue and runs on meanwhile.
    if (connection != nullptr)
        logInfo("the session bus name ", name, " is taken: later copies may not reach this one");
}

void onConnected(GObject*, GAsyncResult* result, gpointer data)
{
    auto* offer = static_cast<Offer*>(data);
    GError* error = nullptr;
    offer->connection = g_dbus_connection_new_for_address_finish(result, &error);
    if (offer->connection == nullptr) {
        logInfo("no session bus, later copies cannot reach this one: ", error->message);
        g_error_free(error);
        return;
    }
    static const GDBusInterfaceVTable vtable = {onMethodCall, nullptr, nullptr, {}};
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    const guint object =
        g_dbus_connection_register_object(offer->connection, objectPath(offer->applicationId).c_str(),
                                          node->interfaces[0], &vtable, offer, nullptr, &error);
    g_dbus_node_info_unref(node);
    if (object == 0) {
        logInfo("later copies cannot reach this one: ", error->message);
        g_error_free(error);
        return;
    }
    g_bus_own_name_on_connection(offer->connection, offer->applicationId.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                 onNameAcquired, onNameLost, nullptr, nullptr);
}

bool waitOrStop(GCancellable* stop, int milliseconds)
{
    for (int waited = 0; waited < milliseconds && !g_cancellable_is_cancelled(stop); waited += 10)
        g_usleep(10 * 1000);
    return !g_cancellable_is_cancelled(stop);
}

}  // namespace

RunningCopyLock::State RunningCopyLock::take()
{
    if (m_taken)
        return State::Taken;
    if (m_fd < 0) {
        // Beside the log and the preferences it guards; without that folder, in the
        // session's runtime folder.
        const std::string name = std::string(standaloneDescriptor().product) + " Standalone.lock";
        // Two copies started at once in a new home both make the folder, and the one that
        // finds it made by the other is told it failed: a second look finds it there.
        std::string folders[2] = {getAppSupportPath(standaloneVendorFolder(), standaloneDescriptor().product), ""};
        if (folders[0].empty())
            folders[0] = getAppSupportPath(standaloneVendorFolder(), standaloneDescriptor().product);
        if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"))
            folders[1] = runtime;
        m_reason.clear();
        for (const std::string& folder : folders) {
            if (folder.empty())
                continue;
            const std::string path = folder + "/" + name;
            m_fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
            if (m_fd >= 0) {
                m_path = path;
                break;
            }
            m_reason += (m_reason.empty() ? "" : "; ") + path + ": " + std::strerror(errno);
        }
        if (m_fd < 0) {
            if (m_reason.empty())
                m_reason = "no folder for it";
            return State::Unavailable;
        }
    }
    if (flock(m_fd, LOCK_EX | LOCK_NB) == 0) {
        m_taken = true;
        return State::Taken;
    }
    if (errno == EWOULDBLOCK)
        return State::HeldByAnother;
    m_reason = m_path + ": " + std::strerror(errno);
    return State::Unavailable;
}

void offerRunningCopy(const std::string& applicationId, std::function<void(const std::string&)> present)
{
    const char* address = sessionBusAddress();
    if (address == nullptr) {
        logInfo("no session bus, later copies cannot reach this one");
        return;
    }
    static Offer offer;
    offer.applicationId = applicationId;
    offer.present = std::move(present);
    g_dbus_connection_new_for_address(address, kBusFlags, nullptr, nullptr, onConnected, &offer);
}

HandOver handOverToRunningCopy(const std::string& applicationId, RunningCopyLock& lock, GCancellable* stop)
{
    const char* address = sessionBusAddress();
    GDBusConnection* connection = nullptr;
    const std::string path = objectPath(applicationId);
    for (;;) {
        if (lock.take() == RunningCopyLock::State::Taken) {
            g_clear_object(&connection);
            return HandOver::LockFreed;
        }
        if (connection != nullptr && g_dbus_connection_is_closed(connection))
            g_clear_object(&connection);
        if (connection == nullptr && address != nullptr)
            connection = g_dbus_connection_new_for_address_sync(address, kBusFlags, nullptr, stop, nullptr);
        if (connection != nullptr) {
            GVariantBuilder platformData;
            g_variant_builder_init(&platformData, G_VARIANT_TYPE_VARDICT);
            if (const char* startupId = std::getenv("DESKTOP_STARTUP_ID"))
                g_variant_builder_add(&platformData, "{sv}", "desktop-startup-id", g_variant_new_string(startupId));
            // Until the running copy has offered itself there, nobody owns the name.
            GVariant* reply = g_dbus_connection_call_sync(
                connection, applicationId.c_str(), path.c_str(), kInterface, "Activate",
                g_variant_new("(a{sv})", &platformData), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, stop, nullptr);
            if (reply != nullptr) {
                g_variant_unref(reply);
                g_object_unref(connection);
                return HandOver::Done;
            }
        }
        if (!waitOrStop(stop, 100)) {
            g_clear_object(&connection);
            return HandOver::Cancelled;
        }
    }
}

}  // namespace varnel
