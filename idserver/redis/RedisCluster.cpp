/*
 * Sends commands to the node that owns each key's slot and copes with slots that move or nodes
 * that fail. A call hashes the key to a slot, looks up the owner in a shared slot map, borrows a
 * pooled connection, and sorts the reply into an answer, a redirection or a reason to try again.
 * pipeline() drives that loop, and command() is a pipeline of one. refreshSlots() rebuilds the map
 * through commandOn(), which neither redirects nor retries. The slot map and the connection pool
 * have separate locks, and neither is held during network traffic.
 */
#include "redis/RedisCluster.h"

#include <hiredis/hiredis.h>
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <thread>

#include "base/Log.h"

namespace idserver {

// Defined here because the header only forward-declares redisReply and so does not need hiredis.
void RedisReplyFree::operator()(redisReply* reply) const
{
    freeReplyObject(reply);
}

namespace {
// The cluster's key hash: CRC16 (XMODEM: polynomial 0x1021, start 0).
uint16_t crc16(const char* data, size_t size)
{
    uint16_t crc = 0;
    for (size_t i = 0; i < size; ++i) {
        // Each byte enters at the high end of the register. The cast to uint8_t comes first
        // because a plain char may be signed, and bytes from 0x80 up would otherwise turn
        // negative.
        crc ^= uint16_t(uint8_t(data[i]) << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? uint16_t((crc << 1) ^ 0x1021) : uint16_t(crc << 1);
    }
    return crc;
}

// Splits seconds into whole seconds and microseconds: 1.5 becomes 1 s and 500000 us.
timeval toTimeval(double seconds)
{
    timeval tv {};
    tv.tv_sec = long(seconds);
    tv.tv_usec = long((seconds - double(tv.tv_sec)) * 1e6);
    return tv;
}

bool splitAddress(const std::string& address, std::string& host, int& port)
{
    // Searching from the right leaves colons inside the host alone: "::1:6379" gives host "::1"
    // and port 6379.
    size_t colon = address.rfind(':');
    if (colon == std::string::npos || colon == 0)
        return false;
    host = address.substr(0, colon);
    char* end = nullptr;
    long value = std::strtol(address.c_str() + colon + 1, &end, 10);
    // An empty port parses as 0 and fails the range check; trailing characters fail the end check.
    if (!end || *end != '\0' || value < 1 || value > 65535)
        return false;
    port = int(value);
    return true;
}

std::string replyText(const redisReply* reply)
{
    // The explicit length keeps any zero bytes in the text. Replies without a string, such as
    // integers and arrays, give "".
    return reply && reply->str ? std::string(reply->str, reply->len) : "";
}

// Error replies that mean "ask again, maybe elsewhere": the slot moved or is
// moving, or the cluster is between states during a failover.
enum class Redirect { NONE, MOVED, ASK, RETRY };
// Sorts a reply by the first word of its error text. "MOVED 3999 node:6381" gives MOVED with slot
// 3999 and address "node:6381". Other errors, such as a wrong type, count as NONE and reach the
// caller as replies.
Redirect redirectOf(const redisReply* reply, uint16_t& slot, std::string& address)
{
    if (!reply || reply->type != REDIS_REPLY_ERROR)
        return Redirect::NONE;
    std::string text = replyText(reply);
    auto startsWith = [&](const char* prefix) { return text.rfind(prefix, 0) == 0; };
    if (startsWith("MOVED ") || startsWith("ASK ")) {
        char kind[8] = {};
        unsigned number = 0;
        char target[256] = {};
        // The widths leave room for the terminating zero in both buffers. The range check matters
        // because pipeline() uses the slot as an index into m_owners; a text that does not parse
        // leads to a fresh slot map instead.
        if (std::sscanf(text.c_str(), "%7s %u %255s", kind, &number, target) != 3 || number >= RedisCluster::SLOTS)
            return Redirect::RETRY;
        slot = uint16_t(number);
        address = target;
        return startsWith("MOVED ") ? Redirect::MOVED : Redirect::ASK;
    }
    if (startsWith("TRYAGAIN") || startsWith("CLUSTERDOWN") || startsWith("LOADING") || startsWith("MASTERDOWN"))
        return Redirect::RETRY;
    return Redirect::NONE;
}

// Only queues the command in the context's output buffer; nothing is sent yet. hiredis formats the
// arguments during the call, so the pointers into `args` need not outlive it, and the lengths let
// values contain zero bytes.
void appendCommand(redisContext* context, const std::vector<std::string>& args)
{
    std::vector<const char*> argv;
    std::vector<size_t> lengths;
    for (const std::string& a : args) {
        argv.push_back(a.data());
        lengths.push_back(a.size());
    }
    redisAppendCommandArgv(context, int(argv.size()), argv.data(), lengths.data());
}
} // namespace

// Maps a key to 0..16383. "{user1}.a" and "{user1}.b" both hash "user1" and share a slot, while
// "{}x" is hashed whole. For "123456789" the CRC is 0x31C3, or 12739, which is also its slot.
uint16_t RedisCluster::slotOf(const std::string& key)
{
    // Only the part inside the first {...} counts, when it is not empty, so
    // that related keys can be put in one slot on purpose.
    size_t open = key.find('{');
    if (open != std::string::npos) {
        size_t close = key.find('}', open + 1);
        if (close != std::string::npos && close > open + 1)
            return crc16(key.data() + open + 1, close - open - 1) % SLOTS;
    }
    return crc16(key.data(), key.size()) % SLOTS;
}

// The result refers into `args` or to a static string, so it must not be kept longer than `args`.
const std::string& RedisCluster::keyOf(const std::vector<std::string>& args)
{
    static const std::string none;
    if (args.size() > 3 && strcasecmp(args[0].c_str(), "EVAL") == 0 && args[2] != "0")
        return args[3];
    return args.size() > 1 ? args[1] : none;
}

Result RedisCluster::connect(const std::vector<std::string>& seeds, const Options& options,
                             std::unique_ptr<RedisCluster>& out)
{
    std::unique_ptr<RedisCluster> cluster(new RedisCluster(options));
    cluster->m_seeds = seeds;
    // The first refresh has only the seeds to ask; `out` is set only if one of them supplies a
    // slot map.
    cluster->m_known = seeds;
    Result result = cluster->refreshSlots();
    if (result != RESULT_OK)
        return result;
    out = std::move(cluster);
    return RESULT_OK;
}

// Frees idle connections only. One borrowed by a running call is not in the pool, so every call
// must have returned before this runs.
RedisCluster::~RedisCluster()
{
    for (auto& entry : m_idle) {
        for (redisContext* context : entry.second)
            redisFree(context);
    }
}

// Hands out an idle connection or opens a new one, which the caller must give back through
// release(). A malformed address, a failed connection and a refused password all give null. The
// lock covers only the pool lookup, so a slow node does not hold up threads that talk to others.
redisContext* RedisCluster::acquire(const std::string& address)
{
    {
        std::lock_guard<std::mutex> lock(m_poolMutex);
        std::vector<redisContext*>& idle = m_idle[address];
        if (!idle.empty()) {
            redisContext* context = idle.back();
            idle.pop_back();
            return context;
        }
    }
    std::string host;
    int port = 0;
    if (!splitAddress(address, host, port))
        return nullptr;
    redisContext* context = redisConnectWithTimeout(host.c_str(), port, toTimeval(m_options.connectSeconds));
    if (!context || context->err) {
        redisFree(context);
        return nullptr;
    }
    // Limits each later read and write too, so a silent node turns into an error instead of a
    // hang.
    redisSetTimeout(context, toTimeval(m_options.connectSeconds));
    if (!m_options.password.empty()) {
        const char* argv[] = { "AUTH", m_options.password.c_str() };
        size_t lengths[] = { 4, m_options.password.size() };
        auto* reply = static_cast<redisReply*>(redisCommandArgv(context, 2, argv, lengths));
        bool accepted = reply && reply->type != REDIS_REPLY_ERROR;
        freeReplyObject(reply);
        if (!accepted) {
            // The password itself is never logged.
            logLine("RedisCluster", "the node " + address + " refused the password");
            redisFree(context);
            return nullptr;
        }
    }
    return context;
}

void RedisCluster::release(const std::string& address, redisContext* context, bool healthy)
{
    if (!context)
        return;
    // After an error, replies may still be on their way; a reused connection could hand them to
    // the wrong command.
    if (!healthy || context->err) {
        redisFree(context);
        return;
    }
    std::lock_guard<std::mutex> lock(m_poolMutex);
    m_idle[address].push_back(context);
}

// Asks the nodes one after another until one gives a usable slot map. The new map is built aside
// and swapped in under the lock, so readers see the old one or the new one whole, and a failed
// refresh leaves the old one in place.
Result RedisCluster::refreshSlots()
{
    std::vector<std::string> candidates;
    {
        std::shared_lock<std::shared_mutex> lock(m_slotsMutex);
        candidates = m_known;
    }
    // The seeds are kept as a fallback in case every node learned later has gone.
    for (const std::string& seed : m_seeds) {
        if (std::find(candidates.begin(), candidates.end(), seed) == candidates.end())
            candidates.push_back(seed);
    }
    for (const std::string& address : candidates) {
        RedisReply reply;
        if (commandOn(address, { "CLUSTER", "SLOTS" }, reply) != RESULT_OK || reply->type != REDIS_REPLY_ARRAY)
            continue;
        std::array<std::string, SLOTS> owners;
        std::set<std::string> known(m_seeds.begin(), m_seeds.end());
        size_t covered = 0;
        for (size_t i = 0; i < reply->elements; ++i) {
            // A range is first slot, last slot, master, then replicas. First 0 and last 5460 with
            // a master assign 5461 slots to it.
            const redisReply* range = reply->element[i];
            if (range->type != REDIS_REPLY_ARRAY || range->elements < 3)
                continue;
            long long first = range->element[0]->integer, last = range->element[1]->integer;
            std::string master;
            for (size_t n = 2; n < range->elements; ++n) {
                const redisReply* node = range->element[n];
                if (node->type != REDIS_REPLY_ARRAY || node->elements < 2)
                    continue;
                std::string host = replyText(node->element[0]);
                std::string nodeAddress
                    = (host.empty() ? "127.0.0.1" : host) + ":" + std::to_string(node->element[1]->integer);
                known.insert(nodeAddress);
                if (n == 2)
                    master = nodeAddress;
            }
            for (long long slot = std::max(0LL, first); slot <= last && slot < SLOTS; ++slot) {
                owners[size_t(slot)] = master;
                ++covered;
            }
        }
        // A node that knows of no assigned slots is no use as a source. Partial coverage is
        // accepted: slots without an owner keep an empty address, which pipeline() treats as a
        // node it cannot reach.
        if (covered == 0)
            continue;
        std::unique_lock<std::shared_mutex> lock(m_slotsMutex);
        m_owners = owners;
        m_known.assign(known.begin(), known.end());
        return RESULT_OK;
    }
    logLine("RedisCluster", "no node of the cluster answers (tried " + std::to_string(candidates.size()) + ")");
    return RESULT_IO_ERROR;
}

// Returns a copy, since the map may be replaced as soon as the lock is released.
std::string RedisCluster::ownerOf(const std::string& key)
{
    std::shared_lock<std::shared_mutex> lock(m_slotsMutex);
    return m_owners[slotOf(key)];
}

std::vector<std::string> RedisCluster::masters()
{
    std::shared_lock<std::shared_mutex> lock(m_slotsMutex);
    std::set<std::string> unique(m_owners.begin(), m_owners.end());
    // Slots without an owner are stored as empty strings and are not nodes.
    unique.erase("");
    return std::vector<std::string>(unique.begin(), unique.end());
}

// One attempt on one node. An error reply still counts as RESULT_OK, and `reply` is left untouched
// on failure. refreshSlots() relies on this method, so it must not refresh the slots itself.
Result RedisCluster::commandOn(const std::string& address, const std::vector<std::string>& args, RedisReply& reply)
{
    redisContext* context = acquire(address);
    if (!context)
        return RESULT_IO_ERROR;
    appendCommand(context, args);
    void* raw = nullptr;
    bool ok = redisGetReply(context, &raw) == REDIS_OK && raw;
    release(address, context, ok);
    if (!ok)
        return RESULT_IO_ERROR;
    reply.reset(static_cast<redisReply*>(raw));
    return RESULT_OK;
}

// Uses the default idempotentOnly, so the command may be sent twice after a node failure.
Result RedisCluster::command(const std::vector<std::string>& args, RedisReply& reply)
{
    std::vector<RedisReply> replies;
    Result result = pipeline({ args }, replies);
    if (result == RESULT_OK)
        reply = std::move(replies[0]);
    return result;
}

// Works in rounds: group the pending commands by node, send every batch, read every batch, and
// carry over what needs another try. Replies land at their command's index whatever the order of
// nodes. On failure some replies may be filled and others null.
Result RedisCluster::pipeline(const std::vector<std::vector<std::string>>& commands, std::vector<RedisReply>& replies,
                              bool idempotentOnly)
{
    replies.clear();
    replies.resize(commands.size());
    struct Pending {
        size_t index;
        std::string askTarget; // set after an ASK redirection
    };
    std::vector<Pending> pending;
    for (size_t i = 0; i < commands.size(); ++i)
        pending.push_back({ i, "" });
    // Looked at only after a round, so every command gets at least one try.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(long(m_options.callSeconds * 1000));
    int round = 0;
    while (!pending.empty()) {
        // One batch per node, all written before any reply is read.
        std::map<std::string, std::vector<Pending>> batches;
        for (const Pending& p : pending)
            batches[p.askTarget.empty() ? ownerOf(keyOf(commands[p.index])) : p.askTarget].push_back(p);
        std::vector<Pending> again;
        bool refresh = false;
        // Filled in the order of `batches`, with a null for an unreachable node, because the
        // reading loop below pairs the two by position.
        std::vector<std::pair<std::string, redisContext*>> sent;
        for (auto& [address, batch] : batches) {
            redisContext* context = address.empty() ? nullptr : acquire(address);
            if (!context) {
                // Nothing was sent to this node, so these commands may be repeated even when
                // idempotentOnly is false.
                again.insert(again.end(), batch.begin(), batch.end());
                refresh = true;
                sent.push_back({ address, nullptr });
                continue;
            }
            for (const Pending& p : batch) {
                // ASKING holds for the next command only, so each redirected command needs its
                // own, and its extra reply is read and dropped below.
                if (!p.askTarget.empty())
                    appendCommand(context, { "ASKING" });
                appendCommand(context, commands[p.index]);
            }
            int done = 0;
            while (!done && redisBufferWrite(context, &done) == REDIS_OK) { }
            sent.push_back({ address, context });
        }
        size_t next = 0;
        bool unknownOutcome = false;
        for (auto& [address, batch] : batches) {
            redisContext* context = sent[next++].second;
            if (!context)
                continue;
            // Replies arrive in the order sent, so once one read fails the rest of the batch
            // cannot be matched and fails with it.
            bool healthy = context->err == 0;
            for (const Pending& p : batch) {
                void* raw = nullptr;
                if (healthy && !p.askTarget.empty()) {
                    healthy = redisGetReply(context, &raw) == REDIS_OK && raw;
                    freeReplyObject(raw);
                    raw = nullptr;
                }
                if (healthy)
                    healthy = redisGetReply(context, &raw) == REDIS_OK && raw;
                if (!healthy) {
                    // The node may or may not have run this command.
                    unknownOutcome = true;
                    again.push_back({ p.index, "" });
                    refresh = true;
                    continue;
                }
                RedisReply reply(static_cast<redisReply*>(raw));
                uint16_t slot = 0;
                std::string target;
                switch (redirectOf(reply.get(), slot, target)) {
                case Redirect::MOVED: {
                    std::unique_lock<std::shared_mutex> lock(m_slotsMutex);
                    // Corrects this one slot and tries again without a pause. The redirected
                    // command was not executed, so repeating it is harmless for writes too.
                    m_owners[slot] = target;
                    again.push_back({ p.index, "" });
                    break;
                }
                case Redirect::ASK:
                    // The slot map stays as it is: during a migration the old node still owns the
                    // slot, and only this command goes elsewhere.
                    again.push_back({ p.index, target });
                    break;
                case Redirect::RETRY:
                    again.push_back({ p.index, "" });
                    refresh = true;
                    break;
                case Redirect::NONE:
                    replies[p.index] = std::move(reply);
                    break;
                }
            }
            release(address, context, healthy);
        }
        // Tested after all batches are read, so every connection has already been released.
        if (unknownOutcome && !idempotentOnly) {
            logLine("RedisCluster", "a node failed during a write; not repeated");
            return RESULT_IO_ERROR;
        }
        pending = std::move(again);
        if (pending.empty())
            break;
        if (Clock::now() >= deadline) {
            logLine("RedisCluster", std::to_string(pending.size()) + " command(s) not answered in time");
            return RESULT_IO_ERROR;
        }
        if (refresh) {
            // A node is down or the cluster is electing a new master: learn
            // the slots again, and give it a moment more each round.
            refreshSlots();
            // Waits 20 ms, 40 ms and so on, reaching the limit of 200 ms at the tenth refresh.
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min(200, 20 * ++round)));
        }
    }
    return RESULT_OK;
}

} // namespace idserver
