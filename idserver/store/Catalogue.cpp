/*
 * Chooses the backend by prefix alone: a location starting with REDIS_SCHEME goes to the cluster
 * without it, any other to SqliteCatalogue, which gets no password.
 */
#include "store/Catalogue.h"

#include "store/RedisCatalogue.h"
#include "store/SqliteCatalogue.h"

namespace idserver {

Result Catalogue::open(const std::string& location, bool readOnly, std::unique_ptr<Catalogue>& out,
                       const std::string& password)
{
    if (location.rfind(REDIS_SCHEME, 0) == 0)
        return RedisCatalogue::open(location.substr(std::string(REDIS_SCHEME).size()), password, out, readOnly);
    return SqliteCatalogue::open(location, readOnly, out);
}

} // namespace idserver
