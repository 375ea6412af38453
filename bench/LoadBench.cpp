// Measures the service as a process, the way an operator sees it: how long
// `identify` takes from a cold start, and the resident memory of `serve`
// after loading, after 100 and after 10,000 requests from 8 clients at once.
// With --cluster, the same catalogue is also put on a Redis Cluster and the
// latency and throughput of both catalogues are printed side by side, with
// the cluster's memory per hour of audio. It drives the real program
// (--program), so any build can be measured.
#include <arpa/inet.h>
#include <hiredis/hiredis.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "BenchSignals.h"
#include "demo/DemoSynthesiser.h"
#include "fingerprint/FingerprintSettings.h"
#include "fingerprint/Fingerprinter.h"
#include "index/HashIndex.h"
#include "index/SongNumbers.h"
#include "match/Identifier.h"
#include "match/Matcher.h"
#include "redis/RedisCluster.h"
#include "server/WavImageWriter.h"
#include "store/Catalogue.h"
#include "store/RedisCatalogue.h"
#include "support/LoopbackHttp.h"

using namespace idserver;
using Clock = std::chrono::steady_clock;

namespace {

struct Options {
    std::string program;
    std::string cluster; // redis://... of a running, empty cluster
    std::string work = "/tmp/melodex-loadbench";
    int songs = 1000;
    double seconds = 60;
    int requests = 10000;
    int clients = 8;
    // "queries": only the query measurements (where a query's time goes, and
    // the side-by-side latency table), on a folder catalogue and its copy on
    // the cluster that an earlier run left in place.
    std::string only;
    std::string keys = "pairs"; // what the cluster files its postings under
    // Another build of the program: both are measured side by side, turn
    // about, on catalogues of their own (nothing else is run).
    std::string against;
    int rounds = 4; // passes over the clips, each clip to one build and then the other
    // The processors the programs run on (taskset), so that the benchmark
    // leaves the rest of a shared machine alone; empty for all.
    std::string cpus;
    // The processors the two serves run on while their latency is taken:
    // one request uses up to four threads at once (the other speeds side by
    // side), so four processors, while the rest of the load runs on `cpus`.
    std::string latencyCpus = "0-3";
};

double since(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The command line of a program pinned to `cpus` (none when empty).
std::vector<std::string> pinned(const std::string& cpus, std::vector<std::string> args)
{
    if (!cpus.empty())
        args.insert(args.begin(), { "/usr/bin/taskset", "-c", cpus });
    return args;
}

// Runs the program to its end with its outputs discarded; returns its status.
int run(const std::vector<std::string>& args)
{
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        freopen("/dev/null", "w", stdout);
        freopen("/dev/null", "w", stderr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Resident memory of a process in MB: in all, its peak, and the part that
// is its own (anonymous) rather than pages of mapped files, which processes
// share and the kernel can drop.
struct Memory {
    double resident = 0, peak = 0, own = 0;
};
Memory memoryOf(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    Memory m;
    auto value = [&](const char* name, double& out) {
        if (line.rfind(name, 0) == 0)
            out = std::atof(line.c_str() + std::strlen(name)) / 1024;
    };
    while (std::getline(status, line)) {
        value("VmRSS:", m.resident);
        value("VmHWM:", m.peak);
        value("RssAnon:", m.own);
    }
    return m;
}

// One HTTP exchange on a fresh connection; true on a 200.
bool post(uint16_t port, const std::string& body)
{
    return testing_support::postRecording(port, body).status == 200;
}

// Clips as the phone sends them: half of catalogue songs with noise, half
// of songs outside the catalogue (these try every speed).
std::vector<std::vector<float>> makeRecordings(const Options& options)
{
    std::vector<std::vector<float>> recordings;
    std::mt19937 random(7);
    for (int i = 0; i < 64; ++i) {
        uint32_t seed = i % 2 == 0 ? uint32_t(1 + i * 7 % options.songs) : uint32_t(100000 + i);
        DemoSong song = DemoSynthesiser::song(seed, i % 2 == 0 ? options.seconds : 30);
        std::vector<float> clip(song.samples.begin() + 8 * SAMPLE_RATE, song.samples.begin() + 19 * SAMPLE_RATE);
        idbench::mixAt(clip, idbench::whiteNoise(clip.size(), random), 5);
        recordings.push_back(std::move(clip));
    }
    return recordings;
}

std::vector<std::string> makeClips(const Options& options)
{
    std::vector<std::string> clips;
    for (const std::vector<float>& clip : makeRecordings(options)) {
        std::vector<uint8_t> image = WavImageWriter::clientImage(clip);
        clips.emplace_back(image.begin(), image.end());
    }
    return clips;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Where a query's time goes against the cluster, step by step in this
// process (the steps of Identifier's search against a catalogue that answers
// lookups), then whole identifications in this process against each
// catalogue: the same clips, without HTTP.
void profileQueries(const Options& options, const std::string& folder, const std::string& cluster)
{
    std::unique_ptr<Catalogue> remote, local;
    if (Catalogue::open(cluster, true, remote) != RESULT_OK || Catalogue::open(folder, true, local) != RESULT_OK)
        return;
    // The steps are the cluster backend's own.
    auto* onCluster = dynamic_cast<RedisCatalogue*>(remote.get());
    if (!onCluster)
        return;
    std::vector<std::vector<float>> recordings = makeRecordings(options);
    Fingerprinter fingerprinter(querySettings());
    std::vector<double> fingerprint, reply, index, match;
    double keys = 0, postingCount = 0;
    for (size_t i = 0; i < recordings.size(); i += 2) {
        for (double speed : { 1.0, 0.98 }) {
            Clock::time_point start = Clock::now();
            std::vector<Landmark> query = speed == 1.0
                ? fingerprinter.landmarks(recordings[i])
                : fingerprinter.landmarks(Fingerprinter::unstretch(recordings[i], speed));
            fingerprint.push_back(since(start));
            query = onCluster->queryLandmarks(query, querySettings().fanOut);
            std::vector<uint32_t> hashes;
            for (const Landmark& l : query)
                hashes.push_back(l.hash);
            std::sort(hashes.begin(), hashes.end());
            hashes.erase(std::unique(hashes.begin(), hashes.end()), hashes.end());
            keys += double(hashes.size());
            start = Clock::now();
            std::vector<uint32_t> starts;
            std::vector<Posting> postings;
            if (onCluster->lookup(hashes, starts, postings) != RESULT_OK)
                return;
            reply.push_back(since(start));
            postingCount += double(postings.size());
            start = Clock::now();
            std::vector<int64_t> ids = SongNumbers::renumber(postings);
            HashIndex sparse;
            sparse.adoptSparse(std::move(hashes), std::move(starts), std::move(postings), ids.size());
            index.push_back(since(start));
            start = Clock::now();
            Matcher(sparse).match(query);
            match.push_back(since(start));
        }
    }
    double passes = double(fingerprint.size());
    std::printf("\ncluster, per speed pass (medians of %.0f): fingerprint %.1f ms, the cluster's reply %.1f ms, sparse "
                "index %.1f ms, matching %.1f ms; %.0f keys and %.0f postings a pass\n",
                passes, median(fingerprint), median(reply), median(index), median(match), keys / passes,
                postingCount / passes);
    for (const auto& [label, catalogue] :
         { std::pair { "folder (SQLite, mapped)", local.get() }, std::pair { "Redis Cluster", remote.get() } }) {
        std::unique_ptr<Identifier> identifier;
        if (Identifier::load(*catalogue, identifier) != RESULT_OK)
            return;
        std::vector<double> inside, outside;
        for (int round = 0; round < 3; ++round) {
            for (size_t i = 0; i < recordings.size(); ++i) {
                Clock::time_point start = Clock::now();
                identifier->identify(recordings[i]);
                (i % 2 == 0 ? inside : outside).push_back(since(start));
            }
        }
        std::printf("%-28s identify in this process: median %.1f ms for songs in the catalogue, %.1f ms for songs "
                    "outside it\n",
                    label, median(inside), median(outside));
    }
}

void measureIdentify(const Options& options, const std::string& catalogue, const std::string& clips)
{
    std::vector<double> times;
    for (int i = 0; i < 5; ++i) {
        Clock::time_point start = Clock::now();
        int status = run({ options.program, "identify", "--catalogue", catalogue, clips + "/clip-01.wav" });
        times.push_back(since(start));
        if (status != 0)
            std::printf("identify: status %d\n", status);
    }
    std::sort(times.begin(), times.end());
    std::printf("identify from a cold start at %d songs: median %.0f ms (fastest %.0f, slowest %.0f) of 5 runs\n",
                options.songs, times[2], times[0], times[4]);
}

// A serve process on `catalogue`, answering once this returns.
pid_t startServe(const Options& options, const std::string& catalogue, uint16_t port, double& startMs)
{
    std::string listen = "127.0.0.1:" + std::to_string(port);
    Clock::time_point start = Clock::now();
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        freopen("/dev/null", "w", stderr);
        std::vector<std::string> args = pinned(
            options.cpus, { options.program, "serve", "--catalogue", catalogue, "--listen", listen, "--threads", "8" });
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    std::vector<uint8_t> image = WavImageWriter::clientImage(std::vector<float>(3 * SAMPLE_RATE, 0.0f));
    std::string silence(image.begin(), image.end());
    while (!post(port, silence))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    startMs = since(start);
    return pid;
}

// `count` requests from the clients at once, and the latency of each.
struct Burst {
    std::vector<double> latencies;
    int failed = 0;
    double seconds = 0;
};
Burst burst(const Options& options, uint16_t port, const std::vector<std::string>& clips, int count)
{
    Burst b;
    b.latencies.resize(size_t(count));
    std::atomic<int> next { 0 }, failed { 0 };
    Clock::time_point start = Clock::now();
    std::vector<std::thread> clients;
    for (int c = 0; c < options.clients; ++c) {
        clients.emplace_back([&] {
            for (int i = next++; i < count; i = next++) {
                Clock::time_point sent = Clock::now();
                if (!post(port, clips[size_t(i) % clips.size()]))
                    ++failed;
                b.latencies[size_t(i)] = since(sent);
            }
        });
    }
    for (std::thread& t : clients)
        t.join();
    b.seconds = since(start) / 1000;
    b.failed = failed;
    std::sort(b.latencies.begin(), b.latencies.end());
    return b;
}

void measureServe(const Options& options, const std::string& catalogue)
{
    const uint16_t port = 18000 + uint16_t(getpid() % 2000);
    double startMs = 0;
    pid_t pid = startServe(options, catalogue, port, startMs);
    Memory loaded = memoryOf(pid);
    std::printf("serve: answering %.0f ms after start; resident %.1f MB (own %.1f MB), peak %.1f MB while loading\n",
                startMs, loaded.resident, loaded.own, loaded.peak);
    std::vector<std::string> clips = makeClips(options);
    burst(options, port, clips, 100);
    Memory after100 = memoryOf(pid);
    Burst rest = burst(options, port, clips, options.requests - 100);
    Memory afterAll = memoryOf(pid);
    std::printf("serve: resident after 100 requests %.1f MB (own %.1f), after %d %.1f MB (own %.1f): %.2f x; peak "
                "%.1f MB; %d failed; %.0f requests/s at concurrency %d\n",
                after100.resident, after100.own, options.requests, afterAll.resident, afterAll.own,
                afterAll.resident / after100.resident, afterAll.peak, rest.failed,
                double(options.requests - 100) / rest.seconds, options.clients);
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

// The same clips against each catalogue, one after the other, one client at
// a time and then 8 at once.
void compareCatalogues(Options options, const std::vector<std::pair<std::string, std::string>>& catalogues)
{
    std::vector<std::string> clips = makeClips(options);
    const int count = std::min(options.requests, 2000);
    std::printf("\n%-28s %6s %10s %10s %12s   (%zu clips, half of songs outside the catalogue)\n", "catalogue", "conc.",
                "median", "p99", "requests/s", clips.size());
    for (int clients : { 1, 8 }) {
        options.clients = clients;
        for (const auto& [label, location] : catalogues) {
            const uint16_t port = 18000 + uint16_t(getpid() % 2000) + 1;
            double startMs = 0;
            pid_t pid = startServe(options, location, port, startMs);
            burst(options, port, clips, 50);
            Burst b = burst(options, port, clips, clients == 1 ? count / 4 : count);
            std::printf("%-28s %6d %7.1f ms %7.1f ms %12.0f   %d failed\n", label.c_str(), clients,
                        b.latencies[b.latencies.size() / 2], b.latencies[b.latencies.size() * 99 / 100],
                        double(b.latencies.size()) / b.seconds, b.failed);
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
}

// Memory the cluster's masters use, in MB (their replicas hold as much again).
double clusterMegabytes(const std::string& location)
{
    std::vector<std::string> seeds;
    std::string rest = location.substr(std::strlen(Catalogue::REDIS_SCHEME));
    for (size_t start = 0; start <= rest.size();) {
        size_t comma = rest.find(',', start);
        seeds.push_back(rest.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    std::unique_ptr<RedisCluster> cluster;
    if (RedisCluster::connect(seeds, {}, cluster) != RESULT_OK)
        return 0;
    double total = 0;
    for (const std::string& master : cluster->masters()) {
        RedisReply reply;
        if (cluster->commandOn(master, { "INFO", "memory" }, reply) != RESULT_OK || !reply->str)
            continue;
        if (const char* used = std::strstr(reply->str, "used_memory:"))
            total += std::atof(used + std::strlen("used_memory:")) / (1024 * 1024);
    }
    return total;
}

// The bytes of every file of a folder catalogue (database, its journal, the
// index file), in MB.
double folderMegabytes(const std::string& folder)
{
    double bytes = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        if (entry.is_regular_file())
            bytes += double(entry.file_size());
    return bytes / 1e6;
}

// Two builds side by side, each on a catalogue of its own made by its own
// `demo`: what they store, `identify` from a cold start, the median latency
// of one client for clips of catalogue songs and of songs outside it, and
// serve's resident memory after 100 and after all requests from the
// clients. Start times and latencies are taken turn about (each clip goes to
// one build and then the other, the first one changing each time), so that
// whatever else the machine does falls on both.
void compareBuilds(Options options)
{
    struct Build {
        std::string label, program, catalogue;
        std::vector<double> identify, inside, outside;
        double megabytes = 0;
        Memory after100, afterAll;
        pid_t pid = 0;
        uint16_t port = 0;
    };
    Build builds[2] = { { "this build", options.program, options.work + "/this", {}, {}, {}, 0, {}, {}, 0, 0 },
                        { "other build", options.against, options.work + "/other", {}, {}, {}, 0, {}, {}, 0, 0 } };
    const double hours = options.songs * options.seconds / 3600;
    for (Build& b : builds) {
        Clock::time_point start = Clock::now();
        if (run(pinned(options.cpus,
                       { b.program, "demo", "--catalogue", b.catalogue, "--songs", std::to_string(options.songs),
                         "--seconds", std::to_string(int(options.seconds)), "--threads", "3" }))
            != 0) {
            std::fprintf(stderr, "demo failed: %s\n", b.program.c_str());
            return;
        }
        // The first identify of `this build` writes its index file when the
        // demo did not; it is a start like the others.
        b.megabytes = folderMegabytes(b.catalogue);
        std::printf("%s: %s, catalogue made in %.1f s\n", b.label.c_str(), b.program.c_str(), since(start) / 1000);
    }
    std::vector<std::string> clips = makeClips(options);
    const std::string clipFile = options.work + "/clip.wav";
    std::ofstream(clipFile, std::ios::binary).write(clips[0].data(), std::streamsize(clips[0].size()));
    for (int i = 0; i < 6; ++i) {
        for (int k = 0; k < 2; ++k) {
            Build& b = builds[(i + k) % 2];
            Clock::time_point start = Clock::now();
            run(pinned(options.cpus, { b.program, "identify", "--catalogue", b.catalogue, clipFile }));
            if (i > 0) // the first start of each reads the files into the page cache
                b.identify.push_back(since(start));
        }
    }
    for (Build& b : builds)
        b.megabytes = std::max(b.megabytes, folderMegabytes(b.catalogue));

    const uint16_t base = uint16_t(18000 + getpid() % 2000);
    for (int k = 0; k < 2; ++k) {
        Options one = options;
        one.program = builds[k].program;
        one.cpus = options.latencyCpus;
        double startMs = 0;
        builds[k].port = uint16_t(base + k);
        builds[k].pid = startServe(one, builds[k].catalogue, builds[k].port, startMs);
    }
    for (Build& b : builds) {
        for (size_t i = 0; i < 16; ++i)
            post(b.port, clips[i % clips.size()]);
    }
    for (int round = 0; round < options.rounds; ++round) {
        for (size_t i = 0; i < clips.size(); ++i) {
            for (int k = 0; k < 2; ++k) {
                Build& b = builds[(size_t(round) + i + size_t(k)) % 2];
                Clock::time_point sent = Clock::now();
                if (!post(b.port, clips[i]))
                    std::printf("%s: a request failed\n", b.label.c_str());
                (i % 2 == 0 ? b.inside : b.outside).push_back(since(sent));
            }
        }
    }
    for (Build& b : builds) {
        kill(b.pid, SIGTERM);
        waitpid(b.pid, nullptr, 0);
    }
    // Memory: one build at a time, as each serve takes the processors given.
    Options loaded = options;
    loaded.clients = options.clients;
    for (Build& b : builds) {
        loaded.program = b.program;
        double startMs = 0;
        b.pid = startServe(loaded, b.catalogue, base, startMs);
        burst(loaded, base, clips, 100);
        b.after100 = memoryOf(b.pid);
        burst(loaded, base, clips, options.requests - 100);
        b.afterAll = memoryOf(b.pid);
        kill(b.pid, SIGTERM);
        waitpid(b.pid, nullptr, 0);
    }
    std::printf("\n%d synthesised songs of %.0f s (%.1f h); %zu clips, half of catalogue songs; %d rounds turn about; "
                "programs on processors %s (latency: %s)\n",
                options.songs, options.seconds, hours, clips.size(), options.rounds,
                options.cpus.empty() ? "all" : options.cpus.c_str(),
                options.latencyCpus.empty() ? "all" : options.latencyCpus.c_str());
    std::printf("%-56s %14s %14s\n", "", builds[0].label.c_str(), builds[1].label.c_str());
    auto row = [&](const char* what, double a, double b, const char* unit) {
        std::printf("%-56s %11.2f %-2s %11.2f %-2s\n", what, a, unit, b, unit);
    };
    row("stored per hour of audio (all files of the catalogue)", builds[0].megabytes / hours,
        builds[1].megabytes / hours, "MB");
    row("identify, start to exit (median of 5)", median(builds[0].identify), median(builds[1].identify), "ms");
    row("HTTP median, one client, catalogue clips", median(builds[0].inside), median(builds[1].inside), "ms");
    row("HTTP median, one client, clips of songs outside", median(builds[0].outside), median(builds[1].outside), "ms");
    row("serve resident after 100 requests", builds[0].after100.resident, builds[1].after100.resident, "MB");
    char label[80];
    std::snprintf(label, sizeof label, "serve resident after %d requests (%d clients)", options.requests,
                  options.clients);
    row(label, builds[0].afterAll.resident, builds[1].afterAll.resident, "MB");
    row("  the same over the figure after 100", builds[0].afterAll.resident / builds[0].after100.resident,
        builds[1].afterAll.resident / builds[1].after100.resident, "x");
    row("  of it the process's own (not mapped files)", builds[0].afterAll.own, builds[1].afterAll.own, "MB");
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    bool cpusGiven = false;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string name = argv[i], value = argv[i + 1];
        if (name == "--program")
            options.program = value;
        else if (name == "--work")
            options.work = value;
        else if (name == "--songs")
            options.songs = std::atoi(value.c_str());
        else if (name == "--seconds")
            options.seconds = std::atof(value.c_str());
        else if (name == "--requests")
            options.requests = std::atoi(value.c_str());
        else if (name == "--cluster")
            options.cluster = value;
        else if (name == "--only")
            options.only = value;
        else if (name == "--keys")
            options.keys = value;
        else if (name == "--against")
            options.against = value;
        else if (name == "--rounds")
            options.rounds = std::atoi(value.c_str());
        else if (name == "--latency-cpus")
            options.latencyCpus = value == "all" ? "" : value;
        else if (name == "--cpus") {
            options.cpus = value == "all" ? "" : value;
            cpusGiven = true;
        } else if (name == "--clients")
            options.clients = std::atoi(value.c_str());
    }
    if (options.program.empty()) {
        std::fputs("usage: melodex-loadbench --program PATH [--work DIR] [--songs N] [--seconds S] [--requests N] "
                   "[--cluster redis://...] [--only queries] [--keys pairs|triplets]\n"
                   "       melodex-loadbench --program PATH --against OTHER [--songs N] [--seconds S] [--requests N]\n"
                   "                         [--rounds N] [--clients N] [--cpus LIST|all] [--latency-cpus LIST|all]\n",
                   stderr);
        return 2;
    }
    if (!options.against.empty()) {
        if (!cpusGiven)
            options.cpus = "0-2";
        compareBuilds(options);
        return 0;
    }
    std::string catalogue = options.work + "/catalogue-" + std::to_string(options.songs);
    std::string clips = options.work + "/clips-" + std::to_string(options.songs);
    std::printf("Melodex load benchmark: %s, %d synthesised songs of %.0f s; the cluster filed by %s\n",
                options.program.c_str(), options.songs, options.seconds, options.keys.c_str());
    if (options.only == "queries") {
        profileQueries(options, catalogue, options.cluster);
        compareCatalogues(options, { { "folder (SQLite, mapped)", catalogue }, { "Redis Cluster", options.cluster } });
        return 0;
    }
    Clock::time_point start = Clock::now();
    if (run({ options.program, "demo", "--catalogue", catalogue, "--songs", std::to_string(options.songs), "--seconds",
              std::to_string(int(options.seconds)), "--clips", clips })
        != 0) {
        std::fputs("demo failed\n", stderr);
        return 1;
    }
    std::printf("catalogue ready in %.1f s\n", since(start) / 1000);
    measureIdentify(options, catalogue, clips);
    measureServe(options, catalogue);
    if (options.cluster.empty())
        return 0;
    double emptyMegabytes = clusterMegabytes(options.cluster);
    start = Clock::now();
    if (run({ options.program, "index", "--catalogue", options.cluster, "--keys", options.keys, "--from", catalogue })
        != 0) {
        std::fputs("copying the catalogue onto the cluster failed\n", stderr);
        return 1;
    }
    double hours = options.songs * options.seconds / 3600;
    double megabytes = clusterMegabytes(options.cluster) - emptyMegabytes;
    std::printf("cluster: catalogue copied in %.1f s; masters hold %.0f MB for %.1f h of audio: %.1f MB per hour "
                "(replicas as much again)\n",
                since(start) / 1000, megabytes, hours, megabytes / hours);
    // Compaction gives back the room that values grown by APPEND keep.
    start = Clock::now();
    if (run({ options.program, "compact", "--catalogue", options.cluster }) != 0) {
        std::fputs("compacting the cluster failed\n", stderr);
        return 1;
    }
    megabytes = clusterMegabytes(options.cluster) - emptyMegabytes;
    std::printf("cluster: compacted in %.1f s; masters hold %.0f MB: %.1f MB per hour\n", since(start) / 1000,
                megabytes, megabytes / hours);
    profileQueries(options, catalogue, options.cluster);
    compareCatalogues(options, { { "folder (SQLite, mapped)", catalogue }, { "Redis Cluster", options.cluster } });
    return 0;
}
