#pragma once

#include <string>

#include "base/Result.h"

namespace idserver {

class Identifier;

// Settings of the service, read from a text file of "key = value" lines
// ('#' starts a comment). A line that is not understood is named by its
// number and key, never with its value, which may be a secret. Link templates may use {title}, {artist}, {album}
// and {id}; in links the values are percent-encoded, in the text message
// they are inserted as they are. An empty template means the service has no
// such link and the reply says "null".
struct ServiceConfig {
    std::string ringer = "http://music.example.com/ringtones?title={title}&artist={artist}";
    std::string fullSong = "http://music.example.com/buy?title={title}&artist={artist}";
    std::string wallpaper = "http://music.example.com/wallpapers?artist={artist}";
    std::string recommend = "http://music.example.com/recommend?title={title}&artist={artist}";
    std::string sms = "I just identified \"{title}\" by {artist} with Melodex!";
    // Zero-terminated prefix and three further bytes that open every reply.
    std::string replyPrefix = "MELODEX-ID";
    std::string replyVersion = "1.0";
    // Expected false answers per query of a song outside the catalogue (key
    // falseAnswerRate, above 0 and below 1); -1: FalseAnswerModel's default.
    double falseAnswerRate = -1;
    // A fixed score to answer from instead (key threshold); -1: none.
    int minScore = -1;
    // Gives the identifier the answering rule this configuration asks for.
    void applyTo(Identifier& identifier) const;
    // Largest side of the covers sent (key coverSize): the phone's narrow
    // results screen has an art box 113 pixels wide.
    static constexpr int DEFAULT_COVER_SIZE = 110;
    static constexpr int MIN_COVER_SIZE = 16;
    static constexpr int MAX_COVER_SIZE = 1024;
    int coverSize = DEFAULT_COVER_SIZE;
    // The password of a Redis Cluster catalogue (key redisPassword). A file
    // that holds one must be readable by its owner only; it is never logged.
    std::string redisPassword;
    // The certificate and key (PEM files) that serve --https speaks with
    // (keys tlsCertificate and tlsKey); both empty: one made for the
    // catalogue folder and kept there.
    std::string tlsCertificate;
    std::string tlsKey;

    static Result load(const std::string& path, ServiceConfig& config);
};

// Percent-encodes every byte except the unreserved characters of a URL.
std::string urlEncode(const std::string& text);

// Fills a template; `encode` says whether values are percent-encoded.
std::string fillTemplate(const std::string& pattern, const std::string& title, const std::string& artist,
                         const std::string& album, long long id, bool encode);

} // namespace idserver
