#pragma once
// Step 12 of the idle step: what the worker threads sent, applied in a fixed order (wake,
// remove, rename, device list, login, connection, recorder status, folder pick), each result
// completely before the next channel is read. Every receive is non-blocking.

#include <string>
#include <vector>

#include "client_core/server_msg.h"
#include "viewer/app/app.h"

namespace quonvel::viewer::app {

// Returns true when something shown has changed.
bool drain_worker_results(App& app);

// The toast texts of the console's actions.
std::string wake_outcome_text(const WakeOutcome& outcome);
std::string remove_result_text(const DeviceOpResult& result);
std::string rename_result_text(const DeviceOpResult& result);

// Stable sort by alias, then device identifier, both by bytes.
void sort_devices(std::vector<client_core::DeviceEntry>& devices);

// Applies a connected session (also used by the connection Parts' tests).
void apply_connected_session(App& app, ConnectedSession session);

}  // namespace quonvel::viewer::app
