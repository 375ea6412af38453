#include "platform/curl/CurlHttp.h"

#include "platform/DeviceSettings.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace platform {

namespace {

// Only web addresses: an address taken from a reply must not make the device
// read its own files or speak other protocols.
constexpr char PROTOCOLS[] = "http,https";
// A long, because curl_easy_setopt reads its variadic argument as one. Going past the limit ends
// as BadStatus.
constexpr long MAX_REDIRECTIONS = 10;
// How long a wait for the network lasts before a cancel is looked at again;
// a cancel also wakes the wait at once.
constexpr int POLL_MS = 1000;

struct SlistFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistFree>;

struct EasyFree {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
using Easy = std::unique_ptr<CURL, EasyFree>;

// curl_slist_append copies each string, so the lines need not outlive this call. No lines give a
// null list, which curl takes as no entries.
Slist makeList(const std::vector<std::string>& lines)
{
    curl_slist* list = nullptr;
    for (const std::string& line : lines)
        list = curl_slist_append(list, line.c_str());
    return Slist(list);
}

// Where the body goes: the caller's buffer, and no further.
struct BodySink {
    // Lets receiveBody ask for the status of the reply it is reading.
    CURL* easy = nullptr;
    std::span<uint8_t> buffer;
    // Bytes stored so far, never more than the buffer's size.
    size_t length = 0;
    bool full = false;      // more came than the buffer holds
    bool badStatus = false; // a body arrived under a status other than 200
};

// Returning fewer bytes than were given makes curl end the transfer with CURLE_WRITE_ERROR. Both
// early returns rely on that, and the flag set before each tells classify which one it was.
size_t receiveBody(char* data, size_t size, size_t count, void* target)
{
    auto& sink = *static_cast<BodySink*>(target);
    size_t bytes = size * count;
    long status = 0;
    curl_easy_getinfo(sink.easy, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200) {
        sink.badStatus = true;
        return 0; // ends the transfer unread
    }
    size_t room = sink.buffer.size() - sink.length;
    // With room for 100 bytes and 160 arriving, 100 are kept and full is set; the exchange still
    // ends as Done, with the body cut short. A body that fits exactly does not set full.
    size_t taken = std::min(room, bytes);
    std::memcpy(sink.buffer.data() + sink.length, data, taken);
    sink.length += taken;
    if (taken < bytes) {
        sink.full = true;
        return 0; // the rest is not wanted: stop reading
    }
    return bytes;
}

class CurlHttpSession final : public HttpSession {
public:
    CurlHttpSession(std::string userAgent, const std::vector<std::string>& connectTo)
        : m_userAgent(std::move(userAgent))
        , m_connectTo(makeList(connectTo))
        , m_noProxy(directHosts(connectTo))
        , m_multi(curl_multi_init())
    {
    }
    ~CurlHttpSession() override { curl_multi_cleanup(m_multi); }
    // The session owns its multi handle: a copy would clean it up twice.
    CurlHttpSession(const CurlHttpSession&) = delete;
    CurlHttpSession& operator=(const CurlHttpSession&) = delete;

    bool canConnect(const std::string& url, uint32_t timeoutMs) override
    {
        Easy easy(curl_easy_init());
        if (!easy)
            return false;
        commonOptions(easy.get(), url);
        // The transfer ends once the connection stands; no request is sent.
        curl_easy_setopt(easy.get(), CURLOPT_CONNECT_ONLY, 1L);
        // A timeoutMs of 0 selects curl's built-in connect timeout.
        curl_easy_setopt(easy.get(), CURLOPT_CONNECTTIMEOUT_MS, long(timeoutMs));
        return run(easy.get()) == CURLE_OK;
    }

    ExchangeOutcome exchange(const HttpRequest& request, std::span<uint8_t> buffer, size_t& length) override
    {
        // Stays 0 unless the outcome is Done, even when some bytes have already been written to
        // the buffer.
        length = 0;
        Easy easy(curl_easy_init());
        if (!easy)
            return ExchangeOutcome::SendFailed;
        CURL* e = easy.get();
        commonOptions(e, request.url);
        curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(e, CURLOPT_MAXREDIRS, MAX_REDIRECTIONS);

        std::vector<std::string> headers;
        std::string accept;
        for (const std::string& type : request.acceptTypes)
            accept += (accept.empty() ? "" : ", ") + type;
        // Without accept types curl sends its own default Accept header.
        if (!accept.empty())
            headers.push_back("Accept: " + accept);
        if (request.verb == "POST") {
            // libcurl would add both to a POST; the service gets neither.
            headers.push_back("Content-Type:");
            // A name with nothing after the colon tells curl to leave that header out.
            headers.push_back("Expect:");
            curl_easy_setopt(e, CURLOPT_POST, 1L);
            // POSTFIELDS, unlike COPYPOSTFIELDS, sends from the caller's memory.
            static const char nothing[] = "";
            // An empty body may have a null data pointer, and with null POSTFIELDS curl would ask
            // its read callback for the body instead.
            const void* data = request.body.empty() ? static_cast<const void*>(nothing) : request.body.data();
            curl_easy_setopt(e, CURLOPT_POSTFIELDS, data);
            // The explicit size lets the body hold zero bytes; curl would otherwise measure it as
            // a C string.
            curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.body.size()));
        } else {
            curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
        }
        // The limit covers the whole exchange, redirects included; 0 sets none.
        if (request.timeLimitMs > 0)
            curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, long(request.timeLimitMs));
        // curl keeps only the pointer, so the list has to live until the transfer is over.
        Slist headerList = makeList(headers);
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, headerList.get());

        BodySink sink { e, buffer };
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, receiveBody);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, &sink);

        CURLcode code = run(e);
        long status = 0;
        curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
        ExchangeOutcome result = classify(code, status, sink);
        if (result == ExchangeOutcome::Done)
            length = sink.length;
        return result;
    }

    void cancel() override
    {
        // The flag goes first: a wait woken before it was set would find nothing changed and go
        // back to polling.
        m_cancelled = true;
        curl_multi_wakeup(m_multi);
    }

private:
    void commonOptions(CURL* easy, const std::string& url)
    {
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, PROTOCOLS);
        curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, PROTOCOLS);
        curl_easy_setopt(easy, CURLOPT_USERAGENT, m_userAgent.c_str());
        curl_easy_setopt(easy, CURLOPT_CONNECT_TO, m_connectTo.get());
        if (!m_noProxy.empty())
            curl_easy_setopt(easy, CURLOPT_NOPROXY, m_noProxy.c_str());
    }

    // A host the connect-to list sends elsewhere is reached directly, never
    // through the machine's proxy (which would not know where it really is);
    // beside them the hosts the environment's no_proxy names. Empty without
    // a list: the environment alone decides.
    static std::string directHosts(const std::vector<std::string>& connectTo)
    {
        if (connectTo.empty())
            return "";
        std::string hosts;
        for (const std::string& entry : connectTo) {
            std::string host
                = entry.front() == '[' ? entry.substr(1, entry.find(']') - 1) : entry.substr(0, entry.find(':'));
            if (host.empty())
                return "*"; // an entry for every host
            hosts += (hosts.empty() ? "" : ",") + host;
        }
        for (const char* name : { "no_proxy", "NO_PROXY" })
            if (const char* value = std::getenv(name); value && *value)
                return hosts + "," + value;
        return hosts;
    }

    // Runs one transfer to its end, or until cancel(); a cancelled transfer
    // gives CURLE_ABORTED_BY_CALLBACK.
    CURLcode run(CURL* easy)
    {
        if (!m_multi || m_cancelled)
            return CURLE_ABORTED_BY_CALLBACK;
        if (curl_multi_add_handle(m_multi, easy) != CURLM_OK)
            return CURLE_FAILED_INIT;
        // Stands unless the transfer's own result is found below, so a failing multi call reads
        // like a cancel.
        CURLcode code = CURLE_ABORTED_BY_CALLBACK;
        int running = 1;
        while (!m_cancelled) {
            if (curl_multi_perform(m_multi, &running) != CURLM_OK)
                break;
            // Only one transfer is on the handle, so 0 means it has ended; its result arrives as a
            // queued message.
            if (running == 0) {
                int queued = 0;
                while (CURLMsg* message = curl_multi_info_read(m_multi, &queued))
                    if (message->msg == CURLMSG_DONE && message->easy_handle == easy)
                        code = message->data.result;
                break;
            }
            if (curl_multi_poll(m_multi, nullptr, 0, POLL_MS, nullptr) != CURLM_OK)
                break;
        }
        // Each way out of the loop passes here, since the easy handle must leave the multi handle
        // before its owner cleans it up.
        curl_multi_remove_handle(m_multi, easy);
        return code;
    }

    static ExchangeOutcome classify(CURLcode code, long status, const BodySink& sink)
    {
        switch (code) {
        case CURLE_OK:
            // A reply without a body never reaches receiveBody's check, so the status is tested
            // here too: an empty 204 gives BadStatus.
            return status == 200 ? ExchangeOutcome::Done : ExchangeOutcome::BadStatus;
        case CURLE_WRITE_ERROR:
            if (sink.badStatus)
                return ExchangeOutcome::BadStatus;
            return sink.full ? ExchangeOutcome::Done : ExchangeOutcome::ReadFailed;
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_URL_MALFORMAT:
            return ExchangeOutcome::BadUrl;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT:
            return ExchangeOutcome::NoConnect;
        case CURLE_TOO_MANY_REDIRECTS:
            return ExchangeOutcome::BadStatus;
        // Timeouts and cancels land here as well: before any reply they give SendFailed, in the
        // middle of a 200 body ReadFailed.
        default:
            // A reply that had begun broke off; otherwise the request never got through.
            return status == 200 ? ExchangeOutcome::ReadFailed : ExchangeOutcome::SendFailed;
        }
    }

    std::string m_userAgent;
    Slist m_connectTo;
    std::string m_noProxy;
    // Null when curl_multi_init failed; run then answers as if cancelled.
    CURLM* m_multi;
    std::atomic<bool> m_cancelled { false };
};

} // namespace

CurlHttp::CurlHttp(const std::string& connectTo)
{
    static std::once_flag initialised;
    std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    DeviceSettings::parseConnectTo(connectTo, m_connectTo);
}

std::unique_ptr<HttpSession> CurlHttp::openSession(const std::string& userAgent)
{
    // The session makes its own copies of both, so it does not depend on this object's lifetime.
    return std::make_unique<CurlHttpSession>(userAgent, m_connectTo);
}

} // namespace platform
