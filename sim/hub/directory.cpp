/*
 * Holds the channels and devices of the simulated service in memory and turns each change to them
 * into a message ready to broadcast. Entries move between an active list and a spare or offline
 * one, so a radio or channel that disappears can return later with the same id. Consoles are
 * counted per device id beside the device list, while random_change moves or renames only radios
 * and temporary channels. The methods that change the lists return the message and a short
 * description, or nothing when the visible lists stayed as they were. Nothing here takes a lock.
 */
#include "hub/directory.h"

#include <algorithm>

namespace corvane::sim {
namespace {

// The trailing flags are answers_private, is_console and talks. Only entries with talks set can be
// picked by random_change.
device_entry radio(std::string id, std::string callsign, std::string user_id, bool answers = true) {
  return {std::move(id), std::move(callsign), std::move(user_id), answers, false, true};
}
// With talks off, such a device is never taken offline or renamed by random_change, so it stays
// listed throughout.
device_entry fixed(std::string id, std::string name, std::string user_id) {
  return {std::move(id), std::move(name), std::move(user_id), true, false, false};
}

// The list must not be empty: size() - 1 would wrap round to the largest size_t. Both bounds are
// inclusive, hence the subtraction, and callers check for entries first.
template <typename T> std::size_t pick(std::mt19937& rng, const std::vector<T>& from) {
  return std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(rng);
}

bool contains(const std::vector<std::string>& ids, const std::string& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

} // namespace

directory directory::demo() {
  directory d;
  d.channels_ = {{"grp-1001", "County Dispatch"}, {"grp-1002", "Ops 1"},
                 {"grp-1003", "Ops 2"},           {"grp-1004", "Fire Ground"},
                 {"grp-1005", "EMS Tac"},         {"grp-1006", "Highway Patrol"},
                 {"grp-1007", "Interop"}};
  // Only these two carry the temporary flag, so the seven channels above can never be closed by
  // random_change.
  d.spare_channels_ = {{"grp-1010", "Event Ops", true}, {"grp-1011", "Search & Rescue", true}};
  // 31D2 and 3B7 are configured not to answer 1:1 calls.
  d.online_ = {radio("dev-2401", "24A1", "U-2401"),
               radio("dev-2402", "24A2", "U-2402"),
               radio("dev-2410", "24A10", "U-2410"),
               radio("dev-2411", "24B1", "U-2411"),
               radio("dev-0307", "3B7", "U-0307", false),
               radio("dev-1204", "12C4", "U-1204"),
               radio("dev-3102", "31D2", "U-3102", false),
               radio("dev-7601", "76E1", "U-7601"),
               radio("dev-4332", "43D32", "U-4332"),
               radio("dev-0501", "5A1", "U-0501"),
               radio("dev-1810", "18F10", "U-1810"),
               radio("dev-0903", "9C3", "U-0903"),
               radio("dev-6603", "66G3", "U-6603"),
               fixed("dev-9001", "Dispatcher North", "U-9001"),
               fixed("dev-9002", "SYS-REPEATER-1", "U-9002"),
               fixed("dev-9003", "Mgmt Radio", "U-9003"),
               fixed("dev-9004", "Supervisor", "U-9004")};
  d.offline_ = {radio("dev-2404", "24A4", "U-2404"), radio("dev-1502", "15H2", "U-1502"),
                radio("dev-4405", "44K5", "U-4405")};
  d.spare_callsigns_ = {"24A12", "7B3", "33J1", "50L8"};
  return d;
}

// The number n keeps ids and callsigns distinct although the prefix repeats after 76: i = 0 gives
// "1A1", i = 75 gives "76A76" and i = 76 gives "1A77". The spare and offline lists start empty,
// and a count of zero or less gives an empty directory.
directory directory::load_test(int count) {
  directory d;
  for (int i = 0; i < count; ++i) {
    auto n = std::to_string(i + 1);
    d.channels_.push_back({"load-grp-" + n, "Load " + n});
    d.online_.push_back(radio("load-dev-" + n, std::to_string(i % 76 + 1) + "A" + n, "U-L" + n));
  }
  return d;
}

// The pointer leads into the vector itself, so opening or closing a channel can invalidate it. Use
// it at once or copy the entry.
const channel_entry* directory::find_channel(const std::string& id) const {
  auto it = std::find_if(channels_.begin(), channels_.end(), [&](auto& c) { return c.id == id; });
  return it == channels_.end() ? nullptr : &*it;
}

// Searches online devices only, consoles included; a radio that is currently offline gives
// nullptr. The pointer is valid only until the device list next changes.
const device_entry* directory::find_device(const std::string& id) const {
  auto it = std::find_if(online_.begin(), online_.end(), [&](auto& d) { return d.id == id; });
  return it == online_.end() ? nullptr : &*it;
}

ordered_json directory::channel_list() const {
  auto objects = ordered_json::array();
  for (const auto& c : channels_)
    objects.push_back(message::group_object(c.id, c.name));
  return message::dataex(data_type::groups, data_operation::initialize, std::move(objects));
}

ordered_json directory::device_list() const {
  auto objects = ordered_json::array();
  for (const auto& d : online_)
    objects.push_back(message::device_object(d.id, d.user_name, d.user_id));
  return message::dataex(data_type::devices, data_operation::initialize, std::move(objects));
}

// The first sign-in for a device id lists the console and starts its count at 1. Further ones only
// raise the count and return nothing, so the login and user id of the first stay listed.
std::optional<directory_change> directory::add_console(const std::string& device_id,
                                                       const std::string& login,
                                                       const std::string& user_id) {
  auto ref = std::find_if(console_refs_.begin(), console_refs_.end(),
                          [&](auto& r) { return r.first == device_id; });
  if (ref != console_refs_.end()) {
    ++ref->second;
    return std::nullopt;
  }
  // A console whose device id collides with a radio's would hide that radio: keep the radio.
  if (find_device(device_id)) return std::nullopt;
  console_refs_.emplace_back(device_id, 1);
  online_.push_back({device_id, login, user_id, true, true, false});
  auto objects = ordered_json::array({message::device_object(device_id, login, user_id)});
  return directory_change{
      message::dataex(data_type::devices, data_operation::add, std::move(objects)),
      "console " + login + " online"};
}

std::optional<directory_change> directory::remove_console(const std::string& device_id) {
  auto ref = std::find_if(console_refs_.begin(), console_refs_.end(),
                          [&](auto& r) { return r.first == device_id; });
  // The order of the two tests matters: an unknown id must return before the count is touched. The
  // decrement happens inside the test, so a count of 2 drops to 1 and returns, while 1 drops to 0
  // and goes on to remove the entry.
  if (ref == console_refs_.end() || --ref->second > 0) return std::nullopt;
  console_refs_.erase(ref);
  // The is_console test protects a radio that has the same id.
  std::erase_if(online_, [&](auto& d) { return d.is_console && d.id == device_id; });
  auto objects = ordered_json::array({ordered_json{{"ID", device_id}}});
  return directory_change{
      message::dataex(data_type::devices, data_operation::remove, std::move(objects)),
      "console offline"};
}

std::optional<directory_change> directory::random_change(std::mt19937& rng,
                                                         const std::vector<std::string>& busy) {
  // Holds positions in online_, not entries, so they are good only until that list changes; each
  // case below uses one position and then returns. Consoles have talks off and are left out.
  std::vector<std::size_t> idle_radios;
  for (std::size_t i = 0; i < online_.size(); ++i)
    if (online_[i].talks && !contains(busy, online_[i].id)) idle_radios.push_back(i);

  // The bounds are inclusive, so the six values set the weights: two in six for going offline, one
  // for coming online, two for a rename and one for a channel.
  switch (std::uniform_int_distribution<int>(0, 5)(rng)) {
  case 0:
  case 1: // a radio goes offline
    // Keeps at least four idle radios online: five allow one to leave, while four fall through and
    // try to bring a radio back instead.
    if (idle_radios.size() > 4) {
      auto index = idle_radios[pick(rng, idle_radios)];
      // Copied before the erase, which would leave a reference pointing at another entry or past
      // the end.
      auto gone = online_[index];
      online_.erase(online_.begin() + static_cast<std::ptrdiff_t>(index));
      offline_.push_back(gone);
      return directory_change{message::dataex(data_type::devices, data_operation::remove,
                                              ordered_json::array({ordered_json{{"ID", gone.id}}})),
                              gone.user_name + " offline"};
    }
    [[fallthrough]];
  case 2: // a radio comes online
    if (!offline_.empty()) {
      auto index = pick(rng, offline_);
      auto back = offline_[index];
      offline_.erase(offline_.begin() + static_cast<std::ptrdiff_t>(index));
      online_.push_back(back);
      return directory_change{message::dataex(data_type::devices, data_operation::add,
                                              ordered_json::array({message::device_object(
                                                  back.id, back.user_name, back.user_id)})),
                              back.user_name + " online"};
    }
    return std::nullopt;
  case 3:
  case 4: // another unit takes over a radio
    if (!idle_radios.empty() && !spare_callsigns_.empty()) {
      // A reference, so that the swap below renames the listed device itself; its id and user id
      // stay the same.
      auto& device = online_[idle_radios[pick(rng, idle_radios)]];
      auto spare = pick(rng, spare_callsigns_);
      // After the swap the spare slot holds the old callsign, which is why the description reads
      // it first: "24A1 renamed 24A12". The old name can be handed out again and the pool keeps
      // its size.
      std::swap(device.user_name, spare_callsigns_[spare]);
      return directory_change{message::dataex(data_type::devices, data_operation::change,
                                              ordered_json::array({message::device_object(
                                                  device.id, device.user_name, device.user_id)})),
                              spare_callsigns_[spare] + " renamed " + device.user_name};
    }
    return std::nullopt;
  default: // a temporary channel opens, or the open one closes when nobody talks on it
    // Closes the first temporary channel that is not busy. The erase invalidates the iterator, so
    // the loop must return from inside this branch.
    for (auto it = channels_.begin(); it != channels_.end(); ++it) {
      if (it->temporary && !contains(busy, it->id)) {
        auto closed = *it;
        channels_.erase(it);
        spare_channels_.push_back(closed);
        return directory_change{
            message::dataex(data_type::groups, data_operation::remove,
                            ordered_json::array({ordered_json{{"ID", closed.id}}})),
            "channel " + closed.name + " closed"};
      }
    }
    // Reached when no temporary channel could be closed, either because none is open or because
    // all open ones are busy. In the second case another spare opens beside them.
    if (!spare_channels_.empty()) {
      auto index = pick(rng, spare_channels_);
      auto opened = spare_channels_[index];
      spare_channels_.erase(spare_channels_.begin() + static_cast<std::ptrdiff_t>(index));
      channels_.push_back(opened);
      return directory_change{
          message::dataex(data_type::groups, data_operation::add,
                          ordered_json::array({message::group_object(opened.id, opened.name)})),
          "channel " + opened.name + " opened"};
    }
    return std::nullopt;
  }
}

} // namespace corvane::sim
