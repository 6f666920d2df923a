#pragma once
// The simulated service's directories: the talkgroups every user is given and the devices
// online. Radios carry unit callsigns ("24A1"); dispatchers, system and management radios
// carry other names, and every signed-in console is listed under its own device id.
#include "session/messages.h"

#include <optional>
#include <random>
#include <string>
#include <vector>

namespace corvane::sim {

struct channel_entry {
  std::string id;
  std::string name;
  // Opened and closed now and then by the simulated service.
  bool temporary = false;
};

struct device_entry {
  std::string id;
  std::string user_name;
  std::string user_id;
  // A radio configured not to answer 1:1 calls: the console's 3-second fallback shows.
  bool answers_private = true;
  bool is_console = false;
  // A radio may key up on channels and call consoles; system and management devices do not.
  bool talks = false;
};

// One change to broadcast: a whole "DATAEX" message.
struct directory_change {
  ordered_json message;
  std::string description;
};

class directory {
public:
  // The realistic set: seven channels (one a dispatch channel), thirteen radios online, four
  // non-callsign devices and a few radios offline that come and go.
  static directory demo();
  // Only `count` talking channels and one radio on each: the load of the benchmark.
  static directory load_test(int count);

  const std::vector<channel_entry>& channels() const { return channels_; }
  const std::vector<device_entry>& devices() const { return online_; }

  const channel_entry* find_channel(const std::string& id) const;
  const device_entry* find_device(const std::string& id) const;

  ordered_json channel_list() const;
  ordered_json device_list() const;

  // A console joins the device list; a device id used by two consoles at once stays listed
  // until the last of them leaves. Returns the change to broadcast when the list changed.
  std::optional<directory_change> add_console(const std::string& device_id,
                                              const std::string& login, const std::string& user_id);
  std::optional<directory_change> remove_console(const std::string& device_id);

  // Something the service would do on its own: a radio goes offline or comes back, a radio
  // changes user (a rename), a temporary channel opens or closes. `busy` devices and channels
  // (in a call) are left alone. None when nothing fits.
  std::optional<directory_change> random_change(std::mt19937& rng,
                                                const std::vector<std::string>& busy_ids);

private:
  std::vector<channel_entry> channels_;
  std::vector<channel_entry> spare_channels_;
  std::vector<device_entry> online_;
  std::vector<device_entry> offline_;
  std::vector<std::string> spare_callsigns_;
  std::vector<std::pair<std::string, int>> console_refs_;
};

} // namespace corvane::sim
