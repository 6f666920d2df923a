#include "update/update_loop.h"

#include <thread>

namespace corvane::update {

void start_update_loop(const UpdaterSettings& settings, AppFacts facts,
                       std::vector<std::string> args, LoopHooks hooks) {
  std::thread([settings, facts = std::move(facts), args = std::move(args),
               hooks = std::move(hooks)] {
  }).detach();
}

} // namespace corvane::update
