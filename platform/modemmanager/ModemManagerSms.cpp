#include "platform/modemmanager/ModemManagerSms.h"

#include "platform/Text.h"

#include <libmm-glib.h>

namespace platform {

namespace {

// GLib objects held by their reference, released with g_object_unref.
struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template<typename T> using GObjectPtr = std::unique_ptr<T, ObjectUnref>;

struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

struct ContextUnref {
    void operator()(GMainContext* context) const { g_main_context_unref(context); }
};

// The calls below wait for their answers; anything that GDBus attaches to a
// main context (property and signal updates) goes to this private one for
// the time of a call, never to the program's default context, which nothing
// runs here.
class ContextScope {
public:
    explicit ContextScope(GMainContext* context)
        : m_context(context)
    {
        g_main_context_push_thread_default(m_context);
    }
    // GDBus frees what a proxy's signal subscriptions held from an idle
    // callback on the context they were made in; it runs before the context
    // is left, or that memory would never be freed.
    ~ContextScope()
    {
        while (g_main_context_iteration(m_context, FALSE)) { }
        g_main_context_pop_thread_default(m_context);
    }
    ContextScope(const ContextScope&) = delete;
    ContextScope& operator=(const ContextScope&) = delete;

private:
    GMainContext* m_context;
};

// The service's and the bus' failures as our codes.
SmsResult resultOf(const GError* error)
{
    if (error->domain == MM_CORE_ERROR) {
        if (error->code == MM_CORE_ERROR_INVALID_ARGS)
            return SMS_E_INVALIDDATA;
        if (error->code == MM_CORE_ERROR_WRONG_SIM_STATE)
            return SMS_E_SIM;
        return SMS_E_MODEM;
    }
    if (error->domain == MM_MOBILE_EQUIPMENT_ERROR) {
        switch (error->code) {
        case MM_MOBILE_EQUIPMENT_ERROR_SIM_NOT_INSERTED:
        case MM_MOBILE_EQUIPMENT_ERROR_SIM_PIN:
        case MM_MOBILE_EQUIPMENT_ERROR_SIM_PUK:
        case MM_MOBILE_EQUIPMENT_ERROR_SIM_FAILURE:
        case MM_MOBILE_EQUIPMENT_ERROR_SIM_BUSY:
        case MM_MOBILE_EQUIPMENT_ERROR_SIM_WRONG:
            return SMS_E_SIM;
        case MM_MOBILE_EQUIPMENT_ERROR_NO_NETWORK:
        case MM_MOBILE_EQUIPMENT_ERROR_NETWORK_TIMEOUT:
        case MM_MOBILE_EQUIPMENT_ERROR_NETWORK_NOT_ALLOWED:
            return SMS_E_NO_NETWORK;
        default:
            return SMS_E_MODEM;
        }
    }
    if (error->domain == MM_MESSAGE_ERROR)
        return SMS_E_NETWORK;
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)
        || g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT)
        || g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMED_OUT)
        || g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY))
        return SMS_E_TIMEOUT;
    if (error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR)
        return SMS_E_TRANSPORT;
    return SMS_E_MODEM;
}

class ModemManagerChannel final : public SmsChannel {
public:
    ModemManagerChannel(std::unique_ptr<GMainContext, ContextUnref> context, GObjectPtr<GDBusConnection> bus,
                        bool privateBus, GObjectPtr<MMManager> manager, GObjectPtr<MMModemMessaging> messaging)
        : m_context(std::move(context))
        , m_privateBus(privateBus)
        , m_bus(std::move(bus))
        , m_manager(std::move(manager))
        , m_messaging(std::move(messaging))
    {
    }
    ModemManagerChannel(const ModemManagerChannel&) = delete;
    ModemManagerChannel& operator=(const ModemManagerChannel&) = delete;
    ~ModemManagerChannel() override
    {
        ContextScope scope(m_context.get());
        m_messaging.reset();
        m_manager.reset();
        if (m_privateBus)
            g_dbus_connection_close_sync(m_bus.get(), nullptr, nullptr);
        m_bus.reset();
    }

    SmsResult send(const SmsAddress& destination, std::u16string_view text) override
    {
        ContextScope scope(m_context.get());
        GObjectPtr<MMSmsProperties> properties(mm_sms_properties_new());
        mm_sms_properties_set_number(properties.get(), utf16ToUtf8(destination.address).c_str());
        mm_sms_properties_set_text(properties.get(), utf16ToUtf8(text).c_str());
        GError* rawError = nullptr;
        GObjectPtr<MMSms> sms(mm_modem_messaging_create_sync(m_messaging.get(), properties.get(), nullptr, &rawError));
        ErrorPtr error(rawError);
        if (!sms)
            return error ? resultOf(error.get()) : SMS_E_MODEM;
        rawError = nullptr;
        bool sent = mm_sms_send_sync(sms.get(), nullptr, &rawError);
        error.reset(rawError);
        if (!sent)
            return error ? resultOf(error.get()) : SMS_E_MODEM;
        return SMS_OK;
    }

private:
    std::unique_ptr<GMainContext, ContextUnref> m_context;
    bool m_privateBus;
    GObjectPtr<GDBusConnection> m_bus;
    GObjectPtr<MMManager> m_manager;
    GObjectPtr<MMModemMessaging> m_messaging;
};

GObjectPtr<GDBusConnection> connect(const std::string& address)
{
    GError* rawError = nullptr;
    GDBusConnection* bus = address.empty()
        ? g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &rawError)
        : g_dbus_connection_new_for_address_sync(address.c_str(),
                                                 GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT
                                                                      | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                 nullptr, nullptr, &rawError);
    ErrorPtr error(rawError);
    // The shared system bus connection would end the whole program when the
    // bus goes away; losing it only means no more messages here.
    if (bus)
        g_dbus_connection_set_exit_on_close(bus, false);
    return GObjectPtr<GDBusConnection>(bus);
}

// The messaging interface of the first modem that has one.
GObjectPtr<MMModemMessaging> firstMessaging(MMManager* manager)
{
    GList* objects = g_dbus_object_manager_get_objects(G_DBUS_OBJECT_MANAGER(manager));
    GObjectPtr<MMModemMessaging> found;
    for (GList* item = objects; item && !found; item = item->next)
        found.reset(mm_object_get_modem_messaging(MM_OBJECT(item->data)));
    g_list_free_full(objects, g_object_unref);
    return found;
}

} // namespace

SmsResult ModemManagerSms::open(std::unique_ptr<SmsChannel>& channel)
{
    channel.reset();
    // Registers the service's error names, so its answers arrive as its own error codes.
    (void)MM_CORE_ERROR;
    (void)MM_MOBILE_EQUIPMENT_ERROR;
    (void)MM_MESSAGE_ERROR;

    std::unique_ptr<GMainContext, ContextUnref> context(g_main_context_new());
    GObjectPtr<GDBusConnection> bus;
    GObjectPtr<MMManager> manager;
    GObjectPtr<MMModemMessaging> messaging;
    {
        ContextScope scope(context.get());
        bus = connect(m_busAddress);
        if (!bus)
            return SMS_E_UNAVAILABLE;
        GError* rawError = nullptr;
        manager.reset(
            mm_manager_new_sync(bus.get(), G_DBUS_OBJECT_MANAGER_CLIENT_FLAGS_DO_NOT_AUTO_START, nullptr, &rawError));
        ErrorPtr error(rawError);
        if (manager)
            messaging = firstMessaging(manager.get());
        if (!messaging) {
            manager.reset();
            if (!m_busAddress.empty())
                g_dbus_connection_close_sync(bus.get(), nullptr, nullptr);
            bus.reset();
            return SMS_E_UNAVAILABLE;
        }
    }
    channel = std::make_unique<ModemManagerChannel>(std::move(context), std::move(bus), !m_busAddress.empty(),
                                                    std::move(manager), std::move(messaging));
    return SMS_OK;
}

bool ModemManagerSms::available()
{
    ModemManagerSms sms;
    std::unique_ptr<SmsChannel> channel;
    return sms.open(channel) == SMS_OK;
}

} // namespace platform
