# Writes the build stamp source: cmake -DOUTPUT=<file> -P write_build_stamp.cmake
# The stamp is SOURCE_DATE_EPOCH when the environment sets it, else the current time, in Unix
# seconds; it must be ten digits, as the update check reads it.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(stamp "$ENV{SOURCE_DATE_EPOCH}")
else()
  string(TIMESTAMP stamp "%s" UTC)
endif()
if(NOT stamp MATCHES "^[0-9]+$")
  message(FATAL_ERROR "build stamp '${stamp}' is not a number of seconds")
endif()
string(LENGTH "${stamp}" stamp_length)
if(NOT stamp_length EQUAL 10)
  message(FATAL_ERROR "build stamp '${stamp}' is not ten digits")
endif()
file(WRITE "${OUTPUT}.tmp" "// Written at build time by libs/updater/write_build_stamp.cmake.
#include \"updater/build_settings.h\"

namespace quonvel::updater {

std::string_view build_stamp() { return \"${stamp}\"; }

}  // namespace quonvel::updater
")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
