// Checking for and installing updates, over the release channel built in.

#include "app/src/appcore.h"
#include "app/src/handlers.h"
#include "app/src/updater.h"

namespace drawlyne::commands {

Answer update_check(Call&) {
  auto offer = updater::check(updater::UpdateSettings::built_in());
  if (!offer) return Answer::error(offer.error());
  return *offer ? Answer::value((*offer)->to_json()) : Answer::null();
}

Answer update_install(Call& c) {
  std::shared_ptr<AppCore> core = c.core_ref();
  // The new copy takes this process's place only once no pass, save or
  // logbook write is in flight.
  Status installed = updater::install(updater::UpdateSettings::built_in(), [core](const std::filesystem::path& exe) {
    Status started = ok_status();
    core->with_everything_still([&] { started = updater::exec_in_place(exe); });
    return started;
  });
  return answer(installed);
}

}  // namespace drawlyne::commands
