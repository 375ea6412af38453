#pragma once

#include <memory>
#include <string>

#include "cli/CommandOptions.h"
#include "match/Identifier.h"
#include "server/ServiceConfig.h"
#include "store/Catalogue.h"

namespace idserver {

// The catalogue a command works on when --catalogue does not name one.
constexpr const char* DEFAULT_CATALOGUE = "melodex-catalogue";

// What the commands share about the catalogue they work on: --catalogue
// WHERE, --config FILE and --keys, and the index file kept after a change.
// Each returns false after one line saying why it could not.
// refreshIndexFile is false when the index file could not be written (a
// full disk, a folder that may not be written): the catalogue still
// answers, from its rows, only slower to start, and the command says it
// failed. A file not kept because another run changed the catalogue
// meanwhile is that run's to write.
bool refreshIndexFile(const CommandOptions& args, Catalogue& catalogue);
bool isCluster(const std::string& location);
bool loadConfig(const CommandOptions& args, ServiceConfig& config);
bool openCatalogue(const CommandOptions& args, bool readOnly, std::unique_ptr<Catalogue>& catalogue);
bool keysOption(const CommandOptions& args, const char* command, Catalogue& catalogue);
bool openIdentifier(const CommandOptions& args, std::unique_ptr<Catalogue>& catalogue,
                    std::unique_ptr<Identifier>& identifier);

} // namespace idserver
