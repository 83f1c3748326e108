#pragma once
// Run jobs made from what the store holds; used by the commands and by the run worker.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/src/run_queue.hpp"
#include "platform/rt/result.hpp"
#include "store/error.hpp"

namespace store {
class Store;
}

namespace runner {

// Counts the project's sites to check; none when there is nothing to check, else a ready job
// whose run row ("queued", kind "enrich") exists. The job carries `keys` as given.
Result<std::optional<RunJob>, store::StoreError> queue_website_check(
    store::Store& store, int64_t project_id, const std::optional<std::vector<std::string>>& keys,
    bool force);

}  // namespace runner
