#pragma once
// Location access through GeoClue2 on the system bus (the desktop's location service and
// its agent decide whether an application may locate the user).
#include <chrono>
#include "utils/result.hpp"
#include <string>

namespace velquor::platform::permissions {

// True when the location service can be reached (running or activatable) and the desktop's
// location switch (GNOME's org.gnome.system.location "enabled", where it exists) is on.
// Error: the bus could not be asked.
Result<bool> location_available();

// Asks the location service to start locating for `desktop_id`: true when it agreed, false
// when it refused (access denied), an error for anything else, including no answer within
// `limit`. The client is stopped and released again at once.
Result<bool> request_location_access(const std::string& desktop_id, std::chrono::milliseconds limit);

// The bus the location service is looked up on (the system bus; tests may point it at
// another address with set_location_bus_address).
void set_location_bus_address(std::string address);

}  // namespace velquor::platform::permissions
