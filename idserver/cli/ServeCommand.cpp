#include <pthread.h>

#include <algorithm>
#include <csignal>
#include <cstdio>

#include "base/Log.h"
#include "cli/CatalogueOptions.h"
#include "cli/Commands.h"
#include "server/CatalogueWatcher.h"
#include "server/IdServer.h"
#include "server/TlsCertificate.h"
#include "web/WebService.h"

namespace idserver {

namespace {
const char* SERVE_HELP = "usage: melodex-idserver serve [--catalogue WHERE] --listen ADDR:PORT [--https ADDR:PORT]\n"
                         "                              [--config FILE] [--threads N] [--timeout SECONDS]\n"
                         "                              [--per-address N] [--upload-memory MB]\n"
                         "                              [--allowed-hosts NAME,...]\n"
                         "Answers POST /servlet/QuarnelId with the identification reply and\n"
                         "GET /art/N.jpg with covers. --config names a file of link templates\n"
                         "(default: WHERE/idserver.conf for a folder, when present). Stops on Ctrl-C or SIGTERM.\n"
                         "ADDR is an IPv4 address: 127.0.0.1 answers this machine only, 0.0.0.0 every\n"
                         "network interface. --threads 1..256 (default: one per processor);\n"
                         "--timeout 1..3600 seconds a connection may stay silent (default 10).\n"
                         "--https serves the same over TLS as well, for browsers that give the microphone\n"
                         "only to secure pages: with tlsCertificate and tlsKey of the --config file, or\n"
                         "else a certificate made on first start and kept in WHERE; its SHA-256\n"
                         "fingerprint is printed at start, to compare with what the phone shows.\n"
                         "--per-address 1..100000 connections one address may hold at once (default 32;\n"
                         "a proxy in front is one address for all its clients). --upload-memory 16..1048576\n"
                         "MB that recordings still arriving may hold together (default: an eighth of this\n"
                         "machine's memory); past either, clients are answered 503 with Retry-After.\n"
                         "--allowed-hosts: names besides localhost, this machine's name and IP addresses\n"
                         "that the web page, its API and /metrics answer to (others get 421).\n";

// ADDR:PORT with an explicit IPv4 address: listening on every interface is
// asked for by name (0.0.0.0), never the result of leaving the address out.
bool parseListen(const std::string& listen, ServerOptions& options, const char* option = "--listen")
{
    size_t colon = listen.rfind(':');
    if (colon == std::string::npos || colon == 0 || listen[0] == '*') {
        std::fprintf(stderr,
                     "serve: %s needs ADDR:PORT with an address: 127.0.0.1:PORT for this machine only,\n"
                     "0.0.0.0:PORT for every network interface\n",
                     option);
        return false;
    }
    options.address = listen.substr(0, colon);
    char* end = nullptr;
    long port = std::strtol(listen.c_str() + colon + 1, &end, 10);
    if (!end || *end != '\0' || port < 0 || port > 65535 || colon + 1 == listen.size()) {
        std::fprintf(stderr, "serve: not a port number in %s %s\n", option, listen.c_str());
        return false;
    }
    options.port = uint16_t(port);
    return true;
}
// NAME,NAME,...: empty names are left out.
std::vector<std::string> names(const std::string& list)
{
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= list.size()) {
        size_t comma = std::min(list.find(',', start), list.size());
        if (comma > start)
            out.push_back(list.substr(start, comma - start));
        start = comma + 1;
    }
    return out;
}

// The certificate of the settings, or else the one kept with a catalogue
// folder (made there the first time). A cluster has no folder of its own.
bool certificateFor(const CommandOptions& args, const ServiceConfig& config, TlsCertificate& certificate)
{
    if (config.tlsCertificate.empty() != config.tlsKey.empty()) {
        std::fputs("serve: the settings name a tlsCertificate or a tlsKey without the other\n", stderr);
        return false;
    }
    if (!config.tlsCertificate.empty())
        return TlsCertificate::load(config.tlsCertificate, config.tlsKey, certificate) == RESULT_OK;
    std::string location = args.get("catalogue", DEFAULT_CATALOGUE);
    if (isCluster(location)) {
        std::fputs("serve: --https with a cluster needs tlsCertificate and tlsKey in the --config file\n", stderr);
        return false;
    }
    return TlsCertificate::loadOrMake(location, certificate) == RESULT_OK;
}
} // namespace

int serveCommand(const CommandOptions& args)
{
    if (args.help())
        return CommandOptions::usage(SERVE_HELP, 0);
    // The stop signals are blocked before anything else, and so in every
    // thread started from here on: one that arrives while the catalogue loads
    // or the server starts stays pending until sigwait takes it below.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    ServerOptions options;
    if (!args.has("listen"))
        return CommandOptions::usage(SERVE_HELP, EXIT_FAILURE_CODE);
    long idleSeconds = 0, perAddress = 0, uploadMegabytes = 0;
    if (!parseListen(args.get("listen", ""), options) || !args.threads("serve", options.threads)
        || !args.number("serve", "timeout", 1, 3600, 10, idleSeconds)
        || !args.number("serve", "per-address", 1, 100000, long(options.maxConnectionsPerAddress), perAddress)
        || !args.number("serve", "upload-memory", 16, 1048576, 0, uploadMegabytes)) {
        return EXIT_FAILURE_CODE;
    }
    options.idleSeconds = unsigned(idleSeconds);
    options.maxConnectionsPerAddress = unsigned(perAddress);
    options.uploadBudgetBytes = size_t(uploadMegabytes) << 20;
    // Both listeners take from one budget: the memory is the machine's.
    options.uploads = std::make_shared<UploadBudget>(options.uploadBudgetBytes ? options.uploadBudgetBytes
                                                                               : UploadBudget::forThisMachine());
    options.allowedHosts = names(args.get("allowed-hosts", ""));
    ServerOptions secureOptions = options;
    if (args.has("https") && !parseListen(args.get("https", ""), secureOptions, "--https"))
        return EXIT_FAILURE_CODE;
    ServiceConfig config;
    if (!loadConfig(args, config))
        return EXIT_FAILURE_CODE;
    std::unique_ptr<Catalogue> catalogue;
    std::unique_ptr<Identifier> identifier;
    if (!openCatalogue(args, true, catalogue) || Identifier::load(*catalogue, identifier) != RESULT_OK) {
        return EXIT_FAILURE_CODE;
    }
    config.applyTo(*identifier);
    // The web page and its API are served beside the phone's endpoint, and
    // every request is counted for /metrics.
    ServerMetrics metrics;
    WebService web(*catalogue, *identifier, config, metrics);
    options.routes = &web;
    options.metrics = &metrics;
    std::unique_ptr<IdServer> server;
    if (IdServer::start(options, *identifier, *catalogue, config, server) != RESULT_OK)
        return EXIT_FAILURE_CODE;
    // The same routes over TLS: a phone's browser gives the microphone only
    // to a secure page. The phone program keeps the plain address.
    TlsCertificate certificate;
    std::unique_ptr<IdServer> secureServer;
    if (args.has("https")) {
        if (!certificateFor(args, config, certificate))
            return EXIT_FAILURE_CODE;
        secureOptions.routes = &web;
        secureOptions.metrics = &metrics;
        secureOptions.tls = &certificate;
        logLine("serve", "certificate SHA-256 fingerprint " + certificate.fingerprint);
        if (IdServer::start(secureOptions, *identifier, *catalogue, config, secureServer) != RESULT_OK)
            return EXIT_FAILURE_CODE;
    }
    // A folder's commits (index, remove) are answered from within a second
    // or so, without a restart.
    std::unique_ptr<CatalogueWatcher> watcher;
    if (!catalogue->commitPoint().empty())
        watcher = std::make_unique<CatalogueWatcher>(*identifier, catalogue->commitPoint());
    int received = 0;
    while (sigwait(&stopSignals, &received) != 0) { }
    logLine("serve", std::string("stopping on ") + (received == SIGINT ? "SIGINT" : "SIGTERM"));
    return 0;
}

} // namespace idserver
