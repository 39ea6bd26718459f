// A stand-in for the viewer's start-up in the self-update test: the update steps run with the
// key, signing context, download base and CA the test hands over in the environment, then the
// process writes its arguments to UPDATE_PROBE_MARK (suffixed with its process id) and ends.
// Asked for its build stamp, it answers as the viewer does.

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "updater/self_update.h"

int main(int argc, char** argv) {
  using namespace quonvel::updater;
  if (build_stamp_asked(std::vector<std::string>(argv, argv + argc))) return print_build_stamp();
  std::vector<std::string> args(argv + 1, argv + argc);
  const char* key = std::getenv("UPDATE_PROBE_KEY");
  const char* context = std::getenv("UPDATE_PROBE_CONTEXT");
  const char* base = std::getenv("UPDATE_PROBE_BASE");
  const char* ca = std::getenv("UPDATE_PROBE_CA");
  const char* mark = std::getenv("UPDATE_PROBE_MARK");
  if (!key || !context || !base || !ca || !mark) return 2;
  auto parsed = parse_public_key_hex(key);
  if (!parsed) return 3;
  UpdateSettings settings;
  settings.public_key = *parsed;
  settings.signing_context = std::string(context) + "\n";
  settings.default_base = base;
  settings.http.ca_file = ca;
  run_startup_update_steps(args, settings);
  std::ofstream out(std::string(mark) + "." + std::to_string(::getpid()));
  for (std::size_t i = 0; i < args.size(); ++i) out << (i ? " " : "") << args[i];
  out << "\n";
  return 0;
}
