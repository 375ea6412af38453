#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "base/Result.h"

struct redisContext;
struct redisReply;

namespace idserver {

struct RedisReplyFree {
    void operator()(redisReply* reply) const;
};
using RedisReply = std::unique_ptr<redisReply, RedisReplyFree>;

// The little a Redis Cluster client needs beyond hiredis, which speaks the
// protocol to one server: which node owns which of the 16384 slots (learned
// from CLUSTER SLOTS on any node that answers), following MOVED and ASK
// redirections, finding the new owner after a failover, and a bounded time
// for every call. Commands go to the master that owns their key's slot;
// pipelines are split into one batch per node, all sent before any reply is
// read. Connections are pooled per node, so any number of threads may call
// at once.
class RedisCluster {
public:
    struct Options {
        double connectSeconds = 1.0; // to open a connection, and to wait for any one reply
        // How long a call keeps trying through redirections, a node that is
        // down and a failover, before it gives up with RESULT_IO_ERROR.
        double callSeconds = 3.0;
        std::string password; // AUTH on every connection when not empty
    };
    static constexpr int SLOTS = 16384;

    // `seeds` are "host:port" of any nodes of the cluster.
    static Result connect(const std::vector<std::string>& seeds, const Options& options,
                          std::unique_ptr<RedisCluster>& out);
    ~RedisCluster();
    RedisCluster(const RedisCluster&) = delete;
    RedisCluster& operator=(const RedisCluster&) = delete;

    // One command; its key is args[1] (for EVAL, the script's first key,
    // args[3]; a script's keys must share a slot). Error replies from Redis are returned
    // as replies (type REDIS_REPLY_ERROR), not as failures.
    Result command(const std::vector<std::string>& args, RedisReply& reply);
    // Many commands, each with its key at args[1], pipelined. A command may be
    // sent twice when a node fails after receiving it and before answering;
    // with `idempotentOnly` false such a command is not sent again and the
    // call fails instead (for APPEND and INCR).
    Result pipeline(const std::vector<std::vector<std::string>>& commands, std::vector<RedisReply>& replies,
                    bool idempotentOnly = true);
    // A command on one node, by address (for SCAN and INFO on every master).
    Result commandOn(const std::string& address, const std::vector<std::string>& args, RedisReply& reply);
    // The addresses of the masters that own slots now.
    std::vector<std::string> masters();

    static uint16_t slotOf(const std::string& key);
    // The key a command is routed by (see command()).
    static const std::string& keyOf(const std::vector<std::string>& args);

private:
    using Clock = std::chrono::steady_clock;
    explicit RedisCluster(const Options& options)
        : m_options(options)
    {
    }
    Result refreshSlots();
    redisContext* acquire(const std::string& address);
    void release(const std::string& address, redisContext* context, bool healthy);
    std::string ownerOf(const std::string& key);

    Options m_options;
    std::vector<std::string> m_seeds;
    std::shared_mutex m_slotsMutex;
    std::array<std::string, SLOTS> m_owners; // "host:port" of the master of each slot
    std::vector<std::string> m_known;        // every node seen, masters and replicas
    std::mutex m_poolMutex;
    std::map<std::string, std::vector<redisContext*>> m_idle;
};

} // namespace idserver
